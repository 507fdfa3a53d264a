#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Platform.h"
#include "core/TIEBitmap.h"

namespace silbrix {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A temporary image file has no name once it is mapped, so a killed process
// leaves nothing in the temporary folder (Windows, which cannot unlink an
// open file, deletes it when its handle closes); the data stay usable.
TEST(MappedTempFile, HasNoNameOnceMapped) {
#ifdef _WIN32
  constexpr bool kNamedWhileOpen = true;
#else
  constexpr bool kNamedWhileOpen = false;
#endif
  for (const bool initial : {false, true}) {
    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    std::string path;
    {
      platform::MappedTempFile f(sizeof bytes, initial ? bytes : nullptr);
      path = f.Path();
      EXPECT_EQ(fs::exists(f.Path()), kNamedWhileOpen) << f.Path();
      f.Data()[4] = 9;
      EXPECT_EQ(f.Data()[0], initial ? 1 : 0);
      EXPECT_EQ(f.Data()[4], 9);
    }
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  TIEBitmap b;
  b.SetMinFileSize(0);
  b.Allocate(64, 64, ie24RGB);
  EXPECT_TRUE(b.IsInFile());
  b.Row24(63)[63] = TRGB{1, 2, 3};
  EXPECT_EQ(b.Row24(63)[63].g, 2);
}

// The folders come from the system's variables, so a portable installation
// (or a test) can point them elsewhere.
TEST(PlatformFolders, FollowTheirVariables) {
  test::TempDir dir;
  const std::string nested = dir.File("a/b");
  EXPECT_TRUE(platform::EnsureDir(nested));
  EXPECT_TRUE(platform::EnsureDir(nested));  // an existing folder is fine
  EXPECT_TRUE(fs::is_directory(nested));
  test::WriteFile(dir.File("file"), "x");
  EXPECT_FALSE(platform::EnsureDir(dir.File("file")));

  const char* const oldData = std::getenv(test::kAppDataVariable);
  const std::string savedData = oldData ? oldData : "";
  test::SetEnvVar(test::kAppDataVariable, nested);
  EXPECT_EQ(fs::path(platform::LocalAppDataDir()), fs::path(nested));
  if (oldData)
    test::SetEnvVar(test::kAppDataVariable, savedData);
  else
    test::UnsetEnvVar(test::kAppDataVariable);

  const char* const oldTemp = std::getenv(test::kTempDirVariable);
  const std::string savedTemp = oldTemp ? oldTemp : "";
  test::SetEnvVar(test::kTempDirVariable, nested);
  EXPECT_EQ(fs::path(platform::TempDir()), fs::path(nested));
  if (oldTemp)
    test::SetEnvVar(test::kTempDirVariable, savedTemp);
  else
    test::UnsetEnvVar(test::kTempDirVariable);
}

// A save replaces its target only with a complete file and leaves no
// temporary file behind, whether it is committed, abandoned or refused.
TEST(AtomicFile, ReplacesOnlyOnCommit) {
  struct Case {
    const char* name;
    bool targetExists;
    bool commit;
    const char* expected;  // the target's content afterwards, or nullptr: missing
  };
  const Case cases[] = {
      {"new file, committed", false, true, "new picture"},
      {"new file, abandoned", false, false, nullptr},
      {"existing file, committed", true, true, "new picture"},
      {"existing file, abandoned", true, false, "old picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string target = dir.File("out.jpg");
    if (c.targetExists) test::WriteFile(target, "old picture");
    {
      platform::AtomicFile f(target);
      EXPECT_NE(f.TempPath(), target);
      f.Write("new ", 4);
      f.Write("picture", 7);
      if (c.targetExists) {
        EXPECT_EQ(test::ReadFile(target), "old picture");  // untouched until Commit
      }
      if (c.commit) f.Commit();
    }
    if (c.expected) {
      EXPECT_EQ(test::ReadFile(target), c.expected);
      EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.jpg"});
    } else {
      EXPECT_TRUE(Names(dir.Path()).empty());
    }
  }
}

TEST(AtomicFile, RefusesAFolderAndNamesIt) {
  test::TempDir dir;
  const std::string folder = dir.File("pictures");
  fs::create_directory(folder);
  for (const bool construct : {false, true}) {
    try {
      if (construct)
        platform::AtomicFile f(folder);
      else
        platform::AtomicFile::CheckTarget(folder);
      ADD_FAILURE() << "a folder was accepted as a save target";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("pictures"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("folder"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pictures"});
  EXPECT_NO_THROW(platform::AtomicFile::CheckTarget(dir.File("missing.jpg")));
}

TEST(SameFile, TellsFilesApart) {
  test::TempDir dir;
  test::WriteFile(dir.File("a"), "1");
  test::WriteFile(dir.File("b"), "1");
  EXPECT_TRUE(platform::SameFile(dir.File("a"), dir.File("a")));
  EXPECT_TRUE(platform::SameFile(dir.File("a"), (fs::path(dir.Path()) / "." / "a").string()));
  EXPECT_FALSE(platform::SameFile(dir.File("a"), dir.File("b")));
  EXPECT_FALSE(platform::SameFile(dir.File("a"), dir.File("missing")));
}

}  // namespace
}  // namespace silbrix
