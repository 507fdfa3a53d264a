#pragma once
// Display copies of the image for the view: a reduced copy for the fitted
// display, built once per change of the image, and a wrapper that shows a
// part of the image at 100 % without copying it.
#include <QImage>
#include <QRect>

#include "core/TIEBitmap.h"

namespace silbrix::ui {

// The whole image reduced (or enlarged) to w x h device pixels. Reduction
// averages the source pixels each target pixel covers, so fine detail does
// not alias; enlargement interpolates bilinearly like the fast-linear filter.
QImage ReducedCopy(const TIEBitmap& image, int w, int h);

// A QImage that reads the rectangle `r` of a 24-bit image in place; valid
// while the image is neither changed nor freed. Other pixel formats are
// converted into a copy of that rectangle.
QImage WrapRect(const TIEBitmap& image, const QRect& r);

}  // namespace silbrix::ui
