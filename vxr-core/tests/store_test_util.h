// Helpers shared by the store tests: a private temporary folder per test and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "kardelo_test/temp_dir.h"

namespace store_test {

namespace fs = std::filesystem;

// The temporary folder of the store tests (fault hooks are scoped: io::ScopedFaultHook).
class TempDir : public kardelo_test::TempDir {
 public:
  TempDir() : kardelo_test::TempDir("kardelo-store") {}
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Names in `dir` (not recursive), sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace store_test
