// What the benchmarks print about the machine they ran on.
#pragma once

#include <string>

namespace kardelo_test {

// The processor's model name from /proc/cpuinfo; "unknown" when it cannot be read.
std::string cpu_model();

// The load averages over 1, 5 and 15 minutes, "0.52 0.61 0.70"; "unknown" when they cannot be read.
std::string load_average();

}  // namespace kardelo_test
