// What the benchmarks print about the machine they ran on.
#pragma once

#include <string>

namespace kardelo_test {

// The processor's model name from /proc/cpuinfo; "unknown" when it cannot be read.
std::string cpu_model();

}  // namespace kardelo_test
