/*
 * Tests the live preview of TIEColorCurve and how it applies curves. The control keeps a source
 * bitmap given by AssignSource, rewrites a TPlainImageHost view after edits, and reports paint
 * locks through PreviewPaintLock. Callbacks for view size and update lock decide whether the
 * preview is fitted, shown full size or held back. Expected applies the curve to a copy of the
 * source and serves as the reference every view is compared with. Further tests cover ApplyCurve,
 * ApplyCurveFrom and the histograms taken from the source.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {
namespace {

// Assign copies src first, so ApplyCurve changes only the copy.
TIEBitmap Expected(const TIEColorCurve& c, const TIEBitmap& src) {
  TIEBitmap e;
  e.Assign(src);
  c.ApplyCurve(e);
  return e;
}

struct PreviewFixture : ::testing::Test {
  TIEBitmap src;
  TPlainImageHost view;
  TIEColorCurve curve;
  int locks = 0, unlocks = 0;
  void SetUp() override {
    test::MakePhotoLike(src, 61, 37);
    view.Bitmap().Assign(src);
    // Counts lock and unlock calls so a test can check that every paint lock is released.
    curve.PreviewPaintLock = [this](bool on) { on ? ++locks : ++unlocks; };
  }
};

TEST_F(PreviewFixture, ViewAlwaysShowsTheSourceUnderTheCurrentCurves) {
  curve.SetPreviewFullSize(true);
  curve.AssignSource(src);
  curve.SetPreviewImageEnView(&view);
  ASSERT_TRUE(curve.PreviewValid());
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), src));

  curve.SetChannel(ieccRed);
  curve.AddCurvePoint({128, 180});
  curve.SetChannel(ieccRGB);
  curve.AddCurvePoint({64, 40});
  curve.AddCurvePoint({64, 30});  // edits never pile up in the view
  // The comparison is with one fresh application to the source, so each edit must rebuild the view
  // from the source.
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), Expected(curve, src)));
  EXPECT_FALSE(test::SamePixels(*view.CurrentBitmap(), src));
  EXPECT_GT(locks, 0);
  // Each lock is matched by an unlock.
  EXPECT_EQ(locks, unlocks);

  // A drag updates the view when the widget paints next.
  curve.Resize(400, 400);
  // The mouse drag changes the curve, but the view catches up only when EnsureCurve runs.
  curve.MouseDown(mbLeft, 120, 200);
  curve.MouseMove(true, 130, 150);
  const int updates = view.Updates();
  curve.EnsureCurve();
  // A rise in Updates shows that EnsureCurve pushed the dragged curve into the view.
  EXPECT_GT(view.Updates(), updates);
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), Expected(curve, src)));

  curve.ResetAllCurves();
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), src));

  // Once the view is gone from the control, edits leave it alone.
  curve.SetPreviewImageEnView(nullptr);
  curve.AddCurvePoint({100, 10});
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), src));
}

TEST_F(PreviewFixture, NoPreviewWhileTheViewIsLockedOrWithoutSource) {
  bool locked = true;
  // While this returns true the view is not refreshed and PreviewValid stays false.
  curve.PreviewUpdateLocked = [&] { return locked; };
  curve.SetPreviewImageEnView(&view);
  EXPECT_FALSE(curve.PreviewValid());  // no source yet
  curve.AssignSource(src);
  EXPECT_FALSE(curve.PreviewValid());
  curve.AddCurvePoint({128, 10});
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), src));
  locked = false;
  // Update rebuilds the preview once the lock is lifted.
  curve.Update();
  EXPECT_TRUE(curve.PreviewValid());
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), Expected(curve, src)));
}

TEST_F(PreviewFixture, SourceSmallerThanTheViewIsShownAtFullSize) {
  // An 800×600 view is larger than the 61×37 source, so the preview keeps the source's size.
  curve.PreviewViewSize = [] { return TIESize{800, 600}; };
  curve.AssignSource(src);
  curve.SetPreviewImageEnView(&view);
  ASSERT_TRUE(curve.PreviewValid());
  EXPECT_TRUE(test::SamePixels(curve.PreviewBitmap(), src));
  // Reporting a resize of this larger view leaves what the view shows unchanged.
  curve.PreviewViewResized();
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), src));
}

TEST_F(PreviewFixture, LargerSourceIsFittedIntoTheViewUnlessFullSize) {
  TIESize viewSize{30, 20};
  curve.PreviewViewSize = [&] { return viewSize; };
  curve.AssignSource(src);
  curve.SetPreviewImageEnView(&view);
  curve.AddCurvePoint({100, 180});
  // The 30×20 view is too narrow for the 61:37 source, so width 30 bounds it and the height is
  // 37·30/61 = 18.2, which rounds to 18.
  ASSERT_EQ(curve.PreviewBitmap().Width(), 30);
  ASSERT_EQ(curve.PreviewBitmap().Height(), 18);  // 37 * 30 / 61, rounded
  TPlainImageHost scaler;
  scaler.Bitmap().Assign(src);
  TIEBitmap small;
  // The reference scales the source with the control's own zoom filter, then applies the curve.
  TImageEnProc(&scaler).ResampleTo(small, 30, 18, curve.PreviewZoomFilter, false);
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), Expected(curve, small)));

  viewSize = {200, 20};
  // Now at 200×20 the height bounds it: width 61·20/37 = 32.97 rounds to 33.
  curve.PreviewViewResized();
  EXPECT_EQ(curve.PreviewBitmap().Width(), 33);  // 61 * 20 / 37, rounded
  // Full size drops the fitting, and the view shows the whole source under the curves.
  curve.SetPreviewFullSize(true);
  EXPECT_TRUE(test::SamePixels(*view.CurrentBitmap(), Expected(curve, src)));
}

TEST(CurveApply, EmptyBitmapReceivesTheSourceAndOtherFormatsAreRefused) {
  TIEColorCurve c;
  c.AddCurvePoint({255, 100});
  TIEBitmap src;
  test::MakePhotoLike(src, 9, 5);
  c.AssignSource(src);
  TIEBitmap empty;
  // An empty target receives the curved source instead of staying empty.
  c.ApplyCurve(empty);
  EXPECT_TRUE(test::SamePixels(empty, Expected(c, src)));
  TIEBitmap gray(4, 4, ie8g);
  // Only 24-bit RGB is accepted; 8-bit gray throws.
  EXPECT_THROW(c.ApplyCurve(gray), std::invalid_argument);
}

// The one-pass copy through the tables, on images small enough for one
// thread and large enough for bands on several, into targets of the same
// and of another size: every byte as the tables say, pixel by pixel.
TEST(CurveApplyFrom, EqualsTheTablesPixelByPixel) {
  TIEColorCurve c;
  c.SetChannel(ieccRed);
  c.AddCurvePoint({128, 190});
  c.SetChannel(ieccBlue);
  c.AddCurvePoint({60, 20});
  c.SetChannel(ieccRGB);
  c.AddCurvePoint({200, 240});
  struct Case {
    int w, h, targetW, targetH;
  };
  // The last case has no target, so dst starts empty; in every case dst must end at the source's
  // size in 24-bit RGB.
  for (const Case& k : {Case{61, 37, 61, 37}, Case{1301, 811, 1301, 811}, Case{1301, 811, 7, 3}, Case{5, 2, 0, 0}}) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " into " + std::to_string(k.targetW));
    TIEBitmap src, dst;
    test::MakePhotoLike(src, k.w, k.h);
    if (k.targetW > 0) test::MakePhotoLike(dst, k.targetW, k.targetH, 3);
    c.ApplyCurveFrom(src, dst);
    ASSERT_EQ(dst.Width(), k.w);
    ASSERT_EQ(dst.Height(), k.h);
    ASSERT_EQ(dst.PixelFormat(), ie24RGB);
    bool same = true;
    for (int y = 0; y < k.h && same; ++y)
      for (int x = 0; x < k.w; ++x) {
        const TRGB s = src.Row24(y)[x], d = dst.Row24(y)[x];
        const auto& m = c.Lut(ieccRGB);
        // Each channel goes through its own table first and then through the RGB table.
        same = same && d.r == m[c.Lut(ieccRed)[s.r]] && d.g == m[c.Lut(ieccGreen)[s.g]] && d.b == m[c.Lut(ieccBlue)[s.b]];
      }
    EXPECT_TRUE(same);
    // In place gives the same bytes.
    c.ApplyCurve(src);
    // Applying the curve in place must give the same bytes as the copy.
    EXPECT_TRUE(test::SamePixels(src, dst));
  }
  TIEBitmap gray(4, 4, ie8g), out;
  EXPECT_THROW(c.ApplyCurveFrom(gray, out), std::invalid_argument);
}

TEST(CurveHistogram, CountsChannelsAndTheirMean) {
  TIEBitmap src;
  test::Fill24(src, 3, 1, [](int x, int) {
    return x == 0 ? test::RGB{10, 20, 30} : (x == 1 ? test::RGB{10, 200, 0} : test::RGB{255, 255, 254});
  });
  TIEColorCurve c;
  c.AssignSource(src);
  // AssignSource builds the histograms; the RGB one counts the truncated mean of each pixel's
  // three channels.
  ASSERT_TRUE(c.HistogramValid());
  EXPECT_EQ(c.Histogram(ieccRed)[10], 2u);
  EXPECT_EQ(c.Histogram(ieccGreen)[200], 1u);
  EXPECT_EQ(c.Histogram(ieccBlue)[254], 1u);
  EXPECT_EQ(c.Histogram(ieccRGB)[20], 1u);   // (10 + 20 + 30) / 3
  EXPECT_EQ(c.Histogram(ieccRGB)[70], 1u);   // 210 / 3
  EXPECT_EQ(c.Histogram(ieccRGB)[254], 1u);  // 764 div 3
}

}  // namespace
}  // namespace silbrix
