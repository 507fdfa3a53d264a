#pragma once
// The sum behind the adaptive shadow lift's offset: floats added one by one
// to a double in row order, each addition rounded as the extended unit
// rounds it (the exact sum to 64 bits, then to 53). The result depends on
// every rounding on the way, so the order is fixed.
namespace silbrix {

// S continued over the n floats from row.
double AddStoredRow(double S, const float* row, int n);

// The same, one float after the other: what AddStoredRow must equal.
double AddStoredRowPlain(double S, const float* row, int n);

}  // namespace silbrix
