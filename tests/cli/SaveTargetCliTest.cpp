// What a save does to the name it writes to: devices, pipes, folders, links,
// existing files and their modes; and what an interrupted save leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "core/ImageHost.h"
#include "io/TImageEnIO.h"

extern char** environ;

namespace silbrix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::Cli;
using test::Quote;

class SaveTarget : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string in;
  void SetUp() override {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 40, 30);
    TImageEnIO io(&host);
    in = dir.File("in.png");
    io.SaveToFile(in);
  }
  test::RunResult Bw(const std::string& out, const std::string& extra = "") {
    return test::Run(Cli() + " bw " + Quote(in) + " " + Quote(out) + " " + extra);
  }
};

TEST_F(SaveTarget, NonFilesAreRefusedAndCharacterDevicesWrittenInto) {
  // Device nodes need root; the scratch folder holds its own, never /dev's.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod(dir.File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(::mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  ASSERT_EQ(::mkfifo(dir.File("pipe.png").c_str(), 0644), 0);
  fs::create_directory(dir.File("folder.png"));
  struct Case {
    std::string name;
    bool needsRoot;
    int status;
    std::string message;
    mode_t typeAfter;
  };
  const Case cases[] = {
      {"full", true, 1, "No space left on device", S_IFCHR},
      {"null", true, 0, "", S_IFCHR},
      {"pipe.png", false, 1, "it is a named pipe, not an ordinary file", S_IFIFO},
      {"folder.png", false, 1, "it is a folder, not an ordinary file", S_IFDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    // The same with --overwrite: a device or pipe is never replaced.
    for (const std::string extra : {"", "--overwrite"}) {
      const auto r = Bw(dir.File(c.name), extra);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (!c.message.empty()) {
        EXPECT_THAT(r.err, HasSubstr(c.message));
      }
      if (c.status != 0) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
      struct stat st {};
      ASSERT_EQ(::stat(dir.File(c.name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.typeAfter);
    }
  }
  // Nothing half-written is left beside the targets or in the temporary folder.
  for (const auto& e : fs::directory_iterator(dir.Path()))
    EXPECT_EQ(e.path().filename().string().find(".silbrix-"), std::string::npos) << e.path();
}

TEST_F(SaveTarget, EveryWritingCommandRefusesAnExistingOutputWithoutOverwrite) {
  const std::string cmds[] = {
      "bw IN OUT",
      "filter contrast IN OUT",
      "resize IN OUT --width 20",
      "rotate IN OUT --left",
      "crop IN OUT 0,0,9,9",
      "convert IN -o OUT",
  };
  for (const std::string& pattern : cmds) {
    SCOPED_TRACE(pattern);
    const std::string out = dir.File("taken.png");
    test::WriteFile(out, "precious");
    std::string cmd = pattern;
    cmd.replace(cmd.find("IN"), 2, Quote(in));
    cmd.replace(cmd.find("OUT"), 3, Quote(out));
    auto r = test::Run(Cli() + " " + cmd);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("--overwrite"));
    EXPECT_EQ(test::ReadFile(out), "precious");
    r = test::Run(Cli() + " " + cmd + " --overwrite");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(test::ReadFile(out), "precious");
  }
}

TEST_F(SaveTarget, ReplacedFileKeepsModeOwnerAndLinksOrIsRefused) {
  const std::string out = dir.File("out.png");
  for (const mode_t mode : {0600, 0640, 0444, 0755}) {
    SCOPED_TRACE(mode);
    test::WriteFile(out, "old");
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    // A group the user is in, so the group can be kept without root.
    ASSERT_EQ(::chown(out.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    const auto r = Bw(out, "--overwrite");
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_NE(test::ReadFile(out), "old");
  }
  if (::geteuid() == 0) {
    // Root replaces another user's file for that user.
    test::WriteFile(out, "old");
    ASSERT_EQ(::chown(out.c_str(), 1234, 5678), 0);
    ASSERT_EQ(Bw(out, "--overwrite").status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }

  // A hard-linked target is refused, both names keep the old content.
  const std::string linked = dir.File("linked.png"), other = dir.File("other-name.png");
  test::WriteFile(linked, "shared");
  ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
  auto r = Bw(linked, "--overwrite");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("hard links"));
  EXPECT_EQ(test::ReadFile(linked), "shared");
  EXPECT_EQ(test::ReadFile(other), "shared");

  // A symbolic link stays a link; the file it names gets the picture.
  const std::string real = dir.File("real.png"), alias = dir.File("alias.png");
  test::WriteFile(real, "old");
  fs::create_symlink(real, alias);
  r = Bw(alias, "--overwrite");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(alias));
  EXPECT_NE(test::ReadFile(real), "old");
}

TEST_F(SaveTarget, PipesAsInputAreRefusedAtOnce) {
  const std::string fifo = dir.File("fifo.jpg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Without the refusal each of these would wait for a writer for ever; the
  // shell's timeout turns such a hang into a failure instead of a stuck test.
  const std::string cmds[] = {
      "info " + Quote(fifo),
      "bw " + Quote(fifo) + " " + Quote(dir.File("o.png")),
      "convert " + Quote(fifo),
      "curve " + Quote(in) + " " + Quote(dir.File("o.png")) + " --acv " + Quote(fifo),
  };
  for (const std::string& c : cmds) {
    SCOPED_TRACE(c);
    const auto r = test::Run("timeout 10 " + Cli() + " " + c);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("it is a named pipe, not an ordinary file"));
  }
}

// SIGTERM at several moments of a conversion: whenever it lands, the output
// folder holds no partial file and the temporary folder no image file.
TEST(Interrupt, TermDuringConvertLeavesNothingBehind) {
  test::TempDir dir;
  const std::string tmp = dir.File("tmp"), outDir = dir.File("out");
  fs::create_directory(tmp);
  fs::create_directory(outDir);
  {
    TPlainImageHost host;
    test::MakePhotoLike(host.Bitmap(), 1600, 1200, 3);
    TImageEnIO io(&host);
    io.SaveToFile(dir.File("a.png"));
    io.SaveToFile(dir.File("b.jpg"));
  }
  const std::string cli = Cli(), tmpEnv = "TMPDIR=" + tmp;
  int killed = 0;
  for (const int ms : {0, 10, 40, 100, 200, 400, 700, 1000, 1500}) {
    SCOPED_TRACE(ms);
    fs::remove_all(outDir);
    fs::create_directory(outDir);
    std::vector<std::string> args = {cli, "convert", dir.File("a.png"), dir.File("b.jpg"), "--out-dir", outDir, "-q"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {tmpEnv};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, cli.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      ++killed;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (const auto& e : fs::directory_iterator(outDir)) {
      const std::string name = e.path().filename().string();
      EXPECT_THAT(name, ::testing::AnyOf("a_bw.jpg", "b_bw.jpg"));
    }
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  // At least some of the signals must have landed while the work ran.
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace silbrix
