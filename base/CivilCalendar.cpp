/*
 * Converts between day numbers and proleptic Gregorian dates with integer arithmetic only.
 */
#include "base/CivilCalendar.h"

namespace civil {

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Corrects C++ truncation when a remainder is left and the signs differ. Example: -7 / 2
  // truncates to -3 and becomes -4.
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

// Both directions count in 400-year eras starting on 0000-03-01, so that the leap day
// ends each era's year.
void CivilFromDays(int64_t z, int64_t& year, int& month, int& day) {
  // Example, day 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10. That gives day
  // 1, month 1 and year 369 + 1600 + 1, so 1970-01-01.
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as the end of the previous March-based year, as in CivilFromDays.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace civil
