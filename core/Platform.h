#pragma once
// The few calls that differ between operating systems. One implementation
// file per system (PlatformPosix.cpp, PlatformWindows.cpp); nothing else in
// the code base calls the operating system directly for these jobs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace silbrix::platform {

// The system's temporary folder, without a trailing separator.
std::string TempDir();

// Total physical memory in bytes, or 0 when it cannot be queried.
std::uint64_t PhysicalMemory();

// The user's local application-data folder ($XDG_DATA_HOME or
// ~/.local/share on Linux, %LOCALAPPDATA% on Windows); empty if unknown.
std::string LocalAppDataDir();

// The folder of the running program's file, without a trailing separator;
// empty if unknown.
std::string ExecutableDir();

// Loads a library of code by its full path (a codec module), resolving all
// of its symbols at once, and keeps it for the life of the program. Throws
// std::runtime_error with the system's reason when it cannot be loaded.
void* LoadCodeLibrary(const std::string& path);
// Address of a function the library exports, or nullptr.
void* CodeLibrarySymbol(void* library, const char* name);

// Creates a folder (and its parents) if missing; true if it exists afterwards.
bool EnsureDir(const std::string& path);

// Opens an address with the desktop's default handler. Returns 0 on success,
// otherwise the system's error code.
int OpenUrl(const std::string& url);

// A scratch file in the temporary folder named "IMG-" + 8 hex digits +
// ".tmp", created exclusively (an existing name, link included, is never
// opened), readable by the owner only and mapped into memory. Its name is
// removed as soon as it is mapped (on Windows it is deleted on close), so
// not even a killed process leaves it behind; Path() is the name it had.
class MappedTempFile {
 public:
  // Throws std::runtime_error when the file cannot be created or mapped.
  // With `initial`, the file starts with those `size` bytes.
  explicit MappedTempFile(std::size_t size, const void* initial = nullptr);
  ~MappedTempFile();
  MappedTempFile(const MappedTempFile&) = delete;
  MappedTempFile& operator=(const MappedTempFile&) = delete;

  std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::intptr_t handle_ = -1;
  std::intptr_t mapping_ = 0;
};

// Writes a file so that the target is replaced only by a complete file: data
// go to a new temporary file in the target's folder, every write is checked,
// Commit() flushes, syncs and renames it over the target. Without Commit()
// (an error, an exception, SIGINT or SIGTERM once InstallInterruptCleanup ran)
// the temporary file is removed and the target is untouched.
//
// What the target may be:
// - missing: created with the mode a new file gets under the umask;
// - an ordinary file: replaced, keeping its mode and, where the user may set
//   it, its owner and group; a symbolic link to one replaces the file it
//   points to and stays a link;
// - an ordinary file with more than one hard link: refused, because a new
//   file in its place would silently split the links, and writing into the
//   shared file in place would lose the old picture on a failed write;
// - a character device (/dev/null, a terminal): the user named it on purpose,
//   so the finished data are written straight into it and its write errors
//   are reported (/dev/full: "No space left on device");
// - anything else (a folder, a named pipe, a socket, a block device): refused,
//   since a picture written into it is never what a user wants.
class AtomicFile {
 public:
  // Throws std::runtime_error naming the target when the target is refused
  // (above) or its folder is not writable.
  explicit AtomicFile(std::string target);
  // The refusals of the constructor, without creating anything: lets a
  // command fail before its work instead of after it.
  static void CheckTarget(const std::string& target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; throws on any short or failed write (a full disk).
  void Write(const void* data, std::size_t size);
  // Path of the temporary file, for libraries that insist on opening a path
  // themselves; write nothing through Write() in that case.
  const std::string& TempPath() const { return temp_; }
  const std::string& Target() const { return target_; }
  // Flush, sync, rename over the target. Throws on failure.
  void Commit();

 private:
  std::string target_;  // the file renamed over (links resolved)
  std::string named_;   // the name the caller gave, for messages
  std::string temp_;
  std::intptr_t handle_ = -1;
  int slot_ = -1;       // interrupt-cleanup registration
  bool device_ = false;
  bool exists_ = false;
  std::uint32_t mode_ = 0, uid_ = 0, gid_ = 0;
  bool committed_ = false;
};

// Why `path` cannot be read as an input file: empty when it is an ordinary
// file or does not exist (opening it then reports that), otherwise a reason
// such as "it is a named pipe, not an ordinary file". Reading a pipe or a
// device would wait for data that never come or never end.
std::string NotAnOrdinaryFile(const std::string& path);

// True when `path` names an existing ordinary file (links followed).
bool IsOrdinaryFile(const std::string& path);

// Makes SIGINT and SIGTERM (Ctrl-C and Ctrl-Break on Windows) remove the
// temporary files of unfinished AtomicFile saves before the program ends
// with the signal's usual status. Call once at start-up.
void InstallInterruptCleanup();

// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// The machine's host name (used only as a default where a name is wanted).
std::string HostName();

// Runs `work` in a process of its own, limited to `cpuSeconds` of processor
// time (and three times that of wall-clock time) and to `memoryBytes` more
// memory than the caller has, and returns the bytes it produced. Documents
// that are rendered (PDF, SVG, metafiles) run their renderer this way, so a
// page built to take hours or gigabytes ends in an error, not a hung program.
// Throws std::runtime_error with the reason: what `work` threw, or that it
// took too long or ran out of memory. Where the system offers no such
// process (Windows, for now), `work` runs in the calling process unlimited.
std::vector<std::uint8_t> RunConfined(const std::function<std::vector<std::uint8_t>()>& work, int cpuSeconds,
                                      std::uint64_t memoryBytes);

}  // namespace silbrix::platform
