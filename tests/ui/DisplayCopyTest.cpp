// The view's display copies: the reduced copy averages, the 100 % wrapper
// reads the image in place.
#include <QTest>
#include <cstdint>
#include <vector>

#include "TestSupport.h"
#include "ui/DisplayCopy.h"

using namespace silbrix;

class DisplayCopyTest : public QObject {
  Q_OBJECT
 private slots:
  void reducedCopyAveragesBlocks() {
    TIEBitmap bmp;
    // 4 x 2: left half black and white columns, right half a flat gray.
    test::Fill24(bmp, 4, 2, [](int x, int) { return x == 0 ? test::RGB{0, 0, 0} : x == 1 ? test::RGB{200, 100, 50} : test::RGB{90, 90, 90}; });
    const QImage r = ui::ReducedCopy(bmp, 2, 1);
    QCOMPARE(r.size(), QSize(2, 1));
    QCOMPARE(r.pixel(0, 0), qRgb(100, 50, 25));
    QCOMPARE(r.pixel(1, 0), qRgb(90, 90, 90));
  }

  // Against a plain box average per target pixel, on sizes that leave
  // uneven runs and on one large enough for bands on several threads.
  void reducedCopyEqualsThePlainBoxAverage_data() {
    QTest::addColumn<int>("sw");
    QTest::addColumn<int>("sh");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("uneven runs") << 101 << 67 << 13 << 9;
    QTest::newRow("one column, one row") << 50 << 30 << 1 << 1;
    QTest::newRow("same size") << 17 << 11 << 17 << 11;
    QTest::newRow("runs of 300 rows") << 40 << 600 << 3 << 2;
    QTest::newRow("threaded bands") << 1601 << 997 << 803 << 500;
  }
  void reducedCopyEqualsThePlainBoxAverage() {
    QFETCH(int, sw);
    QFETCH(int, sh);
    QFETCH(int, w);
    QFETCH(int, h);
    TIEBitmap bmp;
    test::MakePhotoLike(bmp, sw, sh, 5);
    const QImage r = ui::ReducedCopy(bmp, w, h);
    QCOMPARE(r.size(), QSize(w, h));
    // Each source pixel added to the target pixel it falls in: target row ty
    // takes the source rows from ty * sh div h up to (ty + 1) * sh div h,
    // source column x goes to x * w div sw.
    std::vector<int> rowOf(static_cast<std::size_t>(sh));
    for (int ty = 0; ty < h; ++ty)
      for (int y = static_cast<int>(static_cast<std::int64_t>(ty) * sh / h);
           y < static_cast<int>(static_cast<std::int64_t>(ty + 1) * sh / h); ++y)
        rowOf[static_cast<std::size_t>(y)] = ty;
    std::vector<std::uint64_t> sum(static_cast<std::size_t>(w) * h * 3), count(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        const std::size_t t = static_cast<std::size_t>(rowOf[static_cast<std::size_t>(y)]) * w +
                              static_cast<std::size_t>(static_cast<std::int64_t>(x) * w / sw);
        const TRGB p = bmp.Row24(y)[x];
        sum[t * 3] += p.r;
        sum[t * 3 + 1] += p.g;
        sum[t * 3 + 2] += p.b;
        ++count[t];
      }
    int wrong = 0;
    for (int ty = 0; ty < h; ++ty)
      for (int tx = 0; tx < w; ++tx) {
        const std::size_t t = static_cast<std::size_t>(ty) * w + tx;
        const std::uint64_t n = count[t];
        const QRgb want = qRgb(static_cast<int>((sum[t * 3] + n / 2) / n), static_cast<int>((sum[t * 3 + 1] + n / 2) / n),
                               static_cast<int>((sum[t * 3 + 2] + n / 2) / n));
        if (r.pixel(tx, ty) != want) ++wrong;
      }
    QCOMPARE(wrong, 0);
  }

  void wrapReadsTheRectangleInPlace() {
    TIEBitmap bmp;
    test::Fill24(bmp, 5, 4, [](int x, int y) { return test::RGB{x * 10, y * 20, 7}; });
    const QImage w = ui::WrapRect(bmp, QRect(1, 2, 3, 2));
    QCOMPARE(w.size(), QSize(3, 2));
    QCOMPARE(w.pixel(0, 0), qRgb(10, 40, 7));
    QCOMPARE(w.pixel(2, 1), qRgb(30, 60, 7));
    QCOMPARE(w.constBits(), static_cast<const uchar*>(bmp.GetScanLine(2) + 3));
  }
};

QTEST_MAIN(DisplayCopyTest)
#include "DisplayCopyTest.moc"
