/*
 * Hands the command line to kardelo::run and returns its exit status.
 */
#include "run.h"

int main(int argc, char** argv) { return kardelo::run(argc, argv); }
