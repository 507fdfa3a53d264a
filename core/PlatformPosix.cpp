#include "core/Platform.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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
  handle_ = fd;
  const std::size_t mapSize = size_ ? size_ : 1;
  if (::ftruncate(fd, static_cast<off_t>(mapSize)) != 0) {
    std::string err = ErrnoText();
    ::close(fd);
    ::unlink(path_.c_str());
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
      ::unlink(path_.c_str());
      throw std::runtime_error("cannot write temporary file " + path_ + ": " + err);
    }
    done += static_cast<std::size_t>(n);
  }
  void* p = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    std::string err = ErrnoText();
    ::close(fd);
    ::unlink(path_.c_str());
    throw std::runtime_error("cannot map temporary file " + path_ + ": " + err);
  }
  data_ = static_cast<std::uint8_t*>(p);
}

MappedTempFile::~MappedTempFile() {
  if (data_) ::munmap(data_, size_ ? size_ : 1);
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  ::unlink(path_.c_str());
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  const std::string dir = FolderOf(target_);
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "/.silbrix-%08X.part", RandomWord());
    temp_ = dir + name;
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error("cannot write " + target_ + ": " + ErrnoText());
  handle_ = fd;
}

AtomicFile::~AtomicFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  if (!committed_) ::unlink(temp_.c_str());
}

void AtomicFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + target_ + ": " + (n < 0 ? ErrnoText() : std::string("disk full")));
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void AtomicFile::Commit() {
  int fd = static_cast<int>(handle_);
  // Keep the mode an ordinary new file would get under the user's umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  if (::fsync(fd) != 0) throw std::runtime_error("cannot write " + target_ + ": " + ErrnoText());
  if (::close(fd) != 0) {
    handle_ = -1;
    throw std::runtime_error("cannot write " + target_ + ": " + ErrnoText());
  }
  handle_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw std::runtime_error("cannot replace " + target_ + ": " + ErrnoText());
  committed_ = true;
  int dfd = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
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

}  // namespace silbrix::platform

#endif
