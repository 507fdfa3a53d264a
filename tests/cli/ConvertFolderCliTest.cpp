#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

namespace fs = std::filesystem;
using test::Cli;
using test::Quote;

void WritePhoto(const std::string& path, int seed) {
  fs::create_directories(fs::path(path).parent_path());
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 40, 30, static_cast<std::uint32_t>(seed));
  TImageEnIO io(&host);
  io.SaveToFile(path, 0);
}

// The files below `root`, as sorted relative paths.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

// A shoot: two photos at the top, one in a subfolder, one text file.
void MakeShoot(const test::TempDir& dir) {
  WritePhoto(dir.File("shoot/a.jpg"), 1);
  WritePhoto(dir.File("shoot/b.png"), 2);
  WritePhoto(dir.File("shoot/day2/c.jpg"), 3);
  test::WriteFile(dir.File("shoot/notes.txt"), "not a photo");
}

TEST(ConvertFolderCli, FoldersOutDirAndFormats) {
  struct Case {
    const char* name;
    std::string args;  // after "convert", with shoot/ and out/ relative to the scratch folder
    int status;
    std::vector<std::string> outTree;  // files under out/ afterwards
    const char* summary;
  };
  const Case cases[] = {
      {"missing out-dir is created", "shoot/a.jpg --out-dir out/new/deep", 0, {"new/deep/a_bw.jpg"}, "Converted 1 of 1 file"},
      {"folder input", "shoot --out-dir out", 0, {"a_bw.jpg", "b_bw.jpg"}, "Converted 2 of 2 files"},
      {"recursive keeps the layout", "shoot --recursive --out-dir out", 0,
       {"a_bw.jpg", "b_bw.jpg", "day2/c_bw.jpg"}, "Converted 3 of 3 files"},
      {"format png", "shoot --format png --out-dir out", 0, {"a_bw.png", "b_bw.png"}, "Converted 2 of 2 files"},
      {"format with a dot and capitals", "shoot/a.jpg --format .TIF --out-dir out", 0, {"a_bw.tif"}, "Converted 1 of 1 file"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    MakeShoot(dir);
    const auto r = test::Run("cd " + Quote(dir.Path()) + " && " + Cli() + " convert " + c.args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(Tree(dir.File("out")), c.outTree) << c.name;
    EXPECT_NE(r.err.find(c.summary), std::string::npos) << c.name << ": " << r.err;
  }
}

// Converting a folder in place and again later: the second run takes only
// the new photo, leaves the results alone as skipped, and never converts a
// result of the first run.
TEST(ConvertFolderCli, SkipExistingTopsUpAFolder) {
  test::TempDir dir;
  WritePhoto(dir.File("shoot/a.jpg"), 1);
  WritePhoto(dir.File("shoot/b.jpg"), 2);
  auto r = test::Run(Cli() + " convert " + Quote(dir.File("shoot")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string firstA = test::ReadFile(dir.File("shoot/a_bw.jpg"));
  WritePhoto(dir.File("shoot/new.jpg"), 3);
  r = test::Run(Cli() + " convert " + Quote(dir.File("shoot")) + " --skip-existing");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Converted 1 of 3 files, 2 skipped"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFile(dir.File("shoot/a_bw.jpg")), firstA);
  EXPECT_EQ(Tree(dir.File("shoot")),
            (std::vector<std::string>{"a.jpg", "a_bw.jpg", "b.jpg", "b_bw.jpg", "new.jpg", "new_bw.jpg"}));
  // Without --skip-existing the results there are failures, as before.
  r = test::Run(Cli() + " convert " + Quote(dir.File("shoot")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("3 failed"), std::string::npos) << r.err;
}

// storm.png and storm.heic in one folder: both converted, the second under
// a numbered name that the summary reports; again with --skip-existing both
// count as skipped.
TEST(ConvertFolderCli, CollidingOutputsAreRenamed) {
  test::TempDir dir;
  WritePhoto(dir.File("in/storm.png"), 1);
  WritePhoto(dir.File("in/storm.tif"), 2);
  auto r = test::Run(Cli() + " convert " + Quote(dir.File("in")) + " --out-dir " + Quote(dir.File("out")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(dir.File("out")), (std::vector<std::string>{"storm_bw-2.jpg", "storm_bw.jpg"}));
  EXPECT_NE(r.err.find("renamed: " + dir.File("in/storm.tif") + " -> " + dir.File("out/storm_bw-2.jpg") +
                       " (storm_bw.jpg is the output of " + dir.File("in/storm.png") + ")"),
            std::string::npos)
      << r.err;
  r = test::Run(Cli() + " convert " + Quote(dir.File("in")) + " --out-dir " + Quote(dir.File("out")) + " --skip-existing");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Converted 0 of 2 files, 2 skipped"), std::string::npos) << r.err;
  // In place, the results of the first run are not taken as photos.
  r = test::Run(Cli() + " convert " + Quote(dir.File("in")));
  ASSERT_EQ(r.status, 0) << r.err;
  r = test::Run(Cli() + " convert " + Quote(dir.File("in")) + " --skip-existing");
  EXPECT_NE(r.err.find("Converted 0 of 2 files, 2 skipped"), std::string::npos) << r.err;
}

TEST(ConvertFolderCli, FolderMistakes) {
  test::TempDir dir;
  test::WriteFile(dir.File("file"), "x");
  fs::create_directories(dir.File("empty"));
  WritePhoto(dir.File("shoot/a.jpg"), 1);
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"shoot --out-dir " + Quote(dir.File("file")), 2, "is not a folder"},
      {Quote(dir.File("empty")), 1, "no images found in"},
      {"shoot -o " + Quote(dir.File("x.jpg")), 2, "-o names one output file"},
  };
  for (const Case& c : cases) {
    const auto r = test::Run("cd " + Quote(dir.Path()) + " && " + Cli() + " convert " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
}  // namespace silbrix
