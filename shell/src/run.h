#pragma once

namespace kardelo {

// The process entry: assembles the application, runs the setup step, serves commands until the
// window closes (or, with --test-host, until the process is told to stop) and answers the exit
// status.
int run(int argc, char** argv);

}  // namespace kardelo
