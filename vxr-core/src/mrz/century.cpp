#include "mrz/century.h"

#include <atomic>
#include <charconv>
#include <ctime>
#include <string>
#include <system_error>

namespace vxr_core::mrz {

namespace {

// The local calendar year, or -1 when the clock cannot be read (which falls back to 2026).
std::int64_t system_local_year() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &tm) == nullptr) return -1;
  return static_cast<std::int64_t>(tm.tm_year) + 1900;
}

std::atomic<LocalYearSource> g_year_source{nullptr};

constexpr std::uint32_t FALLBACK_YEAR = 2026;

}  // namespace

bool is_valid_month_day(unsigned month, unsigned day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DAYS_IN_MONTH[month - 1];
}

void set_local_year_source(LocalYearSource source) { g_year_source.store(source); }

std::uint32_t current_year() {
  LocalYearSource source = g_year_source.load();
  std::int64_t year = source != nullptr ? source() : system_local_year();
  // The year is written as decimal text and read back as an unsigned number, so a negative
  // (or out-of-range) year falls back instead of wrapping around.
  std::string text = std::to_string(year);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return FALLBACK_YEAR;
  return value;
}

std::int64_t birth_year_from_two_digits(std::uint32_t yy) {
  const std::int64_t y = current_year();
  const std::int64_t c = 100 * (y / 100) + yy;
  return c <= y ? c : c - 100;
}

std::int64_t expiry_year_from_two_digits(std::uint32_t yy) {
  const std::int64_t y = current_year();
  const std::int64_t c = 100 * (y / 100) + yy;
  return c + 50 < y ? c + 100 : c;
}

}  // namespace vxr_core::mrz
