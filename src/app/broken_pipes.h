#pragma once

namespace marivelt {

// A write to a closed pipe or socket (a log line to `marivelt | head`, a peer that went
// away) fails with EPIPE instead of ending the process. The signal is caught by a handler
// that does nothing rather than ignored, so that programs this one starts get the default
// action back at exec, as pipelines expect. A disposition the parent already chose to
// ignore is kept. Called once at the start, before any thread exists.
void ignore_broken_pipes();

}  // namespace marivelt
