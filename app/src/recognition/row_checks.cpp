/*
 * Holds one process-wide set of row-check hooks behind a mutex. It starts out as the do-nothing
 * defaults; installing replaces the whole set after filling its gaps from those defaults, and
 * readers receive a copy. Hooks therefore run outside the lock, and a set obtained earlier keeps
 * working unchanged after a later installation.
 */
#include "recognition/row_checks.h"

#include <mutex>

namespace zelvor_app::recognition {

namespace {

// Guards the object returned by installed(); both functions that reach it hold this lock for the
// whole access.
std::mutex g_mutex;
// A function-local static, so the defaults are built at first use and do not depend on the
// initialisation order of other source files.
RowChecks& installed() {
  static RowChecks checks = default_row_checks();
  return checks;
}

}  // namespace

// Every member gets a callable, which lets install_row_checks use this set to fill any gap.
RowChecks default_row_checks() {
  RowChecks c;
  c.parse_row_mrz = [](const std::string&) -> std::optional<RowMrz> { return std::nullopt; };
  c.fix_swapped_numbers = [](ResultRow&, const RowMrz&) {};
  c.mrz_matches_row = [](const ResultRow&, const RowMrz&) { return false; };
  c.match_chinese_english_names = [](ResultRow&) {};
  c.english_name_conflicts_with_zone = [](const ResultRow&) { return false; };
  c.english_name_unconfirmed = [](const ResultRow&) { return false; };
  c.chinese_name_form_doubtful = [](const ResultRow&) { return false; };
  c.shown_fields_in_doubt = [](const ResultRow&) -> std::optional<std::vector<std::string>> { return std::nullopt; };
  return c;
}

void install_row_checks(RowChecks checks) {
  // The gaps are filled before the lock is taken, so readers wait only for the final move.
  const RowChecks defaults = default_row_checks();
  // Calling an empty std::function throws std::bad_function_call; replacing empty members here
  // spares callers a test before each call.
  if (!checks.parse_row_mrz) checks.parse_row_mrz = defaults.parse_row_mrz;
  if (!checks.fix_swapped_numbers) checks.fix_swapped_numbers = defaults.fix_swapped_numbers;
  if (!checks.mrz_matches_row) checks.mrz_matches_row = defaults.mrz_matches_row;
  if (!checks.match_chinese_english_names) checks.match_chinese_english_names = defaults.match_chinese_english_names;
  if (!checks.english_name_conflicts_with_zone) {
    checks.english_name_conflicts_with_zone = defaults.english_name_conflicts_with_zone;
  }
  if (!checks.english_name_unconfirmed) checks.english_name_unconfirmed = defaults.english_name_unconfirmed;
  if (!checks.chinese_name_form_doubtful) checks.chinese_name_form_doubtful = defaults.chinese_name_form_doubtful;
  if (!checks.shown_fields_in_doubt) checks.shown_fields_in_doubt = defaults.shown_fields_in_doubt;
  std::lock_guard<std::mutex> g(g_mutex);
  installed() = std::move(checks);
}

RowChecks row_checks() {
  std::lock_guard<std::mutex> g(g_mutex);
  // The copy is made before the guard releases the mutex, so a reader never sees a half-replaced
  // set.
  return installed();
}

}  // namespace zelvor_app::recognition
