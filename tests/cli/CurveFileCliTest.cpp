/*
 * Checks the "curve-file make" command, which writes a curve file from typed points, and how
 * starter presets behave. Generated files are read back with TIEColorCurve and compared byte for
 * byte with files made in-process. The shipped starter presets are checked against their point
 * list. The last test checks how starter presets mix with a user's own in "presets list". Each run
 * is a child process whose status, output and files are inspected.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "curve/TIEColorCurve.h"

namespace silbrix {
namespace {

namespace fs = std::filesystem;
using test::Cli;
using test::Quote;

// Collects a channel's points in order through the point count and index accessors, so whole
// channels compare with one EXPECT_EQ.
std::vector<TPoint> Points(const TIEColorCurve& c, int channel) {
  const auto ch = static_cast<TIECurveChannel>(channel);
  std::vector<TPoint> p;
  // The channel argument is the int loop index cast to TIECurveChannel, matching the master, red,
  // green, blue order of Case::points.
  for (int i = 0; i < c.GetCurvePointCount(ch); ++i) p.push_back(c.GetCurvePoint(ch, i));
  return p;
}

// A file made from typed points reads back with those points, and has the
// bytes of the same curve made by editing the model point by point.
TEST(CurveFileCli, MakeRoundTripsAndEqualsTheModel) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string args;
    std::vector<std::vector<TPoint>> points;  // master, red, green, blue
  };
  // Any channel the command line leaves out must read back as this two-point straight line.
  const std::vector<TPoint> straight{{0, 0}, {255, 255}};
  const Case cases[] = {
      {"master only", "--points \"0,0 64,40 192,220 255,255\"",
       {{{0, 0}, {64, 40}, {192, 220}, {255, 255}}, straight, straight, straight}},
      {"channels", "--points \"0,10 255,245\" --red \"0,0 128,160 255,255\" --blue \"0,0 100,80 255,255\"",
       {{{0, 10}, {255, 245}}, {{0, 0}, {128, 160}, {255, 255}}, straight, {{0, 0}, {100, 80}, {255, 255}}}},
      {"green alone", "--green \"0,0 30,60 255,255\"", {straight, straight, {{0, 0}, {30, 60}, {255, 255}}, straight}},
  };
  // Each case writes its own file, named after the case, and a matching "-model" file to compare
  // against.
  for (const Case& c : cases) {
    const std::string file = dir.File(std::string(c.name) + ".acv");
    const auto r = test::Run(Cli() + " curve-file make " + Quote(file) + " " + c.args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    TIEColorCurve read;
    read.LoadCurveFromFile(file);
    TIEColorCurve model;
    model.ErrorAction = ieeaSilent;
    // Reads and builds all channels in one pass, indexing Case::points by the channel number.
    for (int ch = 0; ch < kCurveChannelCount; ++ch) {
      EXPECT_EQ(Points(read, ch), c.points[static_cast<std::size_t>(ch)]) << c.name << " channel " << ch;
      // The model's curves start as the straight line from 0,0 to 255,255;
      // moving the end points and adding the inner ones gives the curve.
      model.SetChannel(static_cast<TIECurveChannel>(ch));
      for (const TPoint& p : c.points[static_cast<std::size_t>(ch)]) model.AddCurvePoint(p);
    }
    const std::string fromModel = dir.File(std::string(c.name) + "-model.acv");
    model.SaveCurveToFile(fromModel);
    // Equal bytes show that the command writes exactly what the library's own save produces for
    // the same points.
    EXPECT_EQ(test::ReadFile(file), test::ReadFile(fromModel)) << c.name;
  }
}

// Each wrong command line must exit with the expected status and name its mistake; usage errors
// give 2 and file problems give 1.
TEST(CurveFileCli, MistakesAreNamed) {
  test::TempDir dir;
  // The .acv files here are fixed byte strings the curve reader is expected to reject.
  test::WriteFile(dir.File("v1.acv"), std::string("\0\1\0\5", 4));
  test::WriteFile(dir.File("short.acv"), std::string("\0\4\0\5\0\3\0\0", 8));
  test::WriteFile(dir.File("exists.acv"), "keep");
  // A 2x2 binary PPM: 2·2 pixels × 3 bytes makes the 12 data bytes.
  test::WriteFile(dir.File("in.ppm"), "P6\n2 2\n255\n" + std::string(12, '\x40'));
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  // Point rules covered, in order: at least two points, levels within range, X strictly
  // increasing, and a comma between X and Y.
  const Case cases[] = {
      {"curve-file make " + Quote(dir.File("a.acv")) + " --points \"0,0\"", 2, "2 to 32 points"},
      {"curve-file make " + Quote(dir.File("a.acv")) + " --points \"0,0 300,255\"", 2, "'300,255' is no pair of levels"},
      {"curve-file make " + Quote(dir.File("a.acv")) + " --points \"0,0 64,40 64,50 255,255\"", 2, "X 64 does not increase"},
      {"curve-file make " + Quote(dir.File("a.acv")) + " --points \"0;0 255,255\"", 2, "'0;0' is no X,Y pair"},
      {"curve-file make " + Quote(dir.File("a.acv")), 2, "give the curve with --points"},
      {"curve-file " + Quote(dir.File("a.acv")) + " --points \"0,0 255,255\"", 2, "say make"},
      {"curve-file make " + Quote(dir.File("exists.acv")) + " --points \"0,0 255,255\"", 1, "--overwrite"},
      {"curve " + Quote(dir.File("in.ppm")) + " " + Quote(dir.File("o.ppm")) + " --acv " + Quote(dir.File("v1.acv")), 1,
       dir.File("v1.acv") + ": unsupported file format"},
      {"curve " + Quote(dir.File("in.ppm")) + " " + Quote(dir.File("o.ppm")) + " --acv " + Quote(dir.File("short.acv")), 1,
       "damaged curve file " + dir.File("short.acv") + ": "},
      {"presets add x " + Quote(dir.File("v1.acv")), 1, dir.File("v1.acv") + ": unsupported file format"},
  };
  for (const Case& c : cases) {
    // XDG_DATA_HOME points inside the temp folder so that "presets add" never touches the real
    // data folder.
    const auto r = test::Run("XDG_DATA_HOME=" + Quote(dir.File("data")) + " " + Cli() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
  // Without --overwrite the existing file must keep its content.
  EXPECT_EQ(test::ReadFile(dir.File("exists.acv")), "keep");
  // Every "make" case that names a.acv fails, so none of them may leave a partial file behind.
  EXPECT_FALSE(test::Exists(dir.File("a.acv")));
}

// The shipped starter presets are exactly what `curve-file make` writes
// from their listed points.
TEST(StarterPresetsCli, ShippedFilesMatchTheirPoints) {
  test::TempDir dir;
  const std::string folder = std::string(SILBRIX_SOURCE_DIR) + "/curve/presets";
  std::ifstream list(folder + "/starter-presets.txt");
  ASSERT_TRUE(list) << folder;
  int count = 0;
  // Each line other than blank or '#' lines has the form "NAME: POINTS"; the name comes before the
  // first ": " and the points after it.
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string name = line.substr(0, colon), points = line.substr(colon + 2);
    const std::string made = dir.File(name + ".acv");
    const auto r = test::Run(Cli() + " curve-file make " + Quote(made) + " --points " + Quote(points));
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    // On a mismatch the message names the script that rebuilds the shipped files.
    EXPECT_EQ(test::ReadFile(folder + "/" + name + ".acv"), test::ReadFile(made))
        << name << ": run scripts/make-starter-presets.sh";
    ++count;
  }
  // The list must hold five presets, and the folder exactly as many .acv files, so no shipped file
  // is missing from the list.
  EXPECT_EQ(count, 5);
  int files = 0;
  for (const auto& e : fs::directory_iterator(folder)) files += e.path().extension() == ".acv";
  EXPECT_EQ(files, count);
}

// The starter presets appear in `presets list` once, beside the user's own;
// a user's preset of the same name in another letter case is kept, and a
// starter preset the user deleted stays deleted.
TEST(StarterPresetsCli, ListedOnceNeverOverwritingTheUsers) {
  // A fresh data folder with no marker file, so the starter presets are offered for the first
  // time.
  test::TempDir dir;
  const std::string env = "XDG_DATA_HOME=" + Quote(dir.File("data")) + " ";
  const std::string presets = dir.File("data/Silbrix");
  fs::create_directories(presets);
  // The content is not a valid curve: the starter presets must neither replace nor rewrite this
  // file.
  test::WriteFile(presets + "/matt.acv", "user's own");  // not even a valid curve: it must be left alone
  auto r = test::Run(env + Cli() + " presets list");
  ASSERT_EQ(r.status, 0) << r.err;
  // Five names appear: four starter presets and the user's matt. The user's file stands for the
  // starter preset whose name differs from it only in case, and no Matt.acv is written beside it.
  EXPECT_EQ(r.out, "High-Key\nLow-Key\nmatt\nS-Kurve-sanft\nS-Kurve-stark\n");
  EXPECT_EQ(test::ReadFile(presets + "/matt.acv"), "user's own");
  EXPECT_FALSE(test::Exists(presets + "/Matt.acv"));

  r = test::Run(env + Cli() + " presets delete low-key");
  ASSERT_EQ(r.status, 0) << r.err;
  // The listing is run twice to show that a deleted starter preset is not offered again on a later
  // run.
  for (int run = 0; run < 2; ++run) {
    r = test::Run(env + Cli() + " presets list");
    EXPECT_EQ(r.out, "High-Key\nmatt\nS-Kurve-sanft\nS-Kurve-stark\n") << "run " << run;
  }
  // A starter preset applies like any other.
  test::WriteFile(dir.File("in.ppm"), "P6\n2 2\n255\n" + std::string(12, '\x40'));
  // The preset is named in lower case, unlike its listed spelling.
  r = test::Run(env + Cli() + " curve " + Quote(dir.File("in.ppm")) + " " + Quote(dir.File("out.ppm")) +
                " --preset s-kurve-stark");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace silbrix
