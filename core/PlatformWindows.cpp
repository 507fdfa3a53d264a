/*
 * Implements the platform services on Windows: UTF-8 and UTF-16 conversion, folder lookups,
 * loading code libraries, memory-mapped temporary files and saving a file by replacing it whole.
 * Paths arrive as UTF-8, are widened with Wide for each wide Win32 call, and results are narrowed
 * back with Narrow. An AtomicFile checks its target, creates a randomly named part file in the
 * target's folder and records it in a cleanup slot. Write appends to that file, Commit flushes it
 * and swaps it into place, and the destructor deletes it unless committed. The console handler
 * deletes recorded part files on interrupt only after InstallInterruptCleanup has been called.
 */
#include "core/Platform.h"

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace silbrix::platform {

namespace {

// Two passes: the first call, with no buffer, returns the number of wide characters needed, and
// the second fills a string of that size. The length is passed explicitly, so no terminator is
// counted and embedded NULs are kept. Empty input returns before either call.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Mirrors Wide: it sizes the output first, then converts into it.
std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Gives only the numeric code, with no message text.
std::string LastError() { return "system error " + std::to_string(GetLastError()); }

// Builds a new random_device on each call; the 32-bit result only names temporary files.
std::uint32_t RandomWord() {
  std::random_device rd;
  return rd();
}

// For example, "C:\a\b.txt" gives "C:\a", and "b.txt", which has no separator, gives ".".
std::string FolderOf(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? "." : path.substr(0, pos);
}

// Temporary files of unfinished saves, for the console-interrupt handler
// (see PlatformPosix.cpp for the slot protocol).
constexpr int kCleanupSlots = 64;
// Fixed static storage, so the interrupt handler reads paths without allocating. Each slot holds a
// NUL-terminated path of up to MAX_PATH characters.
wchar_t gCleanupPath[kCleanupSlots][MAX_PATH + 1];
// 0 means free, 1 means the slot is being filled, and 2 means the path is complete and may be
// deleted.
std::atomic<int> gCleanupState[kCleanupSlots];

// The compare-exchange from 0 to 1 lets only one caller claim a slot. The path is copied before
// the store of 2 publishes it, so the handler never reads a half-copied path. Returns -1 if the
// path is too long or all 64 slots are taken; that file is then not removed on interrupt.
int RegisterCleanup(const std::string& path) {
  const std::wstring w = Wide(path);
  // A path of exactly MAX_PATH characters plus its terminator still fits in MAX_PATH + 1.
  if (w.size() > MAX_PATH) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = 0;
    if (gCleanupState[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(gCleanupPath[i], w.c_str(), (w.size() + 1) * sizeof(wchar_t));
      gCleanupState[i].store(2);
      return i;
    }
  }
  return -1;
}

// Slot -1, from a failed registration, is ignored.
void UnregisterCleanup(int slot) {
  if (slot >= 0) gCleanupState[slot].store(0);
}

// Deletes only slots in state 2, so a path still being copied is left alone.
BOOL WINAPI OnConsoleInterrupt(DWORD) {
  for (int i = 0; i < kCleanupSlots; ++i)
    if (gCleanupState[i].load() == 2) DeleteFileW(gCleanupPath[i]);
  return FALSE;  // the default handler then ends the process
}

// Refusals shared by CheckTarget and the constructor; true when the target
// exists.
bool InspectTarget(const std::string& target) {
  const DWORD attr = GetFileAttributesW(Wide(target).c_str());
  // A missing or unreadable target counts as not existing, so Commit later moves rather than
  // replaces.
  if (attr == INVALID_FILE_ATTRIBUTES) return false;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) throw std::runtime_error("cannot write " + target + ": it is a folder, not an ordinary file");
  // Opened with no access rights, only to query its type and link count. The sharing flags let the
  // open succeed while other programs hold the file.
  HANDLE h = CreateFileW(Wide(target).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // A target that exists but cannot be opened passes without the device and link checks.
  if (h == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (type != FILE_TYPE_DISK) throw std::runtime_error("cannot write " + target + ": it is a device or pipe, not an ordinary file");
  if (known && info.nNumberOfLinks > 1)
    throw std::runtime_error("cannot write " + target + ": it has " + std::to_string(info.nNumberOfLinks) +
                             " hard links, which a new file in its place would split (remove the other links or "
                             "write to another name)");
  return true;
}

}  // namespace

// Falls back to "." when the call fails.
std::string TempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  std::string dir = n ? Narrow(std::wstring(buf, n)) : std::string(".");
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

std::uint64_t PhysicalMemory() {
  MEMORYSTATUSEX st{};
  // The structure size must be set before the call; a failed call yields 0.
  st.dwLength = sizeof st;
  return GlobalMemoryStatusEx(&st) ? st.ullTotalPhys : 0;
}

std::string LocalAppDataDir() {
  // The variable comes first, as XDG_DATA_HOME does on Linux: it is what a
  // portable installation or a test points elsewhere.
  if (const wchar_t* v = _wgetenv(L"LOCALAPPDATA"); v && *v) return Narrow(v);
  PWSTR path = nullptr;
  std::string out;
  // Reached only when the variable is unset or empty. The result stays empty if the folder lookup
  // fails too.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) out = Narrow(path);
  // Freed whether or not the lookup succeeded; freeing null does nothing.
  CoTaskMemFree(path);
  return out;
}

std::string ExecutableDir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the name was cut short, so the buffer doubles (260,
    // 520, 1040, ...) and the call repeats.
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  return Narrow(std::filesystem::path(name).parent_path().wstring());
}

void* LoadCodeLibrary(const std::string& path) {
  // The module's own folder is searched for its libraries, never the
  // current one.
  HMODULE library = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // The error text carries only the numeric code.
  if (!library) throw std::runtime_error(LastError());
  return reinterpret_cast<void*>(library);
}

void* CodeLibrarySymbol(void* library, const char* name) {
  // Returns null when the library has no such symbol.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool EnsureDir(const std::string& path) {
  std::error_code ec;
  // Errors are ignored here. Success is judged only by whether a folder exists afterwards, so an
  // existing folder succeeds and a file at that path fails.
  std::filesystem::create_directories(std::filesystem::path(Wide(path)), ec);
  return std::filesystem::is_directory(std::filesystem::path(Wide(path)), ec);
}

int OpenUrl(const std::string& url) {
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values above 32 mean success and map to 0; any other value is returned as the error code.
  return r > 32 ? 0 : static_cast<int>(r);
}

MappedTempFile::MappedTempFile(std::size_t size, const void* initial) : size_(size) {
  const std::string dir = TempDir();
  HANDLE h = INVALID_HANDLE_VALUE;
  // Up to 100 random names are tried. Only a name collision leads to another try; any other error
  // ends the loop.
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG-%08X.tmp", RandomWord());
    path_ = dir + "\\" + name;
    // CREATE_NEW never opens an existing name; no sharing, deleted on close.
    h = CreateFileW(Wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create temporary file in " + dir + ": " + LastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  // Mapping an empty file with size 0 fails, so a size of 0 maps 1 byte.
  const std::uint64_t mapSize = size_ ? size_ : 1;
  // The 64-bit size is split into high and low words: 5 GiB (0x140000000) becomes high 1, low
  // 0x40000000.
  HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READWRITE, static_cast<DWORD>(mapSize >> 32),
                                static_cast<DWORD>(mapSize & 0xFFFFFFFFu), nullptr);
  if (!m) {
    CloseHandle(h);
    throw std::runtime_error("cannot map temporary file " + path_ + ": " + LastError());
  }
  mapping_ = reinterpret_cast<std::intptr_t>(m);
  data_ = static_cast<std::uint8_t*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!data_) {
    CloseHandle(m);
    CloseHandle(h);
    throw std::runtime_error("cannot map temporary file " + path_ + ": " + LastError());
  }
  // initial must hold size_ bytes; with size 0 nothing is copied.
  if (initial) std::memcpy(data_, initial, size_);
}

MappedTempFile::~MappedTempFile() {
  // Released in reverse order of creation. Closing the file handle deletes the file because of the
  // delete-on-close flag.
  if (data_) UnmapViewOfFile(data_);
  if (mapping_) CloseHandle(reinterpret_cast<HANDLE>(mapping_));
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Applies the constructor's refusals without creating anything; whether the target exists is
// discarded.
void AtomicFile::CheckTarget(const std::string& target) { InspectTarget(target); }

// Character devices (NUL, CON) are refused here like every other non-file:
// the console names are no files a user saves to.
AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  named_ = target_;
  exists_ = InspectTarget(target_);
  // The part file is created next to the target, so the final move or replace stays on the same
  // volume.
  const std::string dir = FolderOf(target_);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    char name[40];
    // The leading backslash joins the name to the folder: "C:\docs\a.txt" gets a part file such as
    // "C:\docs\.silbrix-0123ABCD.part".
    std::snprintf(name, sizeof name, "\\.silbrix-%08X.part", RandomWord());
    temp_ = dir + name;
    h = CreateFileW(Wide(temp_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + target_ + ": " + LastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  // May be -1, in which case an interrupt leaves this part file behind.
  slot_ = RegisterCleanup(temp_);
}

AtomicFile::~AtomicFile() {
  // Closed before deleting, because the file was opened without delete sharing and the deletion
  // would otherwise fail.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  if (!committed_) DeleteFileW(Wide(temp_).c_str());
  UnregisterCleanup(slot_);
}

void AtomicFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count, so each call writes at most 1 GiB. The loop also resumes
    // after partial writes.
    const DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    DWORD written = 0;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, chunk, &written, nullptr) || written == 0)
      throw std::runtime_error("cannot write " + target_ + ": " + LastError());
    p += written;
    size -= written;
  }
}

void AtomicFile::Commit() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Flushed before the swap, so the target never names a file whose data is not yet on disk.
  if (!FlushFileBuffers(h)) throw std::runtime_error("cannot write " + target_ + ": " + LastError());
  CloseHandle(h);
  // Marked closed so the destructor does not close the handle a second time.
  handle_ = -1;
  // ReplaceFile gives the new file the old one's attributes and security,
  // as the POSIX side keeps mode and owner.
  const bool replaced =
      exists_ ? ReplaceFileW(Wide(target_).c_str(), Wide(temp_).c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                             nullptr, nullptr) != 0
              : MoveFileExW(Wide(temp_).c_str(), Wide(target_).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  // committed_ stays false, so the destructor still removes the part file.
  if (!replaced) throw std::runtime_error("cannot replace " + target_ + ": " + LastError());
  committed_ = true;
}

// An empty result means no refusal, including for missing paths and files that cannot be opened.
// Unlike InspectTarget, it checks no link count.
std::string NotAnOrdinaryFile(const std::string& path) {
  const DWORD attr = GetFileAttributesW(Wide(path).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return {};
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder, not an ordinary file";
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK ? std::string() : std::string("it is a device or pipe, not an ordinary file");
}

bool IsOrdinaryFile(const std::string& path) {
  const DWORD attr = GetFileAttributesW(Wide(path).c_str());
  // An existing file that cannot be opened still counts as ordinary.
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY) && NotAnOrdinaryFile(path).empty();
}

void InstallInterruptCleanup() { SetConsoleCtrlHandler(&OnConsoleInterrupt, TRUE); }

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // The error-code overload turns failures, such as a missing path, into false.
  return std::filesystem::equivalent(std::filesystem::path(Wide(a)), std::filesystem::path(Wide(b)), ec);
}

std::string HostName() {
  wchar_t buf[256];
  DWORD n = 256;
  // n enters as the buffer size and returns as the name's length.
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "localhost";
  return Narrow(std::wstring(buf, n));
}

std::vector<std::uint8_t> RunConfined(const std::function<std::vector<std::uint8_t>()>& work, int, std::uint64_t) {
  // A job object would give the same limits; until then the work runs here.
  return work();
}

}  // namespace silbrix::platform

#endif
