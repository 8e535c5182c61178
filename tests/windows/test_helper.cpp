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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    return HoldOpen(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "error-text") == 0) {
    return PrintErrorText(argv[2]);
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
      "| stderr-terminal\n",
      stderr);
  return 1;
}
