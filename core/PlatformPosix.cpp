#include "core/Platform.h"

#ifndef _WIN32

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>
#include <stdexcept>
#include <filesystem>

namespace silbrix::platform {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

std::uint32_t RandomWord() {
  // A fresh random device per name keeps this free of shared state; names
  // are drawn rarely (one per snapshot).
  std::random_device rd;
  return rd();
}

std::string FolderOf(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string KindText(mode_t m) {
  if (S_ISDIR(m)) return "a folder";
  if (S_ISFIFO(m)) return "a named pipe";
  if (S_ISSOCK(m)) return "a socket";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISCHR(m)) return "a device";
  return "something other";
}

// Temporary files of unfinished saves, for the interrupt handler: the
// platform layer's one piece of module state. Fixed slots, because a signal
// handler may neither allocate nor take a lock; a slot is filled (1) and
// then published (2), and the handler only reads published slots.
constexpr int kCleanupSlots = 64;
char gCleanupPath[kCleanupSlots][PATH_MAX];
std::atomic<int> gCleanupState[kCleanupSlots];

int RegisterCleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = 0;
    if (gCleanupState[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(gCleanupPath[i], path.c_str(), path.size() + 1);
      gCleanupState[i].store(2);
      return i;
    }
  }
  return -1;  // more saves at once than slots: those go unguarded
}

void UnregisterCleanup(int slot) {
  if (slot >= 0) gCleanupState[slot].store(0);
}

extern "C" void OnInterrupt(int sig) {
  const int savedErrno = errno;
  for (int i = 0; i < kCleanupSlots; ++i)
    if (gCleanupState[i].load() == 2) ::unlink(gCleanupPath[i]);
  // Ending by the signal itself gives the parent the usual status (a shell
  // sees 130 for Ctrl-C, 143 for SIGTERM).
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = savedErrno;
}

mode_t Umask() {
  // Read once: umask() can only be read by setting it, which would race with
  // files created meanwhile by other threads.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

struct TargetInfo {
  bool exists = false;
  bool device = false;
  std::string real;  // the name renamed over: a link's file
  struct stat st {};
};

TargetInfo InspectTarget(const std::string& target) {
  TargetInfo t;
  t.real = target;
  // A missing target, or one whose folder cannot be searched, is left to
  // the creation of the temporary file to report.
  if (::stat(target.c_str(), &t.st) != 0) return t;
  t.exists = true;
  if (S_ISCHR(t.st.st_mode)) {
    t.device = true;
    return t;
  }
  if (!S_ISREG(t.st.st_mode))
    throw std::runtime_error("cannot write " + target + ": it is " + KindText(t.st.st_mode) + ", not an ordinary file");
  if (t.st.st_nlink > 1)
    throw std::runtime_error("cannot write " + target + ": it has " + std::to_string(t.st.st_nlink) +
                             " hard links, which a new file in its place would split (remove the other links or "
                             "write to another name)");
  struct stat lst {};
  if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      t.real = real;
      std::free(real);
    }
  }
  return t;
}

void WriteAll(int fd, const std::uint8_t* p, std::size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + name + ": " + (n < 0 ? ErrnoText() : std::string("disk full")));
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::uint64_t PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

std::string LocalAppDataDir() {
  const char* x = std::getenv("XDG_DATA_HOME");
  if (x && *x == '/') return x;
  const char* h = std::getenv("HOME");
  if (!h || !*h) return {};
  return std::string(h) + "/.local/share";
}

std::string ExecutableDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

void* LoadCodeLibrary(const std::string& path) {
  // Everything resolved now: a module that does not fit this program fails
  // here with the missing name, not half way through reading a file.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    throw std::runtime_error(why ? why : "cannot load " + path);
  }
  return library;
}

void* CodeLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

bool EnsureDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

int OpenUrl(const std::string& url) {
  // The address goes to the opener as one argument vector entry, never
  // through a shell, so nothing in it can become a command.
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return 0;
}

MappedTempFile::MappedTempFile(std::size_t size, const void* initial) : size_(size) {
  const std::string dir = TempDir();
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG-%08X.tmp", RandomWord());
    path_ = dir + "/" + name;
    fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error("cannot create temporary file in " + dir + ": " + ErrnoText());
  // The open descriptor keeps the data; without a name nothing is left
  // behind however the process ends.
  ::unlink(path_.c_str());
  handle_ = fd;
  const std::size_t mapSize = size_ ? size_ : 1;
  if (::ftruncate(fd, static_cast<off_t>(mapSize)) != 0) {
    std::string err = ErrnoText();
    ::close(fd);
    throw std::runtime_error("cannot size temporary file " + path_ + ": " + err);
  }
  // Initial content goes in with plain writes, which cost far less than
  // faulting in every page of the mapping and copying into it.
  for (std::size_t done = 0; initial && done < size_;) {
    const ssize_t n = ::write(fd, static_cast<const std::uint8_t*>(initial) + done, size_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string err = n < 0 ? ErrnoText() : std::string("disk full");
      ::close(fd);
      throw std::runtime_error("cannot write temporary file " + path_ + ": " + err);
    }
    done += static_cast<std::size_t>(n);
  }
  void* p = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    std::string err = ErrnoText();
    ::close(fd);
    throw std::runtime_error("cannot map temporary file " + path_ + ": " + err);
  }
  data_ = static_cast<std::uint8_t*>(p);
}

MappedTempFile::~MappedTempFile() {
  if (data_) ::munmap(data_, size_ ? size_ : 1);
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void AtomicFile::CheckTarget(const std::string& target) { InspectTarget(target); }

AtomicFile::AtomicFile(std::string target) : named_(std::move(target)) {
  const TargetInfo t = InspectTarget(named_);
  target_ = t.real;
  exists_ = t.exists;
  device_ = t.device;
  mode_ = t.st.st_mode;
  uid_ = t.st.st_uid;
  gid_ = t.st.st_gid;
  // Beside the target, so that the rename stays on one file system; a
  // device's folder (/dev) is no place for it.
  const std::string dir = device_ ? TempDir() : FolderOf(target_);
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "/.silbrix-%08X.part", RandomWord());
    temp_ = dir + name;
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error("cannot write " + named_ + ": " + ErrnoText());
  handle_ = fd;
  slot_ = RegisterCleanup(temp_);
}

AtomicFile::~AtomicFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  if (!committed_) ::unlink(temp_.c_str());
  UnregisterCleanup(slot_);
}

void AtomicFile::Write(const void* data, std::size_t size) {
  WriteAll(static_cast<int>(handle_), static_cast<const std::uint8_t*>(data), size, named_);
}

void AtomicFile::Commit() {
  int fd = static_cast<int>(handle_);
  if (device_) {
    handle_ = -1;
    if (::close(fd) != 0) throw std::runtime_error("cannot write " + named_ + ": " + ErrnoText());
    // Whatever wrote the temporary file (this object or a library through
    // TempPath), its bytes now go into the device in one pass.
    const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot write " + named_ + ": " + ErrnoText());
    const int out = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (out < 0 || ::fstat(out, &st) != 0 || !S_ISCHR(st.st_mode)) {
      const std::string err = out < 0 ? ErrnoText() : std::string("it is no longer a device");
      ::close(in);
      if (out >= 0) ::close(out);
      throw std::runtime_error("cannot write " + named_ + ": " + err);
    }
    try {
      std::uint8_t buf[1 << 16];
      for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot write " + named_ + ": " + ErrnoText());
        if (n == 0) break;
        WriteAll(out, buf, static_cast<std::size_t>(n), named_);
      }
    } catch (...) {
      ::close(in);
      ::close(out);
      throw;
    }
    ::close(in);
    if (::close(out) != 0) throw std::runtime_error("cannot write " + named_ + ": " + ErrnoText());
    return;  // the destructor removes the temporary file
  }
  if (exists_) {
    // The replacement takes the place of the old file in every respect the
    // user can see: owner and group where the user may give them, then the
    // mode (set-id bits only when the owner could be kept).
    bool ownerKept = ::fchown(fd, uid_, gid_) == 0;
    if (!ownerKept && ::fchown(fd, static_cast<uid_t>(-1), gid_) != 0) {
      // Not even the group could be given: the file keeps the user's own
      // group, which is no reason to fail the save.
    }
    ::fchmod(fd, static_cast<mode_t>(mode_ & (ownerKept ? 07777u : 0777u)));
  } else {
    ::fchmod(fd, 0666 & ~Umask());
  }
  if (::fsync(fd) != 0) throw std::runtime_error("cannot write " + named_ + ": " + ErrnoText());
  handle_ = -1;
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + named_ + ": " + ErrnoText());
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw std::runtime_error("cannot replace " + named_ + ": " + ErrnoText());
  committed_ = true;
  int dfd = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::string NotAnOrdinaryFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return "it is " + KindText(st.st_mode) + ", not an ordinary file";
}

bool IsOrdinaryFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void InstallInterruptCleanup() {
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    // A signal the parent chose to ignore (a background job's SIGINT) stays
    // ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = &OnInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

namespace {

// Everything the child writes: a status byte (0 result, 1 error message),
// then the bytes.
bool WriteAll(int fd, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  while (n) {
    const ssize_t k = ::write(fd, b, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::uint64_t AddressSpace() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  const int got = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return got == 1 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

std::vector<std::uint8_t> RunConfined(const std::function<std::vector<std::uint8_t>()>& work, int cpuSeconds,
                                      std::uint64_t memoryBytes) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error(std::string("cannot start the renderer: ") + std::strerror(errno));
  const std::uint64_t space = AddressSpace();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error(std::string("cannot start the renderer: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(fds[0]);
    rlimit cpu{static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds)};
    setrlimit(RLIMIT_CPU, &cpu);
    if (space && memoryBytes) {
      rlimit as{static_cast<rlim_t>(space + memoryBytes), static_cast<rlim_t>(space + memoryBytes)};
      setrlimit(RLIMIT_AS, &as);
    }
    alarm(static_cast<unsigned>(3 * cpuSeconds));
    // Renderers report damage on the standard error; the caller reports
    // the failure itself.
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
    std::uint8_t status = 0;
    std::vector<std::uint8_t> out;
    try {
      out = work();
    } catch (const std::bad_alloc&) {
      _exit(3);
    } catch (const std::exception& e) {
      status = 1;
      const std::string m = e.what();
      out.assign(m.begin(), m.end());
    } catch (...) {
      status = 1;
      const std::string m = "unknown failure";
      out.assign(m.begin(), m.end());
    }
    const bool ok = WriteAll(fds[1], &status, 1) && WriteAll(fds[1], out.data(), out.size());
    _exit(ok ? 0 : 4);
  }
  close(fds[1]);
  std::vector<std::uint8_t> got;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t k = ::read(fds[0], buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got.insert(got.end(), buf, buf + k);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU || sig == SIGALRM || sig == SIGKILL)
      throw std::runtime_error("rendering took longer than " + std::to_string(cpuSeconds) + " s and was stopped");
    // Libraries abort when an allocation fails under the memory limit.
    throw std::runtime_error("the renderer failed (signal " + std::to_string(sig) + "), damaged document or out of memory");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
    throw std::runtime_error("rendering needed more than " + std::to_string(memoryBytes >> 20) + " MB and was stopped");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty())
    throw std::runtime_error("the renderer ended without a result");
  if (got[0] == 1) throw std::runtime_error(std::string(got.begin() + 1, got.end()));
  got.erase(got.begin());
  return got;
}

}  // namespace silbrix::platform

#endif
