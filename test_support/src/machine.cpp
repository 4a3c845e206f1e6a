/*
 * Reads the processor name and load averages from the system as text, answering "unknown" on
 * failure.
 */
#include "kardelo_test/machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kardelo_test {

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const auto colon = line.find(':');
    // Skips the colon and the space after it: "model name : X" gives "X". A name may be empty.
    if (colon != std::string::npos && colon + 2 <= line.size()) return line.substr(colon + 2);
  }
  return "unknown";
}

std::string load_average() {
  double l[3] = {0, 0, 0};
  if (::getloadavg(l, 3) != 3) return "unknown";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return buf;
}

}  // namespace kardelo_test
