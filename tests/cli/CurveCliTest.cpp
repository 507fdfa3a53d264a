/*
 * Runs the silbrix-cli program as a child process against throwaway folders and checks how it
 * handles curve presets and the curve command: the exit status, the text on stdout and stderr, and
 * the files left on disk. Every run goes through Cli, which first marks the shipped starter
 * presets as already offered in the test's data folder, so only the presets a test adds itself
 * appear. Curve files come from WriteCurve, made in-process with TIEColorCurve. The last test
 * applies a curve both in memory and through the program and compares the resulting pixels.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "curve/TIEColorCurve.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

using test::Quote;

// These tests are about the user's own presets: the folder records the
// starter presets as offered already, as after a user removed them.
void DeclineStarterPresets(const test::TempDir& data) {
  // The presets folder must exist before the marker file can be written into it;
  // create_directories does nothing if it is already there.
  std::filesystem::create_directories(data.File("Silbrix"));
  std::string names;
  // Only files ending in exactly ".acv" count, and each contributes its stem, so "High-Key.acv"
  // becomes the line "High-Key".
  for (const auto& e : std::filesystem::directory_iterator(std::string(SILBRIX_SOURCE_DIR) + "/curve/presets"))
    if (e.path().extension() == ".acv") names += e.path().stem().string() + "\n";
  test::WriteFile(data.File("Silbrix/.starter-presets"), names);
}

// silbrix-cli with XDG_DATA_HOME pointing at a test folder.
test::RunResult Cli(const test::TempDir& data, const std::string& args) {
  // Called before every run, so even a data folder a test has only just created never shows
  // starter presets.
  DeclineStarterPresets(data);
  // The variable prefixes this one shell command, so only the child sees it; paths are quoted
  // because temp folders may contain blanks.
  return test::Run("XDG_DATA_HOME=" + Quote(data.Path()) + " " + Quote(test::Cli()) + " " + args);
}

// Builds a small two-channel curve and returns the path of the written file: red gets a point
// 128→160 and the master end point moves to 255→200.
std::string WriteCurve(const test::TempDir& dir, const std::string& name) {
  TIEColorCurve c;
  c.SetChannel(ieccRed);
  c.AddCurvePoint({128, 160});
  c.SetChannel(ieccRGB);
  c.AddCurvePoint({255, 200});
  c.SaveCurveToFile(dir.File(name));
  return dir.File(name);
}

TEST(PresetsCli, AddListAndDelete) {
  test::TempDir data, files;
  const std::string acv = WriteCurve(files, "warm.acv");
  ASSERT_EQ(Cli(data, "presets add Warm " + Quote(acv)).status, 0);
  ASSERT_EQ(Cli(data, "presets add 'cool blue' " + Quote(acv)).status, 0);
  // Names compare without letter case, so "WARM" replaces the existing Warm preset rather than
  // adding a third, and the file keeps its first spelling.
  ASSERT_EQ(Cli(data, "presets add WARM " + Quote(acv)).status, 0);  // the same preset
  EXPECT_EQ(test::ReadFile(data.File("Silbrix/Warm.acv")), test::ReadFile(acv));
  auto r = Cli(data, "presets list");
  EXPECT_EQ(r.status, 0);
  // Plain byte order would put "Warm" first because 'W' sorts before 'c'; the expected order
  // ignores case.
  EXPECT_EQ(r.out, "cool blue\nWarm\n");

  // Deleting by the lower-case name must still find Warm.acv.
  r = Cli(data, "presets delete warm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(test::Exists(data.File("Silbrix/Warm.acv")));
  EXPECT_EQ(Cli(data, "presets list").out, "cool blue\n");
  // A second delete of the same name is a runtime failure (exit 1), and the message quotes the
  // name as it was typed.
  r = Cli(data, "presets delete Warm");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no curve preset \"Warm\""), std::string::npos) << r.err;
}

// A preset copied from a camera card keeps its upper-case extension; the
// tool lists it and applies it like any other.
TEST(PresetsCli, UpperCaseExtensionIsListedAndApplied) {
  test::TempDir data, files;
  const std::string acv = WriteCurve(files, "warm.acv");
  ASSERT_EQ(Cli(data, "presets add Soft " + Quote(acv)).status, 0);
  // Placed directly in the folder, not through "presets add", to stand for a file copied in by
  // hand.
  test::WriteFile(data.File("Silbrix/MEIN.ACV"), test::ReadFile(acv));
  auto r = Cli(data, "presets list");
  EXPECT_EQ(r.status, 0) << r.err;
  // The listing drops the ".ACV" extension whatever its case and keeps the name's own spelling.
  EXPECT_EQ(r.out, "MEIN\nSoft\n");

  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 16, 12);
  TImageEnIO io(&host);
  io.SaveToFile(files.File("in.png"));
  // Only the exit status is checked: the preset named "mein" in lower case must resolve to
  // MEIN.ACV.
  r = Cli(data, "curve " + Quote(files.File("in.png")) + " " + Quote(files.File("out.png")) + " --preset mein");
  EXPECT_EQ(r.status, 0) << r.err;

  r = Cli(data, "presets delete Mein");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(test::Exists(data.File("Silbrix/MEIN.ACV")));
}

// Exit 2 marks usage mistakes found in the arguments, and exit 1 marks problems with a file; the
// table pairs each command line with its status and a piece of the expected message.
TEST(PresetsCli, BadNamesFilesAndUsage) {
  test::TempDir data, files;
  const std::string acv = WriteCurve(files, "warm.acv");
  test::WriteFile(files.File("bad.acv"), std::string("\0\1\0\5", 4));
  struct Case {
    std::string args;
    int status;
    const char* err;
  };
  // An empty expected message matches any stderr, because find("") returns 0. The 0xFC byte sits
  // at offset 13, just after the 13 characters of "Weiche Kurve ".
  const Case cases[] = {
      {"presets add ../escape " + Quote(acv), 2, "must not contain"},
      {"presets add '   ' " + Quote(acv), 2, "more than blanks"},
      {"presets delete ../Silbrix/x", 2, "must not contain"},
      {"presets add Bad " + Quote(files.File("bad.acv")), 1, "bad.acv: unsupported file format"},
      {"presets add Missing " + Quote(files.File("missing.acv")), 1, "missing.acv"},
      {"presets", 2, "list"},
      {"presets rename a b", 2, "unknown presets action"},
      {"presets add OnlyName", 2, ""},
      {"presets add " + Quote("Weiche Kurve \xFC") + " " + Quote(acv), 2, "not valid UTF-8 text (byte 0xFC at offset 13)"},
      {"curve a.png b.png --preset " + Quote("Kurve \xFC"), 2, "not valid UTF-8"},
  };
  // SCOPED_TRACE prints the arguments of whichever case fails.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    const auto r = Cli(data, k.args);
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
  }
  // The ../ name must not have produced a file one level above the presets folder, and none of the
  // cases may have added a preset.
  EXPECT_FALSE(test::Exists(data.File("escape.acv")));
  EXPECT_EQ(Cli(data, "presets list").out, "");
}

// The names are a German photographer's own words.
TEST(PresetsCli, UmlautsInAnyCase) {
  // All names are quoted on the command line because some contain blanks and non-ASCII letters.
  test::TempDir data, files;
  const std::string acv = WriteCurve(files, "soft.acv");
  const std::string de = "LC_ALL=de_DE.UTF-8 ";
  // "WEICHE KURVE Ü" differs from "Weiche Kurve ü" only in case, so case folding must cover
  // umlauts and the fourth add replaces the third.
  for (const char* name : {"Zart", "Über", "Weiche Kurve ü", "WEICHE KURVE Ü"})
    ASSERT_EQ(Cli(data, "presets add " + Quote(name) + " " + Quote(acv)).status, 0) << name;
  // Built by hand instead of through Cli so that LC_ALL can be set too; the marker file from the
  // earlier runs is still in place. "Über" must sort before "Weiche", next to U rather than after
  // Z.
  EXPECT_EQ(test::Run(de + "XDG_DATA_HOME=" + Quote(data.Path()) + " " + Quote(test::Cli()) + " presets list").out,
            "Über\nWeiche Kurve ü\nZart\n");
  // A name with mixed case on both the ASCII letters and the Ü still matches the stored file.
  auto r = Cli(data, "presets delete " + Quote("weiche kurve Ü"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(test::Exists(data.File("Silbrix/Weiche Kurve ü.acv")));
  // in.png does not exist, so the run fails anyway; the check only shows that "über" was found as
  // a preset before the image was read.
  r = Cli(data, "curve in.png out.png --preset " + Quote("über"));
  EXPECT_EQ(r.err.find("no curve preset"), std::string::npos) << r.err;
}

// in.png is never created, so every expected message proves the check ran before any attempt to
// read the image.
TEST(CurveCli, UsageAndCurveErrorsComeBeforeTheImage) {
  test::TempDir data, files;
  test::WriteFile(files.File("bad.acv"), std::string("\0\4\0\5\0\1\0\0\0\0", 10));
  // Paths are quoted once here and reused in each case.
  const std::string in = Quote(files.File("in.png")), out = Quote(files.File("out.png"));
  struct Case {
    std::string args;
    int status;
    const char* err;
  };
  // The third case omits the output file and expects only exit 2, with no message text checked.
  const Case cases[] = {
      {"curve " + in + " " + out, 2, "--acv FILE or --preset NAME"},
      {"curve " + in + " " + out + " --acv a.acv --preset b", 2, "not both"},
      {"curve " + in + " --acv a.acv", 2, ""},
      {"curve " + in + " " + out + " --acv " + Quote(files.File("bad.acv")), 1, "master curve has 1 points"},
      {"curve " + in + " " + out + " --preset Nothing", 1, "no curve preset \"Nothing\""},
      {"curve " + in + " " + out + " --preset ../../etc/x", 2, "must not contain"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    const auto r = Cli(data, k.args);
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
  }
}

// Whether this build reads and writes image files yet.
bool ImageFilesBuilt(const std::string& probe) {
  // Saving a tiny 2x2 image to the probe path shows whether this build can write image files.
  try {
    TPlainImageHost host;
    test::Fill24(host.Bitmap(), 2, 2, [](int, int) { return test::RGB{1, 2, 3}; });
    TImageEnIO io(&host);
    io.SaveToFile(probe);
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

TEST(CurveCli, AppliesACurveFileOrAPreset) {
  test::TempDir data, files;
  // Skipped, not failed, when image files cannot be written.
  if (!ImageFilesBuilt(files.File("probe.png"))) GTEST_SKIP() << "image files are not built yet";
  const std::string acv = WriteCurve(files, "warm.acv");
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 64, 48);
  TImageEnIO io(&host);
  io.SaveToFile(files.File("in.png"));
  // The expected result applies the same curve file to an in-memory copy of the image saved as
  // in.png.
  TIEColorCurve curve;
  curve.LoadCurveFromFile(acv);
  TIEBitmap expected;
  expected.Assign(*host.CurrentBitmap());
  curve.ApplyCurve(expected);

  ASSERT_EQ(Cli(data, "presets add Warm " + Quote(acv)).status, 0);
  // Both ways of naming the curve must give the same pixels: the file directly and the preset made
  // from it.
  for (const std::string& how : {"--acv " + Quote(acv), std::string("--preset warm")}) {
    SCOPED_TRACE(how);
    // --overwrite is needed because the second pass writes over the out.png left by the first.
    const auto r = Cli(data, "curve " + Quote(files.File("in.png")) + " " + Quote(files.File("out.png")) + " --overwrite " + how);
    ASSERT_EQ(r.status, 0) << r.err;
    TPlainImageHost result;
    TImageEnIO reader(&result);
    ASSERT_TRUE(reader.LoadFromFileAuto(files.File("out.png")));
    // PNG is lossless, so the program's output must match the in-memory result pixel for pixel.
    EXPECT_TRUE(test::SamePixels(*result.CurrentBitmap(), expected));
  }
}

}  // namespace
}  // namespace silbrix
