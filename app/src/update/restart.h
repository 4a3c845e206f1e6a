// Restarting the program: the same executable started again with the arguments this process was
// started with. The path is taken at start-up, before an update can replace the program.
#pragma once

namespace zelvor_app::update {

// Records the program path and the arguments. Called once by the process entry before any
// thread starts.
void remember_program(int argc, char** argv);

// Replaces this process with a new start of the recorded program (execv). Descriptors other
// than standard input, output and error are closed in the new image, which starts with no
// signal blocked. Answers only when execv
// failed (the error is logged).
void exec_program();

}  // namespace zelvor_app::update
