// The PIN lock: the `.pin_hash` file (an Argon2id PHC string), the rule a new PIN must meet,
// the commands that set, verify and change the PIN, the limit on wrong attempts with its
// lockout, the status the pages read first, and the biometric commands, which this build
// answers as unavailable.
//
// The lock itself is `AppState.unlocked`: `setup_pin` and a correct `verify_pin` set it, and
// nothing sets it back while the process runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "lib/app_handle.h"
#include "state/app_state.h"

namespace zelvor_app {

inline constexpr std::size_t PIN_MIN_DIGITS = 4;
inline constexpr std::size_t PIN_MAX_DIGITS = 8;
inline constexpr std::uint32_t MAX_PIN_FAILURES = 5;
inline constexpr std::int64_t PIN_LOCKOUT_SECS = 30;

inline constexpr const char* PIN_HASH_FILE = ".pin_hash";
inline constexpr const char* BIOMETRIC_PREF_FILE = ".pref_biometric";

// Operator texts of the lock.
inline constexpr const char* TEXT_PIN_ALREADY_SET = "PIN 碼已設定";
inline constexpr const char* TEXT_PIN_LENGTH = "PIN 碼長度需為 4–8 位數字";
inline constexpr const char* TEXT_PIN_DIGITS = "PIN 碼只能包含數字";
inline constexpr const char* TEXT_SALT_FAILED = "無法產生亂數鹽值：";
inline constexpr const char* TEXT_PIN_NOT_SET = "尚未設定 PIN 碼";
inline constexpr const char* TEXT_WRONG_CURRENT_PIN = "目前的 PIN 碼不正確";
inline constexpr const char* TEXT_BIOMETRIC_UNAVAILABLE = "此裝置不支援 Touch ID 或尚未啟用";

// True when an entry named `.pin_hash` exists in the data folder (a file, or anything else of
// that name). Thread-safe; never fails.
bool pin_is_set(const std::filesystem::path& data_dir);

// The rule for a new PIN: 4 to 8 characters (Unicode scalar values), each an ASCII digit. The
// length is tested first. Answers the operator text of the first broken rule.
vxr_core::Status validate_pin(std::string_view pin);

// Argon2id (v=19, m=19456, t=2, p=1, 32-byte output) of the PIN's UTF-8 bytes with 16 fresh
// random salt bytes, as the 97-character PHC string. Errors: the salt text when the random
// source fails, or the Argon2 library's own text. Thread-safe.
vxr_core::Result<std::string> hash_pin(std::string_view pin);

// Replaces the file at `path` with exactly `text` (0600, atomically, so a crash never leaves a
// half-written hash that would lock the operator out). Errors name the step, path and strerror.
vxr_core::Status write_pin_hash(const std::filesystem::path& path, std::string_view text);

// Whether `pin` matches the stored PHC string, taken whole and untrimmed; the algorithm
// (argon2id, argon2i, argon2d), version and parameters are the string's own. Anything that is
// not such a string never matches. Constant-time hash comparison. Thread-safe.
bool verify_pin_hash(std::string_view pin, std::string_view stored);

// The wrong-attempt record shared by `verify_pin` and `change_pin`, kept in memory only. All
// access goes through `mutex`; the commands hold it from the lockout test to their last step.
class PinAttemptState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is the monotonic time source (tests pass a fake one).
  explicit PinAttemptState(Clock clock = [] { return std::chrono::steady_clock::now(); });

  std::mutex mutex;
  std::uint32_t failures = 0;
  std::optional<std::chrono::steady_clock::time_point> locked_since;

  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  Clock clock_;
};

// The process-wide attempt record, created on first use.
PinAttemptState& pin_attempt_state();

// `setup_pin`: refuses when a PIN exists, checks the rule, hashes, writes `.pin_hash`, unlocks.
// Does not touch the attempt record.
vxr_core::Status setup_pin(AppState& state, const std::string& pin);

// `verify_pin`: under the attempt lock: lockout test, read `.pin_hash` ("尚未設定 PIN 碼" when it
// cannot be read as UTF-8 text), compare. True unlocks and clears the count; false counts a
// failure (the fifth and every later one stamps a 30-second lockout).
vxr_core::Result<bool> verify_pin(AppState& state, PinAttemptState& attempts, const std::string& pin);

// `change_pin`: under the attempt lock: lockout test, read, check `old_pin` (a wrong one counts
// and answers "目前的 PIN 碼不正確"), clear the count, then rule, hash and write the new PIN. The
// lock flag is not touched.
vxr_core::Status change_pin(AppState& state, PinAttemptState& attempts, const std::string& old_pin,
                            const std::string& new_pin);

// `set_biometric_enabled`: true is refused (no biometric service on this platform); false
// removes `.pref_biometric` (absent counts as success).
vxr_core::Status set_biometric_enabled(const std::filesystem::path& data_dir, bool enabled);

// `auth_status`: {pin_set, biometric_available, biometric_enabled, unlocked}, in this order.
Json auth_status(const AppState& state);

}  // namespace zelvor_app
