// SHA-256 (FIPS 180-4): a streaming hasher for large files and a one-call form, both giving the
// digest as 64 lower-case hexadecimal digits. The one place that touches the hashing library.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vxr_core {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Feeds the next bytes. Not thread-safe: one hasher per thread.
  void update(std::string_view bytes);
  // Ends the hash and answers its lower-case hexadecimal digits; call once.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 64 lower-case hex digits of the SHA-256 of `bytes`. Thread-safe.
std::string sha256_hex(std::string_view bytes);

}  // namespace vxr_core
