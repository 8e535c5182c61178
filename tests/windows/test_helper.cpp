// A helper of the Windows end-to-end tests, run under the same launcher as the tools.
//
//   test_helper hold FILE        opens FILE for writing without letting others write it, prints
//                                "held" and keeps it open until its standard input ends
//   test_helper error-text CODE  prints the system's text for the error code, as UTF-8
//   test_helper list DIR         prints every regular file under DIR as the platform layer lists
//                                it: relative path, a tab, the size, one line each
//   test_helper overlap OUT IN   prints how directory OUT lies relative to IN: separate, same,
//                                inside or contains
//   test_helper mkdirs DIR       creates DIR and every missing directory above it
//   test_helper stderr-terminal  prints "terminal" or "no terminal" for standard error
//   test_helper version-info FILE  prints the version resource of the program FILE, one
//                                "Name=Value" line for each string and "Fixed=a.b.c.d" for the
//                                binary file version
//   test_helper manifest FILE    prints the settings of the program FILE's manifest as the
//                                system reads them: "activeCodePage=..." and "longPathAware=..."
//   test_helper code-page        prints the active code page (GetACP) of this program
//   test_helper junction LINK DIR  makes the directory LINK a junction to the directory DIR (an
//                                absolute path); prints the system's error code on failure
//   test_helper symlink LINK DIR makes LINK a directory symbolic link to DIR
// The platform layer's failures print their message and end with status 3.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "folder_overlap.h"
#include "platform.h"

namespace {

std::wstring Widen(const char* text) {
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  return wide;
}

int HoldOpen(const char* name) {
  HANDLE file = ::CreateFileW(Widen(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open: error %lu\n", ::GetLastError());
    return 2;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char ignored[64];
  DWORD got = 0;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, ignored, sizeof ignored, &got, nullptr) && got > 0) {
  }
  ::CloseHandle(file);
  return 0;
}

int PrintErrorText(const char* code) {
  wchar_t* message = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(std::strtoul(code, nullptr, 10)), 0,
      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0) {
    return 2;
  }
  int size = ::WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0,
                                   nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
  ::LocalFree(message);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int ListTree(const char* directory) {
  for (const jot::platform::FileInTree& file : jot::platform::RegularFilesUnder(directory)) {
    std::printf("%s\t%lld\n", file.path.c_str(), static_cast<long long>(file.size));
  }
  return 0;
}

int PrintOverlap(const char* output, const char* input) {
  const char* names[] = {"separate", "same", "inside", "contains"};
  std::printf("%s\n", names[static_cast<int>(jot::OverlapOf(output, input))]);
  return 0;
}

// Arguments as UTF-8, from the wide command line as the tools take them.
int RunPlatformCommand(const std::vector<std::string>& arguments) {
  try {
    const std::string& command = arguments[0];
    if (command == "list" && arguments.size() == 2) {
      return ListTree(arguments[1].c_str());
    }
    if (command == "overlap" && arguments.size() == 3) {
      return PrintOverlap(arguments[1].c_str(), arguments[2].c_str());
    }
    if (command == "mkdirs" && arguments.size() == 2) {
      jot::platform::CreateDirectories(arguments[1]);
      return 0;
    }
    if (command == "stderr-terminal" && arguments.size() == 1) {
      std::printf(jot::platform::StandardErrorIsTerminal() ? "terminal\n" : "no terminal\n");
      return 0;
    }
  } catch (const jot::Failure& failure) {
    std::printf("%s\n", failure.Message().c_str());
    return 3;
  }
  return -1;
}

std::string Narrow(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size > 0 ? size : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(std::strlen(narrow.c_str()));
  return narrow;
}

int PrintVersionInfo(const char* name) {
  const std::wstring file = Widen(name);
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) {
    std::fprintf(stderr, "no version resource: error %lu\n", ::GetLastError());
    return 2;
  }
  std::string data(size, '\0');
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
    std::fprintf(stderr, "cannot read the version resource: error %lu\n", ::GetLastError());
    return 2;
  }
  void* value = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf("Fixed=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
                fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                fixed->dwFileVersionLS & 0xFFFF);
  }
  for (const wchar_t* field :
       {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
        L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    if (::VerQueryValueW(data.data(), path.c_str(), &value, &length) && length > 0) {
      std::printf("%s=%s\n", Narrow(field).c_str(), Narrow(static_cast<wchar_t*>(value)).c_str());
    }
  }
  return 0;
}

int PrintManifestSettings(const char* name) {
  const std::wstring file = Widen(name);
  ACTCTXW context = {};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = file.c_str();
  context.lpResourceName = MAKEINTRESOURCEW(1);  // CREATEPROCESS_MANIFEST_RESOURCE_ID
  HANDLE handle = ::CreateActCtxW(&context);
  if (handle == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "no usable manifest: error %lu\n", ::GetLastError());
    return 2;
  }
  const struct {
    const wchar_t* schema;
    const wchar_t* setting;
  } settings[] = {
      {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware"},
  };
  for (const auto& entry : settings) {
    wchar_t value[64] = L"";
    SIZE_T written = 0;
    if (!::QueryActCtxSettingsW(0, handle, entry.schema, entry.setting, value, 64, &written)) {
      value[0] = L'\0';
    }
    std::printf("%s=%s\n", Narrow(entry.setting).c_str(), Narrow(value).c_str());
  }
  ::ReleaseActCtx(handle);
  return 0;
}

// The reparse data of a mount point (a junction): the substitute name "\??\DIR" and the print
// name DIR, each ended by a NUL, after the header.
int MakeJunction(const char* link, const char* target) {
  const std::wstring linkName = Widen(link);
  std::wstring printName = Widen(target);
  printName.resize(std::wcslen(printName.c_str()));
  const std::wstring substitute = L"\\??\\" + printName;
  if (!::CreateDirectoryW(linkName.c_str(), nullptr)) {
    std::printf("%lu\n", ::GetLastError());
    return 2;
  }
  HANDLE directory =
      ::CreateFileW(linkName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    std::printf("%lu\n", ::GetLastError());
    return 2;
  }
  const USHORT substituteBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  const USHORT printBytes = static_cast<USHORT>(printName.size() * sizeof(wchar_t));
  std::vector<BYTE> data(8 + 8 + substituteBytes + 2 + printBytes + 2, 0);
  auto put16 = [&](size_t at, USHORT value) { std::memcpy(&data[at], &value, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&data[0], &tag, 4);
  put16(4, static_cast<USHORT>(data.size() - 8));
  put16(8, 0);
  put16(10, substituteBytes);
  put16(12, static_cast<USHORT>(substituteBytes + 2));
  put16(14, printBytes);
  std::memcpy(&data[16], substitute.data(), substituteBytes);
  std::memcpy(&data[16 + substituteBytes + 2], printName.data(), printBytes);
  DWORD returned = 0;
  BOOL made = ::DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, data.data(),
                                static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
  DWORD error = ::GetLastError();
  ::CloseHandle(directory);
  if (!made) {
    ::RemoveDirectoryW(linkName.c_str());
    std::printf("%lu\n", error);
    return 2;
  }
  return 0;
}

int MakeDirectorySymlink(const char* link, const char* target) {
  if (!::CreateSymbolicLinkW(
          Widen(link).c_str(), Widen(target).c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    std::printf("%lu\n", ::GetLastError());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    return HoldOpen(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "error-text") == 0) {
    return PrintErrorText(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "version-info") == 0) {
    return PrintVersionInfo(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "manifest") == 0) {
    return PrintManifestSettings(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "junction") == 0) {
    return MakeJunction(argv[2], argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "symlink") == 0) {
    return MakeDirectorySymlink(argv[2], argv[3]);
  }
  if (argc == 2 && std::strcmp(argv[1], "code-page") == 0) {
    std::printf("%u\n", ::GetACP());
    return 0;
  }
  std::vector<std::string> arguments = jot::platform::CommandLineArguments(argc, argv);
  if (!arguments.empty()) {
    int status = RunPlatformCommand(arguments);
    if (status >= 0) {
      std::fflush(stdout);
      return status;
    }
  }
  std::fputs(
      "usage: test_helper hold FILE | error-text CODE | list DIR | overlap OUT IN | mkdirs DIR "
      "| stderr-terminal | version-info FILE | manifest FILE | code-page | junction LINK DIR | "
      "symlink LINK DIR\n",
      stderr);
  return 1;
}
