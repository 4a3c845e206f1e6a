// A private temporary folder for one test (or benchmark run), removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace kardelo_test {

class TempDir {
 public:
  // Creates <temp>/<prefix>-XXXXXX (mode 0700). Throws std::runtime_error naming the template
  // and strerror when it cannot be created.
  explicit TempDir(const std::string& prefix = "kardelo-test");
  // Gives the owner full rights on the folder again (a test may have taken them away) and
  // removes it with its contents; never throws.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kardelo_test
