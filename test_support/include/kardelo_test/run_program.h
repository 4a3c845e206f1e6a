// Runs a helper program (a reader such as unzip or python3, ImageMagick's convert) from a test
// with an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace kardelo_test {

struct RunResult {
  int exit_code = -1;  // -1 when the program could not be started or did not exit normally
  std::string out;     // everything it wrote to standard output
};

// Runs `argv` (argv[0] looked up in PATH) with the test's environment and waits for it;
// standard output is captured, standard error is the test's. Thread-safe.
RunResult run_capture(const std::vector<std::string>& argv);

// As run_capture, with standard output left to the test; answers the exit status (or -1).
int run_program(const std::vector<std::string>& argv);

}  // namespace kardelo_test
