// The platform layer on POSIX systems (Linux, macOS).
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The permission bits a file created now would get. The umask can only be read by setting it,
// so it is read once, under the guard of the static's initialisation: a thread that calls this
// before creating a file or a directory never does so while another has the umask at 0.
mode_t DefaultFileMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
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

int64_t ModificationTime(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_mtime) : 0;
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

namespace {

// Reads until the end of the input or until `room` bytes are in; false with errno set on a read
// error.
bool ReadUpTo(int fd, uint8_t* destination, size_t room, size_t& got) {
  got = 0;
  while (got < room) {
    ssize_t n = ::read(fd, destination + got, std::min(room - got, kIoChunk));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

}  // namespace

void ReadWholeFile(const std::string& path, ByteBuffer& buffer) {
  // Opened blocking: a FIFO opened without blocking, before its writer, reads as empty.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RaiseCannotOpen(path, ErrorText(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { CloseQuietly(fd); }
  } closer{fd};
  struct stat before;
  if (::fstat(fd, &before) != 0) {
    RaiseCannotOpen(path, ErrorText(errno));
  }
  if (!S_ISREG(before.st_mode)) {
    // A pipe, FIFO or device tells no size: it is read in growing steps to its end.
    for (;;) {
      uint8_t* destination = buffer.AppendSpace(1);
      size_t got = 0;
      if (!ReadUpTo(fd, destination, static_cast<size_t>(buffer.SpaceAfterEnd()), got)) {
        RaiseStreamReadError();
      }
      buffer.CommitAppend(static_cast<int32_t>(got));
      if (buffer.SpaceAfterEnd() > 0) {
        return;  // the read stopped short of the room: the end of the input
      }
    }
  }
  if (before.st_size > kByteBufferMaxSize) {
    RaiseBufferGrowthError();
  }
  const int32_t size = static_cast<int32_t>(before.st_size);
  uint8_t* destination = buffer.AppendSpace(size);
  size_t got = 0;
  if (!ReadUpTo(fd, destination, static_cast<size_t>(size), got)) {
    RaiseStreamReadError();
  }
  buffer.CommitAppend(static_cast<int32_t>(got));
  // A file that grew has a byte more to give; one that shrank, or was written to meanwhile,
  // shows in its state.
  uint8_t beyond;
  size_t more = 0;
  if (!ReadUpTo(fd, &beyond, 1, more)) {
    RaiseStreamReadError();
  }
  struct stat after;
  if (got != static_cast<size_t>(size) || more != 0 || ::fstat(fd, &after) != 0 ||
      !SameState(before, after)) {
    throw InputChangedError(path);
  }
}

void WriteFileReplacing(const std::string& path, const uint8_t* data, int32_t size) {
  CommitPreparedFile(PrepareFileReplacing(path, data, size));
}

int64_t MemoryForBuffers() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  int64_t memory = pages > 0 && pageSize > 0 ? int64_t{pages} * pageSize / 2 : 0;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const int64_t usable = static_cast<int64_t>(limit.rlim_cur / 4 * 3);
    memory = memory == 0 ? usable : std::min(memory, usable);
  }
  return memory;
}

void WriteStandardError(const std::string& bytes) {
  WriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// ---- Folders of scripts: listing a tree, creating directories, how two directories lie ----

namespace {

std::string JoinRelative(const std::string& directory, const std::string& relative) {
  if (relative.empty()) {
    return directory;
  }
  if (directory.empty()) {
    return relative;
  }
  return directory.back() == '/' ? directory + relative : directory + '/' + relative;
}

// The directory above a resolved path (one without links, "." or ".."); "/" stays "/".
std::string ParentOfResolved(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Splits the last name off a path: "a/b/" gives "a" and "b", "b" gives "." and "b".
std::string SplitLastName(std::string& path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  path = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  return name;
}

std::string ResolvedOrEmpty(const std::string& path, int& error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error = errno;
    return std::string();
  }
  std::string result = resolved;
  std::free(resolved);
  return result;
}

}  // namespace

std::vector<FileInTree> RegularFilesUnder(const std::string& directory) {
  std::vector<FileInTree> files;
  std::vector<std::string> pending{std::string()};  // relative paths of directories to read
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string full = JoinRelative(directory.empty() ? "." : directory, relative);
    DIR* listing = ::opendir(full.c_str());
    if (listing == nullptr) {
      RaiseCannotOpen(full, ErrorText(errno));
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) {
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      const std::string child = relative.empty() ? name : relative + '/' + name;
      struct stat status;
      if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        ::closedir(listing);
        RaiseCannotOpen(JoinRelative(full, name), ErrorText(error));
      }
      if (S_ISDIR(status.st_mode)) {
        pending.push_back(child);
      } else if (S_ISREG(status.st_mode)) {
        files.push_back(
            {child, static_cast<int64_t>(status.st_size), static_cast<int64_t>(status.st_mtime)});
      }
    }
    int error = errno;
    ::closedir(listing);
    if (error != 0) {
      RaiseCannotOpen(full, ErrorText(error));
    }
  }
  std::sort(files.begin(), files.end(),
            [](const FileInTree& a, const FileInTree& b) { return a.path < b.path; });
  return files;
}

std::string PathInDirectory(const std::string& directory, const std::string& relative) {
  return JoinRelative(directory, relative);
}

bool IsExistingDirectory(const std::string& path) {
  struct stat status;
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void CreateDirectories(const std::string& path) {
  size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') {
      continue;
    }
    DefaultFileMode();  // the umask is in place, see there
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      continue;
    }
    int error = errno;
    if (error == EEXIST && IsExistingDirectory(prefix)) {
      continue;
    }
    RaiseCannotCreate(prefix, ErrorText(error == EEXIST ? ENOTDIR : error));
  }
}

DirectoryAncestry AncestryOf(const std::string& path) {
  // Names that do not exist yet are taken off the end until what is left exists; a file in the
  // way ends the search there too (creating below it fails later with its own message).
  std::string existing = path.empty() ? "." : path;
  std::vector<std::string> missing;  // the names taken off, last first
  int error = 0;
  std::string resolved = ResolvedOrEmpty(existing, error);
  while (resolved.empty()) {
    if ((error != ENOENT && error != ENOTDIR) || existing == "/" || existing == ".") {
      RaiseCannotOpen(path, ErrorText(error));
    }
    missing.push_back(SplitLastName(existing));
    resolved = ResolvedOrEmpty(existing, error);
  }
  // The missing names will be created as written, so "." and ".." among them act on the names
  // before them, or on the resolved directory above.
  int created = 0;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    if (*name == "..") {
      if (created > 0) {
        --created;
      } else {
        resolved = ParentOfResolved(resolved);
      }
    } else if (!name->empty() && *name != ".") {
      ++created;
    }
  }
  DirectoryAncestry ancestry;
  ancestry.missingNames = created;
  for (std::string directory = resolved;; directory = ParentOfResolved(directory)) {
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0) {
      RaiseCannotOpen(directory, ErrorText(errno));
    }
    ancestry.chain.push_back(
        {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)});
    if (directory == "/") {
      break;
    }
  }
  return ancestry;
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

int StandardErrorColumns() {
  struct winsize size;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

PreparedFile PrepareFileReplacing(const std::string& path, const uint8_t* data, int32_t size) {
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
  return {path, temporary};
}

void CommitPreparedFile(const PreparedFile& file) {
  if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    int error = errno;
    ::unlink(file.temporary.c_str());
    RaiseCannotCreate(file.target, ErrorText(error));
  }
}

void DiscardPreparedFile(const PreparedFile& file) {
  ::unlink(file.temporary.c_str());
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

const char* NativeLineEnd() {
  return "\n";
}

}  // namespace jot::platform
