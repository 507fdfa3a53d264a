// The heavy codecs come as modules from the lib/silbrix/codecs folder beside
// the program's own bin folder, loaded when a file of theirs is read or written.
// A missing or broken module stops only its formats, with an error naming
// the format and the module's file; everything else, the format sniffing and
// the HEIF and JPEG XR headers among it, keeps working. The current folder never supplies
// a module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "io/Codecs.h"

namespace silbrix::test {
namespace {

namespace fs = std::filesystem;

enum class Modules { Build, Missing, Garbage, OtherFormats };

struct ModuleCase {
  const char* name;
  Modules modules;
};

class CodecModules : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(CodecModules, OnlyTheirFormatsNeedThem) {
  const ModuleCase& c = GetParam();
  TempDir dir;
  TIEBitmap src;
  MakePhotoLike(src, 40, 30, 2);
  TIOParams params;
  codec::WriteJPEG(dir.File("in.jpg"), src, params);
  codec::WriteHEIF(dir.File("in.heic"), src, params);
  codec::WriteJXR(dir.File("in.jxr"), src, params);

  // A program of its own: the copy finds its modules relative to itself.
  fs::create_directories(dir.File("bin"));
  fs::create_directories(dir.File("lib/silbrix"));
  const std::string cli = dir.File("bin/silbrix-cli");
  fs::copy_file(Cli(), cli);
  const fs::path built = fs::path(Cli()).parent_path() / ".." / "lib" / "silbrix" / "codecs";
  const std::string moduleDir = (fs::canonical(dir.Path()) / "lib" / "silbrix" / "codecs").string();
  if (c.modules == Modules::Build) {
    fs::create_directory_symlink(fs::canonical(built), moduleDir);
  } else {
    fs::create_directories(moduleDir);
    for (const char* m : {"heif", "documents"}) {
      const std::string file = moduleDir + "/codec-" + m + ".so";
      if (c.modules == Modules::Garbage) WriteFile(file, "not a library at all");
      // A module of ours, but for other formats.
      if (c.modules == Modules::OtherFormats) fs::copy_file(built / "codec-jxr.so", file);
    }
  }
  const bool usable = c.modules == Modules::Build;

  auto r = test::Run(Quote(cli) + " info " + Quote(dir.File("in.jpg")) + " " + Quote(dir.File("in.heic")) + " " +
                     Quote(dir.File("in.jxr")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("in.heic: High Efficiency Image File (format 33), 40x30"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("in.jxr: Microsoft HD Photo (format 29), 40x30"), std::string::npos) << r.out;

  r = test::Run(Quote(cli) + " bw " + Quote(dir.File("in.jpg")) + " " + Quote(dir.File("out.png")));
  EXPECT_EQ(r.status, 0) << r.err;

  struct Needs {
    const char* command;
    const char* format;
    const char* module;
  };
  for (const Needs& n : {Needs{"bw in.heic out1.png", "HEIF", "codec-heif.so"},
                         Needs{"bw in.jpg out2.pdf", "PDF", "codec-documents.so"}}) {
    SCOPED_TRACE(n.command);
    r = test::Run("cd " + Quote(dir.Path()) + " && " + Quote(cli) + " " + n.command);
    if (usable) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(std::string(n.format) + " needs the codec module " + moduleDir + "/" + n.module),
              std::string::npos)
        << r.err;
  }
}

const ModuleCase kModuleCases[] = {
    {"BuiltModules", Modules::Build},
    {"Missing", Modules::Missing},
    {"NotALibrary", Modules::Garbage},
    {"ModuleOfOtherFormats", Modules::OtherFormats},
};
INSTANTIATE_TEST_SUITE_P(ModuleFolder, CodecModules, ::testing::ValuesIn(kModuleCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Modules in the current folder's ../lib/silbrix/codecs, or anywhere but beside the
// program, are never loaded: the build's program reads HEIF with its own.
TEST(CodecModules, NeverFromTheCurrentFolder) {
  TempDir dir;
  TIEBitmap src;
  MakePhotoLike(src, 20, 10, 4);
  TIOParams params;
  codec::WriteHEIF(dir.File("in.heic"), src, params);
  std::filesystem::create_directories(dir.File("work"));
  std::filesystem::create_directories(dir.File("lib/silbrix/codecs"));
  WriteFile(dir.File("lib/silbrix/codecs/codec-heif.so"), "not a library at all");
  WriteFile(dir.File("work/codec-heif.so"), "not a library at all");
  const auto r = test::Run("cd " + Quote(dir.File("work")) + " && LD_LIBRARY_PATH=. " + Quote(Cli()) + " bw ../in.heic out.png");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("work/out.png")));
}

}  // namespace
}  // namespace silbrix::test
