/*
 * Limits retained memory first, then runs the application, whose result becomes the exit code.
 */
#include "app/startup.h"
#include "utils/retained_memory.h"

int main(int argc, char** argv) {
    marivelt::limit_retained_memory();
    return marivelt::run_application(argc, argv);
}
