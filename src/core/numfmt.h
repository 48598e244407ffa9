#pragma once
// Number renderings shared by reports, prompts and results.

#include <cstdint>
#include <string>

namespace veltora {

// Rounds to `digits` decimals as round(x * 10^digits) / 10^digits with halves away from zero,
// in double arithmetic (0.125 -> 0.13 for two digits; 2.5 -> 3 for none).
double round_half_away(double x, int digits = 0);

// Double to int64 the way a checked cast should work: truncates toward zero, NaN gives 0,
// values beyond the range saturate.
int64_t saturating_i64(double x);

// The whole percent of a rate: rate * 100 rounded half away from zero, saturated; NaN gives 0.
int64_t whole_percent(double rate);

// Integer percent value * 100 / divisor, fraction cut off toward zero (2 of 3 gives 66);
// a divisor of 0 counts as 1. Saturates instead of overflowing.
int64_t truncating_percent(int64_t value, int64_t divisor);

// printf-style fixed notation with `decimals` digits ("%.1f": 0.25 -> "0.2", 0.35 -> "0.3",
// correctly rounded from the exact binary value, exact ties to even).
std::string format_fixed(double x, int decimals);

// The shortest decimal text that reads back as the same double, without exponent and without
// a fraction when the value is whole: 72.0 -> "72", 72.5 -> "72.5", 1e21 ->
// "1000000000000000000000". Non-finite values give "NaN", "inf" or "-inf".
std::string plain_number(double x);

}  // namespace veltora
