/*
 * Holds one process-wide XOR key behind a mutex and applies it to byte strings. The key starts as
 * the built-in one, and start-up may replace it from the environment once the whole text has
 * parsed. Scrambling takes one copy of the key and then works without the lock, so a single buffer
 * is never split between two keys.
 */
#include "project/file_key.h"

#include <cstdlib>
#include <mutex>

#include "text/ascii.h"

namespace vxr_core::project {

namespace {

constexpr ProjectFileKey BUILTIN_KEY = {0x11, 0xe5, 0x72, 0x9f, 0x44, 0x36, 0x1b, 0x2f, 0x40, 0xf8, 0x80,
                                        0x9f, 0xbd, 0xa8, 0x5b, 0xb5, 0x7d, 0x21, 0x5a, 0x2a, 0x81, 0xad,
                                        0xbe, 0x75, 0xd8, 0xdc, 0xde, 0xf8, 0x5b, 0xc9, 0xd2, 0x7e};

std::mutex g_key_mutex;
ProjectFileKey g_key = BUILTIN_KEY;

}  // namespace

const ProjectFileKey& builtin_project_file_key() { return BUILTIN_KEY; }

Result<ProjectFileKey> parse_project_file_key(std::string_view hex) {
  const std::string bad = std::string("invalid ") + PROJECT_FILE_KEY_ENV + ": expected 64 hexadecimal digits";
  // Checked first, so that 2 * i + 1 stays within the text: its largest value is 63.
  if (hex.size() != 64) return Error{bad};
  ProjectFileKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = text::hex_digit_value(hex[2 * i]);
    const int lo = text::hex_digit_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Error{bad};
    // High digit first: "a7" gives 10 * 16 + 7 = 167.
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

Status load_project_file_key_from_env() {
  const char* value = std::getenv(PROJECT_FILE_KEY_ENV);
  if (!value || !*value) return {};
  auto key = parse_project_file_key(value);
  if (!key.ok()) return key.error();
  set_project_file_key(*key);
  return {};
}

void set_project_file_key(const ProjectFileKey& key) {
  std::lock_guard<std::mutex> g(g_key_mutex);
  g_key = key;
}

ProjectFileKey project_file_key() {
  std::lock_guard<std::mutex> g(g_key_mutex);
  return g_key;
}

std::string scramble(std::string_view bytes) {
  std::string out(bytes);
  scramble_in_place(out);
  return out;
}

void scramble_in_place(std::string& bytes) {
  const ProjectFileKey key = project_file_key();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The key repeats every 32 bytes, so byte 33 is XORed with key[1].
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ key[i % key.size()]);
  }
}

}  // namespace vxr_core::project
