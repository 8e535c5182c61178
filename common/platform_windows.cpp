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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "failure.h"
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

// The system's text for an error code, in the user's language as the system gives it.
std::string ErrorText(DWORD error) {
  wchar_t* message = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    text = Narrow(message, length);
  } else {
    text = "System error " + std::to_string(error);
  }
  if (message != nullptr) {
    ::LocalFree(message);
  }
  return text;
}

void CloseQuietly(HANDLE file) {
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
  }
}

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

// A new, empty file with a unique name in the target's directory, so that the final move stays
// within one volume. Gives INVALID_HANDLE_VALUE with the last error set when none can be made.
HANDLE CreateTemporaryBeside(const std::string& path, std::wstring& temporary) {
  static unsigned attempt = 0;
  const std::string directory = path.substr(0, DirectoryPartLength(path));
  for (int tries = 0; tries < 100; ++tries) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".jot-%08lX-%08X.tmp",
                  static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned>(::GetTickCount64() + attempt++));
    temporary = Widen(directory + suffix);
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
      return file;
    }
  }
  return INVALID_HANDLE_VALUE;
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

std::vector<std::string> CommandLineArguments(int, char**) {
  PrepareStandardStreams();
  // The narrow argv holds the arguments in the system's code page, which cannot carry every
  // name; the wide command line can.
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) {
    arguments.push_back(Narrow(std::wstring(wide[i])));
  }
  ::LocalFree(wide);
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
  HANDLE listing = ::FindFirstFileW(Widen(directory + "*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    names.push_back(Narrow(std::wstring(entry.cFileName)));
  } while (::FindNextFileW(listing, &entry));
  ::FindClose(listing);
  return names;
}

void ReadWholeFile(const std::string& path, ByteBuffer& buffer) {
  // Others may read the file meanwhile but not write it: the bytes loaded are one state of it.
  HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    RaiseCannotOpen(path, ErrorText(::GetLastError()));
  }
  LARGE_INTEGER fileSize;
  if (!::GetFileSizeEx(file, &fileSize)) {
    DWORD error = ::GetLastError();
    CloseQuietly(file);
    RaiseCannotOpen(path, ErrorText(error));
  }
  if (fileSize.QuadPart > kByteBufferMaxSize) {
    CloseQuietly(file);
    RaiseBufferGrowthError();
  }
  const int32_t size = static_cast<int32_t>(fileSize.QuadPart);
  int32_t loaded = 0;
  try {
    uint8_t* destination = buffer.AppendSpace(size);
    while (loaded < size) {
      DWORD got = 0;
      DWORD chunk = std::min(static_cast<DWORD>(size - loaded), kIoChunk);
      if (!::ReadFile(file, destination + loaded, chunk, &got, nullptr) || got == 0) {
        break;
      }
      loaded += static_cast<int32_t>(got);
    }
  } catch (...) {
    CloseQuietly(file);
    throw;
  }
  CloseQuietly(file);
  buffer.CommitAppend(loaded);
  if (loaded < size) {
    RaiseStreamReadError();
  }
}

void WriteFileReplacing(const std::string& path, const uint8_t* data, int32_t size) {
  const std::wstring target = Widen(path);
  if (IsDirectory(target)) {
    // What the system says when a file is to be created where a directory stands.
    RaiseCannotCreate(path, ErrorText(ERROR_ACCESS_DENIED));
  }
  std::wstring temporary;
  HANDLE file = CreateTemporaryBeside(path, temporary);
  if (file == INVALID_HANDLE_VALUE) {
    RaiseCannotCreate(path, ErrorText(::GetLastError()));
  }
  bool written = WriteAll(file, data, static_cast<size_t>(size)) && ::FlushFileBuffers(file);
  written = ::CloseHandle(file) && written;
  if (!written) {
    ::DeleteFileW(temporary.c_str());
    RaiseStreamWriteError();
  }
  // The target is replaced only by a complete file; until then it keeps its previous content.
  if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    RaiseCannotCreate(path, ErrorText(error));
  }
}

void WriteStandardError(const std::string& bytes) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != INVALID_HANDLE_VALUE && error != nullptr) {
    WriteAll(error, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace jot::platform
