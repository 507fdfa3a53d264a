// The view's display copies: the reduced copy averages, the 100 % wrapper
// reads the image in place.
#include <QTest>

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
