// Helpers shared by the export tests: a private temporary folder, file reading and running a
// real reader program (unzip, python3) with its output captured.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kardelo_test/run_program.h"
#include "kardelo_test/temp_dir.h"

namespace export_test {

namespace fs = std::filesystem;

using kardelo_test::TempDir;

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using kardelo_test::run_capture;
using kardelo_test::RunResult;

// One member of a zip package, read with Debian's unzip.
inline std::string unzip_member(const fs::path& zip, const std::string& member) {
  return run_capture({"unzip", "-p", zip.string(), member}).out;
}

}  // namespace export_test
