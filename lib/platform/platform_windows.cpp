// The platform layer on Windows. Every name crosses into the system as UTF-16 and comes back as
// UTF-8, so file names with any Unicode characters work whatever the system's code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "failure.h"
#include "file_names.h"
#include "file_reading.h"
#include "platform.h"

namespace jot::platform {

namespace {

// Large enough to keep the number of system calls small, small enough to stay below the limit
// of one ReadFile or WriteFile call (a DWORD count).
constexpr DWORD kIoChunk = DWORD{1} << 30;

std::wstring Widen(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int size = static_cast<int>(text.size());
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  }
  return wide;
}

std::string Narrow(const wchar_t* text, size_t size) {
  if (size == 0) {
    return std::string();
  }
  const int wideSize = static_cast<int>(size);
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text, wideSize, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(std::max(length, 0)), '\0');
  if (length > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, wideSize, narrow.data(), length, nullptr, nullptr);
  }
  return narrow;
}

std::string Narrow(const std::wstring& text) {
  return Narrow(text.data(), text.size());
}

// Memory the system allocated for the program (FormatMessage's text, the split command line),
// given back with LocalFree also when a conversion of it fails.
struct LocalMemoryFree {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalMemoryFree>;

// The system's text for an error code, in the user's language as the system gives it.
std::string ErrorText(DWORD error) {
  wchar_t* allocated = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
  const LocalMemory<wchar_t> message(allocated);
  if (length > 0 && message != nullptr) {
    return Narrow(message.get(), length);
  }
  return "System error " + std::to_string(error);
}

HANDLE Handle(const OwnedFile& file) {
  return reinterpret_cast<HANDLE>(file.Get());
}

OwnedFile Owned(HANDLE file) {
  return OwnedFile(reinterpret_cast<intptr_t>(file));
}

// A directory being listed (FindFirstFile's handle, closed by FindClose), closed when the
// listing ends, also when a failure (an allocation among them) leaves the walk half-way.
class OwnedSearch {
 public:
  explicit OwnedSearch(HANDLE search) : search_(search) {}
  ~OwnedSearch() {
    if (search_ != INVALID_HANDLE_VALUE) {
      ::FindClose(search_);
    }
  }
  OwnedSearch(const OwnedSearch&) = delete;
  OwnedSearch& operator=(const OwnedSearch&) = delete;
  bool IsOpen() const { return search_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return search_; }

 private:
  HANDLE search_;
};

// Writes every byte, retrying short writes; false with the last error set on failure.
bool WriteAll(HANDLE file, const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, kIoChunk));
    if (!::WriteFile(file, data, chunk, &written, nullptr)) {
      return false;
    }
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool IsDirectory(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- Temporary files in flight, removed when the program is interrupted ----
//
// The system runs a console control handler on a thread of its own, not in the middle of
// another thread's work, so the handler may take a lock: the names of the temporary files stand
// in a list under one, and a file is created, renamed or removed only while it is held, so the
// handler never misses one.

struct TemporaryFiles {
  std::mutex mutex;
  std::vector<std::wstring> names;
  bool interrupted = false;
};

TemporaryFiles& InFlight() {
  static TemporaryFiles* files = new TemporaryFiles;  // never destroyed: the handler may run late
  return *files;
}

void Forget(std::vector<std::wstring>& names, const std::wstring& name) {
  auto found = std::find(names.begin(), names.end(), name);
  if (found != names.end()) {
    names.erase(found);
  }
}

BOOL WINAPI RemoveTemporariesAndEnd(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      TemporaryFiles& files = InFlight();
      files.mutex.lock();  // never released: see below
      files.interrupted = true;
      for (const std::wstring& name : files.names) {
        ::DeleteFileW(name.c_str());
      }
      files.names.clear();
      // The lock stays held, so no thread makes another file; the next handler, the system's
      // own, ends the program as the event would have ended it.
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void RemoveTemporariesOnInterrupt() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(RemoveTemporariesAndEnd, TRUE); });
}

// A new, empty file with a unique name in the target's directory, so that the final move stays
// within one volume. Gives none, with the last error set, when none can be made.
OwnedFile CreateTemporaryBeside(const std::string& path, std::wstring& temporary) {
  RemoveTemporariesOnInterrupt();
  TemporaryFiles& files = InFlight();
  std::unique_lock<std::mutex> guard(files.mutex);
  if (files.interrupted) {
    guard.unlock();
    ::Sleep(INFINITE);  // the program is ending
  }
  // Threads that write files at the same time each take their own numbers.
  static std::atomic<unsigned> attempt = 0;
  const std::string directory = path.substr(0, DirectoryPartLength(path));
  for (int tries = 0; tries < 100; ++tries) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".jot-%08lX-%08X.tmp",
                  static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned>(::GetTickCount64() + attempt++));
    temporary = Widen(directory + suffix);
    OwnedFile file = Owned(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.IsOpen()) {
      files.names.push_back(temporary);
      return file;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) {
      return file;
    }
  }
  return OwnedFile();
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// The console's output code page as it was before the run; restored at exit, so the console
// that started the tool is left as the translator had it.
UINT originalOutputCodePage = 0;

void RestoreConsoleCodePage() {
  ::SetConsoleOutputCP(originalOutputCodePage);
}

// Raw bytes on both streams: no LF to CR LF conversion (the messages carry their own CR LF) and
// UTF-8 on a console, so names in any script show as written.
void PrepareStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)) || IsConsole(::GetStdHandle(STD_ERROR_HANDLE))) {
    originalOutputCodePage = ::GetConsoleOutputCP();
    if (originalOutputCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
      std::atexit(RestoreConsoleCodePage);
    }
  }
}

}  // namespace

bool OwnedFile::Close() {
  if (handle_ == kNone) {
    return true;
  }
  return ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNone))) != 0;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  PrepareStandardStreams();
  // The narrow argv holds the arguments in the system's code page, which cannot carry every
  // name; the wide command line can.
  std::vector<std::string> arguments;
  int count = 0;
  const LocalMemory<wchar_t*> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (wide == nullptr) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) {
    arguments.push_back(Narrow(std::wstring(wide.get()[i])));
  }
  return arguments;
}

std::string ProgramFileName(const char* argv0) {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) {
      std::string path = argv0 != nullptr ? argv0 : "";
      return path.substr(DirectoryPartLength(path));
    }
    if (length < module.size()) {
      module.resize(length);
      break;
    }
    module.resize(module.size() * 2);
  }
  std::string path = Narrow(module);
  return path.substr(DirectoryPartLength(path));
}

bool IsExistingNonDirectory(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

// A file time (100-nanosecond steps since 1601) as seconds since 1970.
int64_t UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  constexpr uint64_t kTicksTo1970 = 116444736000000000u;
  return ticks < kTicksTo1970 ? 0 : static_cast<int64_t>((ticks - kTicksTo1970) / 10000000u);
}

}  // namespace

int64_t ModificationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return 0;
  }
  return UnixSeconds(data.ftLastWriteTime);
}

std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = Widen(path);
  DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return path;
  }
  std::wstring full(needed, L'\0');
  DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return path;
  }
  full.resize(length);
  return Narrow(full);
}

size_t DirectoryPartLength(const std::string& path) {
  size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? 0 : separator + 1;
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  const OwnedSearch listing(::FindFirstFileW(Widen(directory + "*").c_str(), &entry));
  if (!listing.IsOpen()) {
    return names;
  }
  do {
    names.push_back(Narrow(std::wstring(entry.cFileName)));
  } while (::FindNextFileW(listing.Get(), &entry));
  return names;
}

namespace {

// Reads until the end of the input or until `room` bytes are in; false on a read error. A pipe
// whose writer has closed it ends the input as the end of a file does.
bool ReadUpTo(HANDLE file, uint8_t* destination, size_t room, size_t& got) {
  got = 0;
  while (got < room) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(room - got, kIoChunk));
    DWORD n = 0;
    if (!::ReadFile(file, destination + got, chunk, &n, nullptr)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  return true;
}

struct FileState {
  LARGE_INTEGER size{};
  FILETIME written{};
};

bool ReadState(HANDLE file, FileState& state) {
  return ::GetFileSizeEx(file, &state.size) &&
         ::GetFileTime(file, nullptr, nullptr, &state.written);
}

}  // namespace

void AppendWholeFile(const std::string& path, ByteBuffer& buffer) {
  // Others may read the file meanwhile but not write it: the bytes loaded are one state of it.
  const OwnedFile opened =
      Owned(::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!opened.IsOpen()) {
    RaiseCannotOpen(path, ErrorText(::GetLastError()));
  }
  const HANDLE file = Handle(opened);
  const auto readUpTo = [file](uint8_t* destination, size_t room, size_t& got) {
    return ReadUpTo(file, destination, room, got);
  };
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    AppendUnsizedInput(buffer, readUpTo);  // a pipe or a character device
    return;
  }
  FileState before;
  if (!ReadState(file, before)) {
    RaiseCannotOpen(path, ErrorText(::GetLastError()));
  }
  const bool whole = AppendSizedFile(buffer, before.size.QuadPart, readUpTo);
  FileState after;
  if (!whole || !ReadState(file, after) || after.size.QuadPart != before.size.QuadPart ||
      ::CompareFileTime(&after.written, &before.written) != 0) {
    throw InputChangedError(path);
  }
}

int64_t MemoryForBuffers() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) {
    return 0;
  }
  return static_cast<int64_t>(status.ullTotalPhys / 2);
}

void WriteStandardError(const std::string& bytes) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != INVALID_HANDLE_VALUE && error != nullptr) {
    WriteAll(error, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

// ---- Folders of scripts: listing a tree, creating directories, how two directories lie ----

namespace {

bool IsSlash(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The length of the part of a path that names a drive or share and cannot be created: "C:",
// "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\"; 0 for a relative path.
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') {
    return path.size() >= 3 && IsSlash(path[2]) ? 3 : 2;
  }
  if (path.size() < 2 || !IsSlash(path[0]) || !IsSlash(path[1])) {
    return path.empty() || !IsSlash(path[0]) ? 0 : 1;
  }
  size_t start = 2;
  int components = 2;  // server and share
  if (path.size() >= 4 && path[2] == L'?' && IsSlash(path[3])) {
    start = 4;
    bool unc = path.compare(4, 4, L"UNC\\") == 0;
    components = unc ? 3 : 1;
  }
  size_t end = start;
  for (int i = 0; i < components && end < path.size(); ++i) {
    while (end < path.size() && !IsSlash(path[end])) {
      ++end;
    }
    if (end < path.size()) {
      ++end;
    }
  }
  return end;
}

HANDLE OpenForIdentity(const std::wstring& path) {
  // Directories open only with backup semantics; no access right is needed to read attributes.
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IdentityOf(HANDLE file, DirectoryId& id) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file, &information)) {
    return false;
  }
  id.volume = information.dwVolumeSerialNumber;
  id.index = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return true;
}

// The path as the system resolved it for an open handle, links and junctions followed.
std::wstring FinalPath(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return std::wstring();
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// The directory above a resolved path, or an empty path at the root.
std::wstring ParentOfResolved(const std::wstring& path) {
  const size_t root = RootLength(path);
  size_t end = path.size();
  while (end > root && IsSlash(path[end - 1])) {
    --end;
  }
  while (end > root && !IsSlash(path[end - 1])) {
    --end;
  }
  return end > root || (end == root && end < path.size()) ? path.substr(0, end) : std::wstring();
}

// Splits the last name off a path: "a\b\" gives "a" and "b", "b" gives "." and "b".
std::wstring SplitLastName(std::wstring& path) {
  const size_t root = RootLength(path);
  while (path.size() > root + 1 && IsSlash(path.back())) {
    path.pop_back();
  }
  size_t start = path.size();
  while (start > root && !IsSlash(path[start - 1])) {
    --start;
  }
  std::wstring name = path.substr(start);
  path = start == 0 ? L"." : path.substr(0, start);
  return name;
}

void ListDirectory(const std::string& directory, const std::string& relative,
                   std::vector<FileInTree>& files, std::vector<std::string>& pending) {
  const std::string full = PathInDirectory(directory, relative);
  const std::string pattern =
      full.empty() || full.back() == '\\' || full.back() == '/' || full.back() == ':'
          ? full + "*"
          : full + "\\*";
  WIN32_FIND_DATAW entry;
  const OwnedSearch listing(::FindFirstFileExW(Widen(pattern).c_str(), FindExInfoBasic, &entry,
                                               FindExSearchNameMatch, nullptr, 0));
  if (!listing.IsOpen()) {
    RaiseCannotOpen(full, ErrorText(::GetLastError()));
  }
  do {
    const std::string name = Narrow(std::wstring(entry.cFileName));
    if (name == "." || name == "..") {
      continue;
    }
    // Symbolic links and junctions name other places; placeholders of cloud files and the like
    // are reparse points too, but they stand for files of their own and are listed.
    const std::string child = relative.empty() ? name : relative + '/' + name;
    const int64_t size =
        static_cast<int64_t>((uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(entry.dwReserved0)) {
      files.push_back({child, size, UnixSeconds(entry.ftLastWriteTime), EntryKind::kLink});
    } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      pending.push_back(child);
    } else {
      files.push_back({child, size, UnixSeconds(entry.ftLastWriteTime), EntryKind::kRegular});
    }
  } while (::FindNextFileW(listing.Get(), &entry));
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    RaiseCannotOpen(full, ErrorText(error));
  }
}

}  // namespace

std::vector<FileInTree> EntriesUnder(const std::string& directory) {
  std::vector<FileInTree> files;
  std::vector<std::string> pending{std::string()};  // relative paths of directories to read
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    ListDirectory(directory.empty() ? "." : directory, relative, files, pending);
  }
  std::sort(files.begin(), files.end(),
            [](const FileInTree& a, const FileInTree& b) { return a.path < b.path; });
  return files;
}

std::string PathInDirectory(const std::string& directory, const std::string& relative) {
  std::string native = relative;
  std::replace(native.begin(), native.end(), '/', '\\');
  if (native.empty() || directory.empty()) {
    return directory + native;
  }
  const char last = directory.back();
  return last == '\\' || last == '/' || last == ':' ? directory + native
                                                    : directory + '\\' + native;
}

bool IsExistingDirectory(const std::string& path) {
  return !path.empty() && IsDirectory(Widen(path));
}

std::vector<std::string> CreateDirectories(const std::string& path) {
  std::vector<std::string> created;
  const std::wstring wide = Widen(path);
  size_t end = RootLength(wide);
  while (end < wide.size()) {
    while (end < wide.size() && !IsSlash(wide[end])) {
      ++end;
    }
    const std::wstring prefix = wide.substr(0, end);
    ++end;
    if (prefix.empty() || IsSlash(prefix.back()) || IsDirectory(prefix)) {
      continue;
    }
    if (!::CreateDirectoryW(prefix.c_str(), nullptr)) {
      DWORD error = ::GetLastError();
      if (IsDirectory(prefix)) {  // made meanwhile by another thread or program
        continue;
      }
      RaiseCannotCreate(Narrow(prefix), ErrorText(error));
    }
    created.push_back(Narrow(prefix));
  }
  return created;
}

std::string FirstLinkBelow(const std::string& directory, const std::string& relative) {
  for (size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
    const std::string path = PathInDirectory(directory, relative.substr(0, end));
    WIN32_FIND_DATAW entry;
    const OwnedSearch found(::FindFirstFileExW(Widen(path).c_str(), FindExInfoBasic, &entry,
                                               FindExSearchNameMatch, nullptr, 0));
    if (!found.IsOpen()) {
      return std::string();
    }
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(entry.dwReserved0)) {
      return path;
    }
    if (end == std::string::npos) {
      return std::string();
    }
  }
}

bool RemoveEmptyDirectory(const std::string& path) {
  return ::RemoveDirectoryW(Widen(path).c_str()) != 0;
}

void RemoveFile(const std::string& path) {
  const std::wstring wide = Widen(path);
  // A link to a directory is itself a directory entry, removed as one (its target stays).
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  BOOL removed =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
          ? ::RemoveDirectoryW(wide.c_str())
          : ::DeleteFileW(wide.c_str());
  DWORD error = ::GetLastError();
  if (!removed && error != ERROR_FILE_NOT_FOUND) {
    throw FileCreateError("Cannot remove file \"" + AbsolutePath(path) + "\". " +
                          CleanSystemErrorText(ErrorText(error)));
  }
}

DirectoryLock::DirectoryLock(const std::string& directory) : fileName_(".jotpo-lock") {
  const std::string name = PathInDirectory(directory.empty() ? "." : directory, fileName_);
  // No sharing: while one program holds the file open, another cannot open it; the system
  // removes it when the holder closes it or ends.
  OwnedFile file =
      Owned(::CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.IsOpen()) {
    DWORD error = ::GetLastError();
    // Held open by another, or already marked for removal by a holder that is closing it.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      return;
    }
    RaiseCannotOpen(directory, ErrorText(error));
  }
  handle_ = std::move(file);
  held_ = true;
}

DirectoryLock::~DirectoryLock() = default;

DirectoryAncestry AncestryOf(const std::string& path) {
  // Names that do not exist yet are taken off the end until what is left exists; a file in the
  // way ends the search there too (creating below it fails later with its own message).
  std::wstring existing = path.empty() ? L"." : Widen(path);
  std::vector<std::wstring> missing;  // the names taken off, last first
  OwnedFile file = Owned(OpenForIdentity(existing));
  while (!file.IsOpen()) {
    DWORD error = ::GetLastError();
    bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                  error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME;
    if (!absent || existing == L"." || existing.size() <= RootLength(existing)) {
      RaiseCannotOpen(path, ErrorText(error));
    }
    missing.push_back(SplitLastName(existing));
    file = Owned(OpenForIdentity(existing));
  }
  std::wstring resolved = FinalPath(Handle(file));
  DWORD error = ::GetLastError();
  file.Close();
  if (resolved.empty()) {
    RaiseCannotOpen(path, ErrorText(error));
  }
  // The missing names will be created as written, so "." and ".." among them act on the names
  // before them, or on the resolved directory above.
  int created = 0;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    if (*name == L"..") {
      if (created > 0) {
        --created;
      } else {
        std::wstring parent = ParentOfResolved(resolved);
        resolved = parent.empty() ? resolved : parent;
      }
    } else if (!name->empty() && *name != L".") {
      ++created;
    }
  }
  DirectoryAncestry ancestry;
  ancestry.missingNames = created;
  for (std::wstring directory = resolved; !directory.empty();
       directory = ParentOfResolved(directory)) {
    const OwnedFile opened = Owned(OpenForIdentity(directory));
    DirectoryId id;
    const bool known = opened.IsOpen() && IdentityOf(Handle(opened), id);
    const DWORD failure = ::GetLastError();
    if (!known) {
      RaiseCannotOpen(Narrow(directory), ErrorText(failure));
    }
    ancestry.chain.push_back(id);
  }
  return ancestry;
}

bool StandardErrorIsTerminal() {
  return IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

int StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO information;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &information)) {
    return 0;
  }
  return information.srWindow.Right - information.srWindow.Left + 1;
}

namespace {

void RemoveTemporary(const std::wstring& temporary) {
  TemporaryFiles& files = InFlight();
  std::lock_guard<std::mutex> guard(files.mutex);
  ::DeleteFileW(temporary.c_str());
  Forget(files.names, temporary);
}

}  // namespace

PreparedFile PrepareFileReplacing(const std::string& path, const uint8_t* data, int32_t size) {
  const std::wstring target = Widen(path);
  if (IsDirectory(target)) {
    // What the system says when a file is to be created where a directory stands.
    RaiseCannotCreate(path, ErrorText(ERROR_ACCESS_DENIED));
  }
  std::wstring temporary;
  OwnedFile file = CreateTemporaryBeside(path, temporary);
  if (!file.IsOpen()) {
    RaiseCannotCreate(path, ErrorText(::GetLastError()));
  }
  bool written =
      WriteAll(Handle(file), data, static_cast<size_t>(size)) && ::FlushFileBuffers(Handle(file));
  DWORD error = written ? 0 : ::GetLastError();
  if (!file.Close() && written) {
    written = false;
    error = ::GetLastError();
  }
  if (!written) {
    RemoveTemporary(temporary);
    RaiseStreamWriteError(path, ErrorText(error));
  }
  return {path, Narrow(temporary), nullptr};
}

void CommitPreparedFile(const PreparedFile& file) {
  const std::wstring temporary = Widen(file.temporary);
  TemporaryFiles& files = InFlight();
  std::unique_lock<std::mutex> guard(files.mutex);
  // The target is replaced only by a complete file; until then it keeps its previous content.
  if (!::MoveFileExW(temporary.c_str(), Widen(file.target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    Forget(files.names, temporary);
    guard.unlock();
    RaiseCannotCreate(file.target, ErrorText(error));
  }
  Forget(files.names, temporary);
}

void DiscardPreparedFile(const PreparedFile& file) {
  RemoveTemporary(Widen(file.temporary));
}

namespace {

// The volume and the file index that tell one file from every other, or nothing.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& identity) {
  const OwnedFile file = Owned(
      ::CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.IsOpen() && ::GetFileInformationByHandle(Handle(file), &identity) != 0;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return FileIdentity(a, first) && FileIdentity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

const char* NativeLineEnd() {
  return "\r\n";
}

}  // namespace jot::platform
