#pragma once
// The number writers of the reports. Each regime has one function and they are never mixed:
//   decimals(x, n)  "with n decimals": nearest value with n places, exact ties to even ("%.nf")
//   coord(x)        a coordinate or length: shortest round-trip text, plain notation
//   rounded(x)      a "rounded" coordinate: whole number, halves away from zero
//   size_text(x)    a size: whole number kept within 0 .. 4294967295
// A NaN or infinite input is written as 0; coordinates never read "-0".

#include <cstdint>
#include <string>

namespace veltora::reports {

// x itself when finite, else 0.
double finite_or_zero(double x);

std::string decimals(double x, int n);
std::string coord(double x);
std::string rounded(double x);
std::string size_text(double x);

// `value` × 100 with 0 decimals followed by "%".
std::string percent(double value);

}  // namespace veltora::reports
