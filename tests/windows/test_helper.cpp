// A helper of the Windows end-to-end tests, run under the same launcher as the tools.
//
//   test_helper hold FILE        opens FILE for writing without letting others write it, prints
//                                "held" and keeps it open until its standard input ends
//   test_helper error-text CODE  prints the system's text for the error code, as UTF-8
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    return HoldOpen(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "error-text") == 0) {
    return PrintErrorText(argv[2]);
  }
  std::fputs("usage: test_helper hold FILE | error-text CODE\n", stderr);
  return 1;
}
