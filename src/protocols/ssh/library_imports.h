#pragma once

namespace marivelt {

// Points the calls that loaded shared libraries whose file name contains `library` make to the
// C library function `symbol` at `replacement` instead: their import slots are rewritten, the
// rest of the process still calls the C library. True when at least one slot was rewritten.
// Linux on x86-64 and AArch64 only; elsewhere it changes nothing and answers false.
bool redirect_library_import(const char* library, const char* symbol, void* replacement);

}  // namespace marivelt
