// date!: the calendar on day numbers, normalisation, setting parts, making
// dates from literal parts (datatypes/date.h lays out the payload).
//
// Every change of a date goes through day numbers: the local date becomes a
// day number, the change is made there, and days_to_date packs it again, so
// carrying past a month's or year's end is the calendar's own. Day numbers
// are computed with floor division, so negative years keep their leap days
// (29-Feb-0000 and 29-Feb--0004 exist and are distinct from 1 March). Years
// outside the 15-bit field raise type-limit instead of wrapping.
#include "datatypes/date.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/time.h"
#include "datatypes/word.h"
#include "runtime/errors.h"
#include "runtime/root_block.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// C++ division truncates toward zero, so step down once when there is a remainder and the signs
// differ: floor_div(-1, 4) gives q = 0, remainder -1, result -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The result takes the sign of [b]: floor_mod(-1, 12) is -1 - (-1 * 12) = 11.
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// The day number of 1 March of March-based year [yy].
int64_t march_year_start(int64_t yy) {
  // Years run from 1 March, so a leap day falls at the end of the March-based year and the leap
  // terms count it for every earlier year. Day 0 is 1 March of year 0: march_year_start(0) is 0.
  return 365 * yy + floor_div(yy, 4) - floor_div(yy, 100) + floor_div(yy, 400);
}

// Day numbers of 1 January of years -16384 and 16384: the calendar's ends.
int64_t first_day() { return date_days_of(kDateMinYear, 1, 1); }
// One past the last day: days_to_date accepts day numbers in [first_day, end_day).
int64_t end_day() { return date_days_of(int64_t(kDateMaxYear) + 1, 1, 1); }

}  // namespace

// The error's argument is the datatype date! itself.
void raise_date_limit() {
  Cell datatype = datatype_cell(kTypeDate);
  raise_error(kErrScriptTypeLimit, &datatype);
}

// Packs the zone as whole hours in bits 2 and up and quarter hours in the low two bits, plus the
// negative flag. Minutes past 60 carry into hours, and a remainder under 15 minutes is dropped: 5
// hours 90 minutes gives h 6, m 30, (6 << 2) | 2. The sign comes from hours, or from minutes when
// hours is 0. A zone that packs to zero never gets the negative flag.
uint32_t date_zone_bits(int32_t hours, int32_t minutes) {
  bool negative = hours < 0 || (hours == 0 && minutes < 0);
  int64_t h = hours < 0 ? -int64_t(hours) : hours;
  int64_t m = minutes < 0 ? -int64_t(minutes) : minutes;
  h += m / 60;
  m %= 60;
  // Sixteen hours or more would not fit the hour bits; the error reports the hours as given.
  if (h >= 16) {
    Cell value = integer_cell(hours);
    raise_error(kErrScriptOutOfRange, &value);
  }
  return (negative && (h || m / 15) ? kDateZoneNegative : 0u) | uint32_t(h << 2) | uint32_t(m / 15);
}

// ---------------------------------------------------------------- calendar

bool leap_year_q(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Months outside 1-12 move whole years first: month 14 of 2023 becomes February 2024. With mm
// counting from March, January and February belong to the previous March-based year. (mm * 306 +
// 5) / 10 is the month's first day within that year: April gives 31, February 337. The day is not
// checked, so day 0 or 32 simply carries into the neighbouring month.
int64_t date_days_of(int64_t year, int64_t month, int64_t day) {
  year += floor_div(month - 1, 12);
  month = floor_mod(month - 1, 12) + 1;
  int64_t mm = (month + 9) % 12;  // March is 0
  int64_t yy = year - mm / 10;
  return march_year_start(yy) + (mm * 306 + 5) / 10 + (day - 1);
}

int32_t date_to_days(uint32_t word) {
  return int32_t(date_days_of(date_word_year(word), date_word_month(word), date_word_day(word)));
}

// The range check comes first, so every packed year fits its field. The year estimate divides by
// the mean Gregorian year of 365.2425 days; the two loops then correct it until days lies in
// [start of yy, start of yy + 1).
uint32_t days_to_date(int64_t days, uint32_t zone, bool has_time) {
  if (days < first_day() || days >= end_day()) raise_date_limit();
  int64_t yy = int64_t(std::floor((10000.0 * double(days) + 14780.0) / 3652425.0));
  int64_t ddd = days - march_year_start(yy);
  while (ddd < 0) ddd = days - march_year_start(--yy);
  while (days >= march_year_start(yy + 1)) ddd = days - march_year_start(++yy);
  // Inverts the month-start formula to give the month index from March. For ddd 337, mi is 33752 /
  // 3060 = 11, so month (13 % 12) + 1 = 2 in year yy + 1, day 337 - 337 + 1 = 1.
  int64_t mi = (100 * ddd + 52) / 3060;
  int32_t month = int32_t((mi + 2) % 12 + 1);
  int32_t year = int32_t(yy + (mi + 2) / 12);
  int32_t day = int32_t(ddd - (mi * 306 + 5) / 10 + 1);
  return date_pack(year, month, day, zone, has_time);
}

int32_t date_jan1_days(uint32_t word) { return int32_t(date_days_of(date_word_year(word), 1, 1)); }

// 1-based: 1 January gives 1.
int32_t date_yearday(uint32_t word) { return date_to_days(word) - date_jan1_days(word) + 1; }

// Monday is 1 and Sunday 7. Day 0, 1 March of year 0, gives floor_mod(2, 7) + 1 = 3, a Wednesday.
// 1-Jan-1970, day 719468, gives 4, a Thursday.
int32_t date_weekday_of_days(int64_t days) { return int32_t(floor_mod(days + 2, 7) + 1); }

// The stored time is UTC. A date without a time stands for local midnight, which in UTC is the
// negated zone offset.
double date_utc_time(const Cell* date) {
  uint32_t word = date_packed(date);
  return date_word_has_time(word) ? date_time(date) : -double(date_zone_seconds(date_word_zone(word)));
}

// A date without a time reads as local midnight, 0.
double date_local_time(const Cell* date) {
  uint32_t word = date_packed(date);
  return date_word_has_time(word) ? date_time(date) + double(date_zone_seconds(date_word_zone(word))) : 0.0;
}

// Whole days since 1-Jan-1970 plus the UTC time, which may be negative or beyond a day; the sum
// still counts the right instant.
double date_to_epoch(const Cell* date) {
  int64_t days = date_to_days(date_packed(date)) - date_days_of(1970, 1, 1);
  return double(days) * 86400.0 + date_utc_time(date);
}

double date_apply_zone(double time, uint32_t zone, bool to_local) {
  double offset = double(date_zone_seconds(zone));
  return to_local ? time + offset : time - offset;
}

// Keeps [*time] as UTC but normalises it so that the local time (time plus offset) lies in [0,
// 86400), moving whole days into the day number. For example, t 90000 at zone 0 gives m 1, one day
// added and t 3600. Non-finite times raise type-limit, and so does a shift wider than the calendar
// span, before it is converted to int64.
int64_t date_carry_days(int64_t days, double* time, uint32_t zone) {
  double offset = double(date_zone_seconds(zone));
  double t = *time;
  if (!std::isfinite(t)) raise_date_limit();
  double m = std::floor((t + offset) / 86400.0);
  if (std::fabs(m) > double(end_day() - first_day()) + 2) raise_date_limit();
  days += int64_t(m);
  t -= m * 86400.0;
  // The quotient may be off by one where the division rounds.
  while (t + offset < 0) {
    t += 86400.0;
    days--;
  }
  while (t + offset >= 86400.0) {
    t -= 86400.0;
    days++;
  }
  *time = t;
  return days;
}

// ---------------------------------------------------------------- setting parts

namespace {

// [date] moved to day number [days], its zone, time flag and time kept.
void date_move_to(Cell* date, int64_t days) {
  uint32_t word = date_packed(date);
  // The day number is rebuilt in the same zone with the same time flag. The stored UTC time is
  // copied unchanged, so no carry is needed.
  date_store(date, days_to_date(days, date_word_zone(word), date_word_has_time(word)), date_time(date));
}

}  // namespace

// A local time is first converted to UTC in the date's zone. The carry then lets 25:00 land on
// 01:00 of the next day. The result always has a time.
void date_set_time(Cell* date, double time, bool local) {
  uint32_t word = date_packed(date);
  uint32_t zone = date_word_zone(word);
  if (local) time = date_apply_zone(time, zone, false);
  int64_t days = date_carry_days(date_to_days(word), &time, zone);
  date_store(date, days_to_date(days, zone, true), time);
}

// Out-of-range months carry into years, and a day past the new month's end carries on: 31-Jan-2023
// with month 2 is 31-Feb, which lands on 3-Mar.
void date_set_month(Cell* date, int32_t month) {
  uint32_t word = date_packed(date);
  date_move_to(date, date_days_of(date_word_year(word), month, date_word_day(word)));
}

// ISO week 1 is the Monday-based week holding 4 January. The date moves to the Monday of week [n],
// whatever weekday it had before.
void date_set_week(Cell* date, int32_t n) {
  int64_t jan4 = date_days_of(date_word_year(date_packed(date)), 1, 4);
  int64_t week1 = jan4 - (date_weekday_of_days(jan4) - 1);
  date_move_to(date, week1 + 7 * (int64_t(n) - 1));
}

// Stays in the same Monday-based week. An [n] outside 1-7 carries into neighbouring weeks.
void date_set_weekday(Cell* date, int32_t n) {
  int64_t days = date_to_days(date_packed(date));
  date_move_to(date, days + int64_t(n) - date_weekday_of_days(days));
}

// n 1 is 1 January; n 0 is 31 December of the year before.
void date_set_yearday(Cell* date, int32_t n) {
  date_move_to(date, date_jan1_days(date_packed(date)) + int64_t(n) - 1);
}

// ---------------------------------------------------------------- making dates

Cell* date_make_at(Cell* cell, int32_t year, int32_t month, int32_t day, double time, int32_t zone_hours,
                   int32_t zone_minutes, bool has_time) {
  uint32_t zone = date_zone_bits(zone_hours, zone_minutes);
  int64_t days = date_days_of(year, month, day);
  // Without a time only the day is packed; [time] is ignored.
  if (!has_time) {
    *cell = date_cell(days_to_date(days, zone, false));
    return cell;
  }
  // [time] is local to the given zone; it is stored as UTC, and the carry moves the day when the
  // conversion crosses midnight.
  time = date_apply_zone(time, zone, false);
  days = date_carry_days(days, &time, zone);
  *cell = date_cell(days_to_date(days, zone, true), time);
  return cell;
}

Cell* date_from_parts(Cell* cell, int32_t year, int32_t month, int32_t day, int32_t hours, int32_t minutes,
                      int32_t seconds, int32_t nanoseconds) {
  // The parts are taken as UTC (zone 0). Out-of-range parts carry through date_carry_days, so 24
  // hours gives the next day.
  double time =
      double(hours) * 3600.0 + double(minutes) * 60.0 + double(seconds) + double(nanoseconds) * 1e-9;
  return date_make_at(cell, year, month, day, time, 0, 0, true);
}

// ---------------------------------------------------------------- zone

void date_set_zone(const Cell* value, Cell* date, bool keep_instant) {
  int32_t hours, minutes;
  // Integer zones are whole hours strictly inside ±16.
  if (value->is(kTypeInteger)) {
    int32_t n = integer_get(value);
    if (n <= -16 || n >= 16) raise_error(kErrScriptOutOfRange, value);
    hours = n;
    minutes = 0;
  } else if (value->is(kTypeTime)) {
    double t = time_get(value);
    double m = std::fabs(t);
    // The negated test also rejects NaN.
    if (!(m < 16 * 3600.0)) raise_error(kErrScriptOutOfRange, value);
    int32_t sign = t < 0 ? -1 : 1;
    // Hours and minutes both take the time's sign, and seconds are dropped: -5:30 gives -5 hours
    // and -30 minutes.
    hours = sign * int32_t(m / 3600.0);
    minutes = sign * int32_t(std::fmod(m, 3600.0) / 60.0);
  } else {
    raise_error(kErrScriptInvalidArg, value);
  }
  uint32_t zone = date_zone_bits(hours, minutes);
  uint32_t word = date_packed(date);
  // With [keep_instant] the UTC time is kept and only the local clock moves. Otherwise the local
  // clock is kept and re-expressed in UTC under the new zone. A date without a time yields local
  // midnight either way, and the result always has a time.
  double time = keep_instant ? date_utc_time(date) : date_apply_zone(date_local_time(date), zone, false);
  int64_t days = date_carry_days(date_to_days(word), &time, zone);
  date_store(date, days_to_date(days, zone, true), time);
}

// ---------------------------------------------------------------- fields

namespace {

// Weeks of the ISO year [year]: 53 when it starts on a Thursday, or on a
// Wednesday in a leap year.
int32_t iso_weeks_in(int32_t year) {
  int32_t jan1 = date_weekday_of_days(date_days_of(year, 1, 1));
  return jan1 == 4 || (jan1 == 3 && leap_year_q(year)) ? 53 : 52;
}

}  // namespace

int32_t date_week(uint32_t word) {
  // e is the weekday of 1 January with Sunday 0 and Saturday 6.
  int32_t e = date_weekday_of_days(date_jan1_days(word)) % 7;  // Sunday 0
  int32_t d = date_yearday(word);
  // Week 1 ends on the first Saturday, and later weeks start on Sundays. With 1 January on a
  // Thursday (e 4), days 1-3 are week 1 and day 4, the Sunday, gives (4 + 4 - 1) / 7 + 1 = 2.
  return d <= 7 - e ? 1 : (d + e - 1) / 7 + 1;
}

int32_t date_isoweek(uint32_t word) {
  int32_t year = date_word_year(word);
  // A result of 0 means the date belongs to the last ISO week of the previous year; a result past
  // this year's week count means week 1 of the next year.
  int32_t week = (date_yearday(word) - date_weekday_of_days(date_to_days(word)) + 10) / 7;
  if (week < 1) return iso_weeks_in(year - 1);
  if (week > iso_weeks_in(year)) return 1;
  return week;
}

Cell date_get_field(const Cell* date, int index) {
  uint32_t word = date_packed(date);
  bool has_time = date_word_has_time(word);
  double local = date_local_time(date);
  switch (index) {
    // Clears the time flag and the zone bits, leaving the day alone.
    case kDateFieldDate: return date_cell(word & ~(kDateTimeFlag | kDateZoneMask));
    case kDateFieldYear: return integer_cell(date_word_year(word));
    case kDateFieldMonth: return integer_cell(date_word_month(word));
    case kDateFieldDay: return integer_cell(date_word_day(word));
    case kDateFieldZone:
    case kDateFieldTimezone:
      return has_time ? time_cell(double(date_zone_seconds(date_word_zone(word)))) : kNoneCell;
    case kDateFieldTime: return has_time ? time_cell(local) : kNoneCell;
    // Read from the local time, so a date without a time gives 0.
    case kDateFieldHour: return integer_cell(time_get_hours(local));
    case kDateFieldMinute: return integer_cell(time_get_minutes(local));
    case kDateFieldSecond: return float_cell(time_get_seconds(local));
    case kDateFieldWeekday: return integer_cell(date_weekday_of_days(date_to_days(word)));
    case kDateFieldYearday: return integer_cell(date_yearday(word));
    case kDateFieldWeek: return integer_cell(date_week(word));
    case kDateFieldIsoweek: return integer_cell(date_isoweek(word));
    default: return kNoneCell;
  }
}

int date_field_index(const Cell* word, const Cell* value) {
  // Any word type is accepted; other values give -1. julian is matched as yearday.
  if (!is_any_word(word->type())) return -1;
  static constexpr struct {
    RuntimeSymbol symbol;
    int index;
  } kFields[] = {
      {kSymDate, kDateFieldDate},         {kSymYear, kDateFieldYear},       {kSymMonth, kDateFieldMonth},
      {kSymDay, kDateFieldDay},           {kSymZone, kDateFieldZone},       {kSymTime, kDateFieldTime},
      {kSymHour, kDateFieldHour},         {kSymMinute, kDateFieldMinute},   {kSymSecond, kDateFieldSecond},
      {kSymWeekday, kDateFieldWeekday},   {kSymYearday, kDateFieldYearday}, {kSymJulian, kDateFieldYearday},
      {kSymTimezone, kDateFieldTimezone}, {kSymWeek, kDateFieldWeek},       {kSymIsoweek, kDateFieldIsoweek},
  };
  int32_t symbol = word_symbol(word);
  for (const auto& f : kFields)
    if (runtime_symbol_q(symbol, f.symbol)) return f.index;
  // An unknown field raises cannot-use only when the value offered is a time!; otherwise it gives
  // -1.
  if (value && value->is(kTypeTime)) raise_error(kErrScriptCannotUse, word, value);
  return -1;
}

// ---------------------------------------------------------------- arithmetic

void date_difference(Cell* date1, const Cell* date2) {
  // Overwrites [date1] with a time! of the seconds between the two instants. Whole days count
  // 86400 each, and the UTC times cover the rest.
  double days = double(date_to_days(date_packed(date1))) - double(date_to_days(date_packed(date2)));
  *date1 = time_cell(days * 86400.0 + date_utc_time(date1) - date_utc_time(date2));
}

// An integer! adds days. A time! adds seconds and gives the result a time. A date! may only be
// subtracted and yields an integer! count of days. Any other type raises invalid-type.
Cell* date_do_math(Cell* left, Cell* right, int op) {
  int64_t other_days = 0;
  double other_time = 0;
  uint32_t word = date_packed(left);
  bool has_time = date_word_has_time(word);
  switch (right->type()) {
    case kTypeInteger: other_days = integer_get(right); break;
    case kTypeTime:
      other_time = time_get(right);
      has_time = true;
      break;
    case kTypeDate:
      // Adding two dates is refused.
      if (op == kMathAdd) raise_not_related(kActionAdd, kTypeDate);
      other_days = date_to_days(date_packed(right));
      other_time = date_utc_time(right);
      break;
    default: raise_invalid_type(right);
  }
  int64_t days = date_to_days(word);
  double time = date_utc_time(left);
  if (op == kMathAdd) {
    days += other_days;
    time += other_time;
  } else {
    days -= other_days;
    time -= other_time;
  }
  uint32_t zone = date_word_zone(word);
  // The sum is in UTC; the carry normalises it in the left date's zone. So a date difference
  // counts days after times that cross midnight have carried.
  days = date_carry_days(days, &time, zone);
  if (right->is(kTypeDate)) {
    *left = integer_cell(int32_t(days));
    return left;
  }
  *left = date_cell(days_to_date(days, zone, has_time), has_time ? time : 0.0);
  return left;
}

// ---------------------------------------------------------------- text

namespace {

// Raised when system/locale/months is not a block holding a string for the month needed.
[[noreturn]] void raise_invalid_months() { raise_error(kErrScriptInvalidMonths); }

// MAY ALLOCATE. Appends the first three characters of the name of [month]
// from system/locale/months; returns the characters written.
int32_t append_month_name(Cell* buffer, int32_t month) {
  // The block is taken from its position, so it must hold at least [month] values after it.
  Cell months = *root_slot(kRootMonthNames);
  if (!is_any_block(months.type())) raise_invalid_months();
  int32_t total = block_total_length(&months);
  int32_t head = series_clamp_head(&months, total);
  if (total - head < month) raise_invalid_months();
  Cell name = *block_cell_at(&months, head + month - 1);
  if (!name.is(kTypeString)) raise_invalid_months();
  // Appends at most the first three characters of the name.
  return string_concatenate(buffer, &name, 3, 0, ConcatMode::kAppend);
}

// "0" before one-digit numbers.
std::string two_digits(int32_t n) { return (n < 10 ? "0" : "") + std::string(integer_to_text(n)); }

}  // namespace

// The latest local time of day that six significant digits of seconds write
// without carrying into the next day: 23:59:59.9999.
constexpr double kLastWrittenInstant = 86399.9999;

// Writes the day, the month name, the year, then "/", the local time, and a zone like "+05:30"
// when the zone is non-zero. Parts are separated by "-", or by "/" when the year is negative.
// Without a time it stops after the year.
int32_t date_format(const Cell* date, Cell* buffer, int32_t limit, bool exact) {
  uint32_t word = date_packed(date);
  double local = date_local_time(date);
  int32_t year = date_word_year(word);
  const char* separator = year < 0 ? "/" : "-";
  int32_t n = string_append_c_string(buffer, integer_to_text(date_word_day(word)));
  n += string_append_c_string(buffer, separator);
  n += append_month_name(buffer, date_word_month(word));
  n += string_append_c_string(buffer, separator);
  if (year < 0) {
    n += string_append_c_string(buffer, "-");
    n += string_append_c_string(buffer, integer_to_text(-year));
  } else {
    std::string digits = integer_to_text(year);
    // Years 0-99 are padded to four digits: 5 is written "0005".
    if (year < 100) digits.insert(0, 4 - digits.size(), '0');
    n += string_append_c_string(buffer, digits);
  }
  if (!date_word_has_time(word)) return limit - n;
  n += string_append_c_string(buffer, "/");
  // Six significant digits of seconds would round the last instants of a day
  // up to "24:00:00", which is no time of a date: such a time is written as
  // the last one the digits can show.
  limit = time_format(exact ? local : std::min(local, kLastWrittenInstant), buffer, limit, exact);
  int32_t zone = date_zone_seconds(date_word_zone(word));
  if (zone != 0) {
    int32_t magnitude = zone < 0 ? -zone : zone;
    n += string_append_c_string(buffer, zone < 0 ? "-" : "+");
    n += string_append_c_string(buffer,
                                two_digits(magnitude / 3600) + ":" + two_digits(magnitude % 3600 / 60));
  }
  return limit - n;
}

void date_months_init() {
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  // Each name string lives on the data stack while it is filled and appended; StackSave drops them
  // on exit.
  StackSave save;
  // Makes the names block in root slot kRootMonthNames, with room for the twelve names.
  block_new(nullptr, 12, kRootMonthNames);
  for (const char* name : kMonths) {
    Cell* text = string_make_at(stack_push(), 16);
    string_append_c_string(text, name);
    // The block cell is read from the root afresh on each pass, after the string allocation for
    // that month.
    Cell list = *root_slot(kRootMonthNames);
    block_append_value(&list, text);
  }
}

}  // namespace kiv
