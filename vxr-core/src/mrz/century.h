// The calendar rules shared by the MRZ parser and the date normaliser: the current year from the
// local clock (replaceable for tests), the two century rules that turn a two-digit year into a
// four-digit one, and the month-length table used by the date tests.
#pragma once

#include <array>
#include <cstdint>

namespace vxr_core::mrz {

// The largest day of each month, January first. February always allows 29: two-digit years
// carry no century we could trust, so no leap-year rule is applied anywhere.
inline constexpr std::array<unsigned, 12> DAYS_IN_MONTH = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// True when `month` is 1..12 and `day` is 1..DAYS_IN_MONTH of that month.
bool is_valid_month_day(unsigned month, unsigned day);

// Source of the current local calendar year (may be negative for a broken clock).
using LocalYearSource = std::int64_t (*)();

// Replaces the clock that `current_year` reads; nullptr restores the local system clock.
// Meant for tests. Thread-safe (atomic swap), but a change while other threads parse dates
// lets each of them see either the old or the new source.
void set_local_year_source(LocalYearSource source);

// The year Y of the century rules: the current local year read back as an unsigned decimal
// number, 2026 when that fails (a negative year, or a clock that cannot be read).
// Thread-safe; never fails.
std::uint32_t current_year();

// Birth rule: c = 100 * (Y / 100) + yy; c when c <= Y, else c - 100 (a birth year never lies
// after the current year). `yy` is 0..99. Thread-safe.
std::int64_t birth_year_from_two_digits(std::uint32_t yy);

// Expiry rule: c + 100 when c + 50 < Y, else c (an expiry lies in the current century unless
// that puts it more than 50 years in the past). `yy` is 0..99. Thread-safe.
std::int64_t expiry_year_from_two_digits(std::uint32_t yy);

}  // namespace vxr_core::mrz
