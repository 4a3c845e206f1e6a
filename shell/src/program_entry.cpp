// The entry point of the program's library, called by the `kardelo` launcher once the process
// runs with the C library settings it wants.
#include "run.h"

extern "C" __attribute__((visibility("default"))) int kardelo_program_main(int argc, char** argv) {
  return kardelo::run(argc, argv);
}
