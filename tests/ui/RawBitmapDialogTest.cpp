// The Raw Bitmap dialog, and the window asking for it: a file only the raw
// reader can read, or the raw entry of the open dialog, brings it up; the
// layout given reads the file; OK waits for a layout that fits the file.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

#include "TestSupport.h"
#include "app/DialogFilters.h"
#include "ui/ImageView.h"
#include "ui/TfmMain.h"
#include "ui/TfmRawBitmap.h"
#include "ui/UiTestSupport.h"

using namespace silbrix;
using namespace silbrix::test;
using silbrix::ui::LastRawLayout;
using silbrix::ui::StoreRawLayout;

Q_DECLARE_METATYPE(silbrix::TRawPixels)

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

TRawBitmapLayout Layout(int w, int h, TRawPixels pixels, std::uint64_t header = 0) {
  TRawBitmapLayout l;
  l.Width = w;
  l.Height = h;
  l.Pixels = pixels;
  l.HeaderBytes = header;
  return l;
}

// A gray8 picture of w x h after `header` bytes of something else: column
// x, row y holds 40 * x + 10 * y.
std::string GrayRaw(int w, int h, int header = 0) {
  std::string s(static_cast<std::size_t>(header), '\x7F');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s += static_cast<char>(40 * x + 10 * y);
  return s;
}

void SetLayout(ui::TfmRawBitmap& d, const TRawBitmapLayout& l) {
  d.seWidth->setValue(l.Width);
  d.seHeight->setValue(l.Height);
  d.cbPixels->setCurrentIndex(static_cast<int>(l.Pixels));
  d.seHeader->setValue(static_cast<int>(l.HeaderBytes));
}

}  // namespace

class RawBitmapDialogTest : public QObject {
  Q_OBJECT
 private:
  TempDir dir_;

 private slots:
  void initTestCase() {
    // The last layout lives in the user's settings: keep the tests' apart.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(dir_.File("settings")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Q(dir_.File("settings")));
  }

  void okWaitsForALayoutThatFitsTheFile_data() {
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<TRawPixels>("pixels");
    QTest::addColumn<int>("header");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QString>("says");
    QTest::newRow("rgb24 exact") << 24 << 4 << 2 << TRawPixels::RGB24 << 0 << true << "24 Bytes";
    QTest::newRow("one row short") << 24 << 4 << 3 << TRawPixels::RGB24 << 0 << false << "ergeben 36 Bytes";
    QTest::newRow("bgra32 with header") << 40 << 2 << 2 << TRawPixels::BGRA32 << 24 << true << "40 Bytes";
    QTest::newRow("header larger than the file") << 40 << 1 << 1 << TRawPixels::Gray8 << 41 << false << "41 Bytes Kopfdaten";
    QTest::newRow("gray1 rows are whole bytes") << 7 << 10 << 2 << TRawPixels::Gray1 << 3 << true << "7 Bytes";
    QTest::newRow("gray1 without rounding would fit") << 6 << 10 << 2 << TRawPixels::Gray1 << 3 << false << "ergeben 7";
    QTest::newRow("large numbers grouped") << 921600 << 640 << 480 << TRawPixels::Gray8 << 0 << false
                                           << "921.600 Bytes, diese Angaben ergeben 307.200";
  }
  void okWaitsForALayoutThatFitsTheFile() {
    QFETCH(int, fileBytes);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(TRawPixels, pixels);
    QFETCH(int, header);
    QFETCH(bool, fits);
    QFETCH(QString, says);
    const std::string file = dir_.File("bild");
    WriteFile(file, std::string(static_cast<std::size_t>(fileBytes), '\0'));
    ui::TfmRawBitmap d;
    d.Prepare(Q(file));
    SetLayout(d, Layout(width, height, pixels, static_cast<std::uint64_t>(header)));
    QCOMPARE(d.btnOK->isEnabled(), fits);
    QVERIFY2(d.lbCheck->text().contains(says), qPrintable(d.lbCheck->text()));
  }

  void prefilledWithTheLastLayoutConfirmed() {
    const std::string file = dir_.File("bild");
    WriteFile(file, GrayRaw(3, 2, 5));
    StoreRawLayout(Layout(3, 2, TRawPixels::Gray8, 5));
    {
      ui::TfmRawBitmap d;
      d.Prepare(Q(file));
      QCOMPARE(d.seWidth->value(), 3);
      QCOMPARE(d.seHeight->value(), 2);
      QCOMPARE(d.cbPixels->currentText(), QStringLiteral("Graustufen, 8 Bit (gray8)"));
      QCOMPARE(d.seHeader->value(), 5);
      QVERIFY(d.btnOK->isEnabled());
      // Cancel keeps what was stored.
      d.seWidth->setValue(9);
      d.btnCancel->click();
      QCOMPARE(d.result(), 2);
    }
    QCOMPARE(LastRawLayout().Width, 3);
    {
      ui::TfmRawBitmap d;
      d.Prepare(Q(file));
      SetLayout(d, Layout(1, 1, TRawPixels::BGR24, 8));
      d.btnOK->click();
      QCOMPARE(d.result(), 1);
    }
    const TRawBitmapLayout last = LastRawLayout();
    QCOMPARE(last.Width, 1);
    QCOMPARE(last.Height, 1);
    QVERIFY(last.Pixels == TRawPixels::BGR24);
    QCOMPARE(last.HeaderBytes, std::uint64_t{8});
    // Nonsense in the settings starts over from 640x480 rgb24.
    QSettings(QStringLiteral("Silbrix"), QStringLiteral("Silbrix")).setValue("RawBitmap/Layout", "breit");
    QCOMPARE(LastRawLayout().Width, 640);
  }

  // Fields are named by their labels; Qt on Linux names a combo box by its
  // entry and links its label, which screen readers read with it.
  void everyControlHasAGermanNameForScreenReaders() {
    ui::TfmRawBitmap d;
    d.Prepare(Q(dir_.File("bild")));
    d.show();
    const struct {
      QWidget* w;
      const char* name;
      const char* label;  // nullptr: none
    } controls[] = {{d.seWidth, "Breite (Pixel)", "Breite (Pixel):"},
                    {d.seHeight, "Höhe (Pixel)", "Höhe (Pixel):"},
                    {d.cbPixels, "RGB, 24 Bit (rgb24)", "Pixelformat:"},
                    {d.seHeader, "Kopfdaten überspringen (Bytes)", "Kopfdaten überspringen (Bytes):"},
                    {d.btnOK, "OK", nullptr},
                    {d.btnCancel, "Abbrechen", nullptr}};
    for (const auto& c : controls) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.w);
      QVERIFY(a);
      QCOMPARE(a->text(QAccessible::Name), QString::fromUtf8(c.name));
      if (!c.label) continue;
      const auto labels = a->relations(QAccessible::Label);
      QCOMPARE(labels.size(), 1);
      QCOMPARE(labels.first().first->text(QAccessible::Name), QString::fromUtf8(c.label));
    }
    // The size check is read out as it stands.
    QCOMPARE(QAccessible::queryAccessibleInterface(d.lbCheck)->text(QAccessible::Name), d.lbCheck->text());
    QVERIFY(d.lbCheck->text().startsWith(QStringLiteral("Die Datei hat")));
    QCOMPARE(d.windowTitle(), QStringLiteral("Raw Bitmap öffnen"));
  }

  // How an open reaches the dialog, and what it reads afterwards.
  void theWindowAsksWhereOnlyTheRawReaderCan() {
    TFakePrompts prompts;
    TProgram p;
    const std::string raw = dir_.File("scan"), png = dir_.File("foto.png");
    WriteFile(raw, GrayRaw(4, 3, 2));
    WritePhotoFile(png, 30, 20);

    // No extension, no signature: asked; cancelling opens nothing.
    prompts.openAnswers.push_back(Q(raw));
    p.main.Action("acOpenImage")->trigger();
    QCOMPARE(prompts.rawAsked, QStringList{Q(raw)});
    QVERIFY(!p.main.ImageLoaded());
    QVERIFY(prompts.errors.isEmpty());

    // Answered: the file is read with that layout.
    prompts.openAnswers.push_back(Q(raw));
    prompts.rawAnswers.push_back(Layout(4, 3, TRawPixels::Gray8, 2));
    p.main.Action("acOpenImage")->trigger();
    QVERIFY(p.main.ImageLoaded());
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 4);
    QCOMPARE(p.main.ImageEnView().Bitmap().Height(), 3);

    // A file the reader knows is not asked about, and not read raw either.
    prompts.openAnswers.push_back(Q(png));
    p.main.Action("acOpenImage")->trigger();
    QCOMPARE(prompts.rawAsked.size(), 2);
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 30);

    // The raw entry of the open dialog asks even for a known format.
    prompts.openAnswers.push_back(Q(png));
    prompts.openFilterAnswers.push_back(Q(RawBitmapOpenFilter()));
    p.main.Action("acOpenImage")->trigger();
    QCOMPARE(prompts.rawAsked.size(), 3);
    QCOMPARE(prompts.rawAsked.last(), Q(png));

    // A layout that does not fit the file ends in the reader's error.
    prompts.openAnswers.push_back(Q(raw));
    prompts.rawAnswers.push_back(Layout(5, 3, TRawPixels::Gray8, 2));
    p.main.Action("acOpenImage")->trigger();
    QCOMPARE(prompts.errors.size(), 1);
    QVERIFY2(prompts.errors.first().contains("has 14 bytes"), qPrintable(prompts.errors.first()));

    // Dropping such a file asks too.
    p.main.DropFileTargetDrop({Q(raw)});
    QCOMPARE(prompts.rawAsked.size(), 5);
    QVERIFY(prompts.messages.isEmpty());
  }

  void theCommandLineAsksToo() {
    TFakePrompts prompts;
    const std::string raw = dir_.File("scan");
    WriteFile(raw, GrayRaw(4, 3, 2));
    prompts.rawAnswers.push_back(Layout(4, 3, TRawPixels::Gray8, 2));
    TProgram p({Q(raw)});
    QVERIFY(WaitFor([&] { return p.main.ImageLoaded(); }, 30000));
    QCOMPARE(prompts.rawAsked.size(), 1);
    QCOMPARE(p.main.ImageEnView().Bitmap().Width(), 4);
  }
};

QTEST_MAIN(RawBitmapDialogTest)
#include "RawBitmapDialogTest.moc"
