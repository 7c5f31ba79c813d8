#pragma once

namespace marivelt {

// The whole life of the program: start-up, event loop, clean-up. Returns the exit status.
int run_application(int argc, char** argv);

}  // namespace marivelt
