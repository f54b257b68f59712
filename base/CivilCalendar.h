#pragma once
// The proleptic Gregorian calendar on day numbers (days since 1970-01-01), exact for
// every 64-bit day number whose year fits; no time zones, no leap seconds.

#include <cstdint>

namespace civil {

// a / b rounded towards negative infinity (b != 0).
int64_t FloorDiv(int64_t a, int64_t b);

// The date of a day number; month 1..12, day 1..31.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day);
// The day number of a date (month 1..12, day 1..31).
int64_t DaysFromCivil(int64_t year, int month, int day);

}  // namespace civil
