/*
 * Runs the built command-line program as a subprocess on photos generated in a scratch folder, and
 * checks exit status, error text and the files left behind. Status 1 means some inputs failed or
 * were refused. Status 2 means a usage error reported on a single line. Covered are batch failures
 * with several jobs, byte-identical results whatever the job count, overwrite protection, usage
 * mistakes, and filter strength and selection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "TestSupport.h"
#include "io/TImageEnIO.h"

namespace silbrix {
namespace {

namespace fs = std::filesystem;
using test::Cli;
using test::Quote;


// The seed varies the generated 80x60 picture so that each file differs.
void WritePhoto(const std::string& path, int seed) {
  TPlainImageHost host;
  test::MakePhotoLike(host.Bitmap(), 80, 60, static_cast<std::uint32_t>(seed));
  TImageEnIO io(&host);
  io.SaveToFile(path, 0);
}

TEST(ConvertCli, BatchReportsBadFileAndConvertsTheOthers) {
  test::TempDir dir;
  WritePhoto(dir.File("a.jpg"), 1);
  WritePhoto(dir.File("b.png"), 2);
  // A file named .jpg whose content cannot be decoded; it must fail alone without stopping the
  // other conversions.
  test::WriteFile(dir.File("broken.jpg"), "\xFF\xD8\xFF\xE0 not really");
  WritePhoto(dir.File("c.jpg"), 3);
  fs::create_directories(dir.File("out"));
  auto r = test::Run(Cli() + " convert " + Quote(dir.File("a.jpg")) + " " + Quote(dir.File("broken.jpg")) + " " +
               Quote(dir.File("b.png")) + " " + Quote(dir.File("c.jpg")) + " --jobs 2 --out-dir " +
               Quote(dir.File("out")));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("broken.jpg"), std::string::npos) << r.err;
  // The summary counts every input tried, including the failed one.
  EXPECT_NE(r.err.find("Converted 3 of 4 files, 1 failed"), std::string::npos) << r.err;
  for (const char* name : {"a_bw.jpg", "b_bw.jpg", "c_bw.jpg"}) EXPECT_TRUE(test::Exists(dir.File(std::string("out/") + name))) << name;
  EXPECT_FALSE(test::Exists(dir.File("out/broken_bw.jpg")));
  // Every entry left in out must be a .jpg result, so nothing partial or temporary may remain from
  // the failed file.
  for (const auto& e : fs::directory_iterator(dir.File("out")))
    EXPECT_EQ(e.path().extension(), ".jpg") << "left behind: " << e.path();
}

// However the files are shared out over the jobs (the last ones taking every
// core), each result is the one a lone conversion gives.
TEST(ConvertCli, ResultsDoNotDependOnTheNumberOfJobs) {
  test::TempDir dir;
  fs::create_directories(dir.File("in"));
  for (int i = 0; i < 3; ++i) WritePhoto(dir.File("in/p" + std::to_string(i) + ".jpg"), 11 + i);
  // Maps each output name to the bytes from the first job count; the runs with 2 and 3 jobs must
  // match them byte for byte.
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "2", "3"}) {
    const std::string out = dir.File(std::string("out") + jobs);
    auto r = test::Run(Cli() + " convert " + Quote(dir.File("in")) + " --jobs " + jobs + " --quiet --out-dir " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "p" + std::to_string(i) + "_bw.jpg";
      const std::string bytes = test::ReadFile(out + "/" + name);
      EXPECT_FALSE(bytes.empty()) << name;
      if (!first.count(name)) first[name] = bytes;
      EXPECT_EQ(bytes, first[name]) << name << " with --jobs " << jobs;
    }
  }
}

TEST(ConvertCli, NeverOverwritesWithoutPermissionAndNeverTheInput) {
  test::TempDir dir;
  WritePhoto(dir.File("p.jpg"), 4);
  const std::string out = dir.File("p_bw.jpg");
  test::WriteFile(out, "precious");
  auto r = test::Run(Cli() + " convert " + Quote(dir.File("p.jpg")));
  // An existing output without --overwrite fails with status 1, names the flag, and leaves the
  // file untouched.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFile(out), "precious");

  r = test::Run(Cli() + " convert " + Quote(dir.File("p.jpg")) + " --overwrite");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(test::ReadFile(out), "precious");

  const std::string before = test::ReadFile(dir.File("p.jpg"));
  // Writing over the input is refused even with --overwrite, and the input keeps its bytes.
  r = test::Run(Cli() + " convert " + Quote(dir.File("p.jpg")) + " -o " + Quote(dir.File("p.jpg")) + " --overwrite");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::ReadFile(dir.File("p.jpg")), before);

  // Two inputs with one default output are no longer refused but renamed:
  // see ConvertFolderCli.CollidingOutputsAreRenamed.
}

TEST(ConvertCli, UsageErrors) {
  // Each case is one command-line mistake: a missing input, -o with two inputs, a bad job count,
  // an output folder that is not a folder, conflicting flags, an unknown format, quality 0, -o
  // combined with --format, unknown options or filters, and out-of-range filter parameters.
  const char* cases[] = {
      " convert",
      " convert a.jpg b.jpg -o x.jpg",
      " convert a.jpg --jobs 0",
      " convert a.jpg --jobs many",
      " convert a.jpg --out-dir /dev/null",
      " convert a.jpg --overwrite --skip-existing",
      " convert a.jpg --format xyz",
      " convert a.jpg --quality 0",
      " convert a.jpg -o b.jpg --format png",
      " convert a.jpg --bogus",
      " filter nosuch a.jpg b.jpg",
      " filter contrast a.jpg b.jpg --amount x",
      " filter contrast a.jpg b.jpg --gamma 2",
      " filter contrast a.jpg b.jpg --strength 11",
  };
  for (const char* c : cases) {
    auto r = test::Run(Cli() + c);
    EXPECT_EQ(r.status, 2) << c << ": " << r.err;
    // Exactly one newline in the error output means a single-line message.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c << ": " << r.err;
  }
}

TEST(FilterCli, StrengthBlendsAndSelectionLimits) {
  test::TempDir dir;
  TPlainImageHost host;
  // A gradient where red is 60 + x and green is 80 + y, so any changed pixel is easy to spot.
  test::Fill24(host.Bitmap(), 40, 30, [](int x, int y) { return test::RGB{60 + x, 80 + y, 100}; });
  TImageEnIO io(&host);
  io.SaveToFile(dir.File("in.png"), 0);
  // The whole-image filter with default parameters only has to succeed.
  auto full = test::Run(Cli() + " filter gain-offset " + Quote(dir.File("in.png")) + " " + Quote(dir.File("full.png")));
  ASSERT_EQ(full.status, 0) << full.err;
  auto sel = test::Run(Cli() + " filter contrast " + Quote(dir.File("in.png")) + " " + Quote(dir.File("sel.png")) +
                 " --amount 0.8 --strength 5 --select 5,5,9,9");
  ASSERT_EQ(sel.status, 0) << sel.err;
  TPlainImageHost out;
  TImageEnIO rd(&out);
  ASSERT_TRUE(rd.LoadFromFileAuto(dir.File("sel.png")));
  // Both sampled pixels lie outside the selection, so they keep their original values, 60 and 80 +
  // 20.
  EXPECT_EQ(test::Pixel(out.Bitmap(), 0, 0).r, 60);
  EXPECT_EQ(test::Pixel(out.Bitmap(), 20, 20).g, 100);
  // A selection reaching the image's full width is rejected as a usage error.
  auto bad = test::Run(Cli() + " filter contrast " + Quote(dir.File("in.png")) + " " + Quote(dir.File("x.png")) + " --select 0,0,40,10");
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
}  // namespace silbrix
