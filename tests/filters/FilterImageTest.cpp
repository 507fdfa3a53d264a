/*
 * Checks that FilterImageOver, given a caller-made unfiltered copy, gives the same pixels as
 * FilterImage for every filter kind listed, with and without a selection, and that it refuses a
 * copy whose size differs from the image.
 */
#include <gtest/gtest.h>

#include <optional>

#include "TestSupport.h"
#include "filters/FilterTable.h"

namespace silbrix {
namespace {

struct Sel {
  int x1, y1, x2, y2;
};

// Runs one filter on a fresh host holding src. With over set, it passes an unfiltered copy of src
// to FilterImageOver; otherwise FilterImage is called. It returns the resulting pixels.
TIEBitmap Filtered(const TIEBitmap& src, std::optional<Sel> sel, bool over, TFilterType kind, int deckkraft, int contrast) {
  TPlainImageHost host;
  host.Bitmap().Assign(src);
  if (sel) host.Select(sel->x1, sel->y1, sel->x2, sel->y2);
  TImageEnProc proc(&host);
  if (over) {
    TIEBitmap copy;
    copy.Assign(src);
    FilterImageOver(proc, kind, deckkraft, contrast, copy);
  } else {
    FilterImage(proc, kind, deckkraft, contrast);
  }
  TIEBitmap out;
  out.Assign(host.Bitmap());
  return out;
}

// A given unfiltered copy blends exactly like the one the dispatcher makes.
TEST(FilterImageOver, EqualsFilterImageForEveryKind) {
  TIEBitmap photo;
  test::MakePhotoLike(photo, 96, 64, 5);
  const TFilterType kinds[] = {TFilterType::Contrast,     TFilterType::Tiefen,
                               TFilterType::AutoEqualize, TFilterType::AutoSharp,
                               TFilterType::WallisFilter, TFilterType::WhiteBalance_GrayWorld,
                               TFilterType::AutoImageEnhance3};
  // The selection corners are inclusive, covering 51 by 36 pixels.
  const std::optional<Sel> sels[] = {std::nullopt, Sel{10, 5, 60, 40}};
  for (TFilterType kind : kinds)
    for (const auto& sel : sels)
      for (int deckkraft : {2, 5, 10}) {
        const TIEBitmap a = Filtered(photo, sel, false, kind, deckkraft, 3);
        const TIEBitmap b = Filtered(photo, sel, true, kind, deckkraft, 3);
        EXPECT_TRUE(test::SamePixels(a, b)) << static_cast<int>(kind) << " at " << deckkraft << (sel ? " selected" : "");
      }
}

TEST(FilterImageOver, RefusesACopyOfAnotherSize) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 20, 10);
  TIEBitmap other;
  // 10 by 20 has the same pixel count as 20 by 10 but is turned, so only the dimensions can cause
  // the refusal.
  test::MakePhotoLike(other, 10, 20);
  TImageEnProc proc(&host);
  EXPECT_THROW(FilterImageOver(proc, TFilterType::Contrast, 5, 5, other), std::invalid_argument);
}

}  // namespace
}  // namespace silbrix
