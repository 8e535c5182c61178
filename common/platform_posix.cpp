// The platform layer on POSIX systems (Linux, macOS).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byte_buffer.h"
#include "failure.h"
#include "platform.h"

namespace jot::platform {

namespace {

// Large enough to keep the number of system calls small, small enough to stay below every
// platform's limit for one read or write.
constexpr size_t kIoChunk = size_t{1} << 30;

std::string ErrorText(int error) {
  return std::strerror(error);
}

void CloseQuietly(int fd) {
  if (fd >= 0) {
    ::close(fd);
  }
}

// Writes every byte, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, std::min(size, kIoChunk));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The permission bits a file created now would get.
mode_t DefaultFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string ProgramFileName(const char* argv0) {
  std::string path = argv0 != nullptr ? argv0 : "";
  return path.substr(DirectoryPartLength(path));
}

bool IsExistingNonDirectory(const std::string& path) {
  struct stat status;
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::string AbsolutePath(const std::string& path) {
  std::string joined;
  if (path.empty() || path.front() != '/') {
    char* current = ::getcwd(nullptr, 0);
    if (current != nullptr) {
      joined = current;
      std::free(current);
    }
    joined += '/';
  }
  joined += path;
  // Resolve "." and ".." lexically, as a shell user reads the path; links stay as written.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) {
      end = joined.size();
    }
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) {
    result += '/';
    result += part;
  }
  return result.empty() ? "/" : result;
}

size_t DirectoryPartLength(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) {
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

void ReadWholeFile(const std::string& path, ByteBuffer& buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    RaiseCannotOpen(path, ErrorText(errno));
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    int error = errno;
    CloseQuietly(fd);
    RaiseCannotOpen(path, ErrorText(error));
  }
  if (status.st_size > kByteBufferMaxSize) {
    CloseQuietly(fd);
    RaiseBufferGrowthError();
  }
  const int32_t size = static_cast<int32_t>(status.st_size);
  int32_t loaded = 0;
  try {
    uint8_t* destination = buffer.AppendSpace(size);
    while (loaded < size) {
      ssize_t got = ::read(fd, destination + loaded, static_cast<size_t>(size - loaded));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;
      }
      loaded += static_cast<int32_t>(got);
    }
  } catch (...) {
    CloseQuietly(fd);
    throw;
  }
  CloseQuietly(fd);
  buffer.CommitAppend(loaded);
  if (loaded < size) {
    RaiseStreamReadError();
  }
}

void WriteFileReplacing(const std::string& path, const uint8_t* data, int32_t size) {
  struct stat target;
  bool replacing = ::stat(path.c_str(), &target) == 0;
  if (replacing && S_ISDIR(target.st_mode)) {
    RaiseCannotCreate(path, ErrorText(EISDIR));
  }
  // A short name beside the target: the rename then stays within one file system.
  std::string temporary = path.substr(0, DirectoryPartLength(path)) + ".jot-XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    RaiseCannotCreate(path, ErrorText(errno));
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  mode_t mode = replacing ? (target.st_mode & 07777) : DefaultFileMode();
  bool written =
      ::fchmod(fd, mode) == 0 && WriteAll(fd, data, static_cast<size_t>(size)) && ::fsync(fd) == 0;
  written = (::close(fd) == 0) && written;
  if (!written) {
    ::unlink(temporary.c_str());
    RaiseStreamWriteError();
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    RaiseCannotCreate(path, ErrorText(error));
  }
}

void WriteStandardError(const std::string& bytes) {
  WriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace jot::platform
