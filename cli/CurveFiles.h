#pragma once
// Curve files on the command line: reading one with errors that name it,
// and the points a user types for a curve.
#include <string>

#include "curve/TIEColorCurve.h"

namespace silbrix::cli {

// LoadCurveFromFile with every error naming the file ("NAME: unsupported
// file format" for a file of another kind or version).
void LoadCurveFileNamed(const std::string& path, TIEColorCurve& curve);

// "0,0 64,40 192,220 255,255": 2 to 32 points "X,Y" of levels 0 to 255,
// separated by blanks, X strictly increasing. UsageError naming `option`
// otherwise.
TCurveData ParseCurvePoints(const std::string& text, const std::string& option);

}  // namespace silbrix::cli
