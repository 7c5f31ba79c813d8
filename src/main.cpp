#include "app/startup.h"

int main(int argc, char** argv) {
    return marivelt::run_application(argc, argv);
}
