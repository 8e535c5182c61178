// The platform layer on POSIX systems (Linux, macOS).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "byte_buffer.h"
#include "failure.h"
#include "file_names.h"
#include "file_reading.h"
#include "platform.h"

namespace jot::platform {

namespace {

// Large enough to keep the number of system calls small, small enough to stay below every
// platform's limit for one read or write.
constexpr size_t kIoChunk = size_t{1} << 30;

std::string ErrorText(int error) {
  return std::strerror(error);
}

int Descriptor(const OwnedFile& file) {
  return static_cast<int>(file.Get());
}

// A directory being listed, closed when the listing ends, also when a failure (an allocation
// among them) leaves the walk half-way.
struct DirectoryCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};
using OwnedDirectory = std::unique_ptr<DIR, DirectoryCloser>;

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

// ---- Temporary files in flight, removed when the program is interrupted ----
//
// A signal handler may only make async-signal-safe calls, so it cannot take a lock or follow
// memory that a thread may free meanwhile. The names of the temporary files stand in slots of
// fixed size that are never freed (more are chained on when all are taken), and each slot's
// state is a lock-free atomic: the handler removes the file of every slot in use with unlink.

// Room for the longest name the system accepts in one call, PATH_MAX on Linux.
constexpr size_t kSlotPathSize = 4096;

enum SlotState : int { kSlotFree, kSlotClaimed, kSlotInUse };

struct TemporarySlot {
  std::atomic<int> state{kSlotFree};
  char path[kSlotPathSize];
};

struct SlotChunk {
  TemporarySlot slots[32];
  std::atomic<SlotChunk*> next{nullptr};
};

SlotChunk firstSlots;
std::mutex slotGrowth;
// Set by the handler before it removes anything: a thread that is about to create a temporary
// file and sees it creates none and waits for the end.
std::atomic<bool> interrupted{false};
// The threads between that look and the file's creation, the signals blocked there: the handler
// waits for them, so that no file is created after it has removed the ones it knows of (other
// threads go on running until the program ends).
std::atomic<int> creating{0};

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<SlotChunk*>::is_always_lock_free,
              "the interrupt handler reads these");

TemporarySlot* ClaimSlot() {
  for (;;) {
    SlotChunk* last = &firstSlots;
    for (SlotChunk* chunk = &firstSlots; chunk != nullptr; chunk = chunk->next.load()) {
      for (TemporarySlot& slot : chunk->slots) {
        int expected = kSlotFree;
        if (slot.state.compare_exchange_strong(expected, kSlotClaimed)) {
          return &slot;
        }
      }
      last = chunk;
    }
    std::lock_guard<std::mutex> guard(slotGrowth);
    if (last->next.load() == nullptr) {
      last->next.store(new SlotChunk);  // never freed: the handler may be reading it
    }
  }
}

void ReleaseSlot(void* registration) {
  if (registration != nullptr) {
    static_cast<TemporarySlot*>(registration)->state.store(kSlotFree);
  }
}

void RemoveTemporariesAndEnd(int signal) {
  // unlink may set errno; the code the signal interrupted may be about to read its own.
  const int savedErrno = errno;
  interrupted.store(true);
  // A file system that hangs must not keep the program from ending: a few seconds at most.
  struct timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  while (creating.load() > 0) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 2) {
      break;
    }
  }
  for (SlotChunk* chunk = &firstSlots; chunk != nullptr; chunk = chunk->next.load()) {
    for (TemporarySlot& slot : chunk->slots) {
      if (slot.state.load() == kSlotInUse) {
        ::unlink(slot.path);
      }
    }
  }
  // The signal is blocked while the handler runs; it ends the program as soon as it returns.
  struct sigaction standard;
  std::memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  ::sigaction(signal, &standard, nullptr);
  ::raise(signal);
  errno = savedErrno;
}

// Installed when the first temporary file is made. A signal that the program was started
// ignoring (nohup ignores SIGHUP) stays ignored. SIGPIPE too: a folder import piped into `head`
// or a pager that was closed ends at its next line of output, with temporary files in flight.
void RemoveTemporariesOnInterrupt() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = RemoveTemporariesAndEnd;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (int signal : kInterruptSignals) {
      sigaddset(&handler.sa_mask, signal);
    }
    for (int signal : kInterruptSignals) {
      struct sigaction previous;
      if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
        ::sigaction(signal, &handler, nullptr);
      }
    }
  });
}

// Six letters or digits, different for every call in every process.
std::string RandomSuffix() {
  static std::atomic<uint64_t> counter{0};
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(::getpid()) << 40) ^ static_cast<uint64_t>(now.tv_nsec) ^
               (static_cast<uint64_t>(now.tv_sec) << 20) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64's finaliser spreads every input bit over the result.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kLetters[x % 62];
    x /= 62;
  }
  return suffix;
}

// Creates a new temporary file beside `path`, its name in a slot that an interruption finds
// before the file exists. Gives the open file, or none with errno set.
OwnedFile CreateTemporaryBeside(const std::string& path, std::string& temporary,
                                void*& registration) {
  RemoveTemporariesOnInterrupt();
  const std::string directory = path.substr(0, DirectoryPartLength(path));
  if (directory.size() + 16 > kSlotPathSize) {
    errno = ENAMETOOLONG;
    return OwnedFile();
  }
  TemporarySlot* slot = ClaimSlot();
  // Until the file is created and its slot in use, this thread is one the handler waits for, so
  // the handler must not run here.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int signal : kInterruptSignals) {
    sigaddset(&blocked, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  creating.fetch_add(1);
  auto leave = [&] {
    creating.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  };
  if (interrupted.load()) {
    slot->state.store(kSlotFree);
    leave();
    for (;;) {
      ::pause();
    }
  }
  for (int tries = 0; tries < 100; ++tries) {
    temporary = directory + ".jot-" + RandomSuffix();
    std::memcpy(slot->path, temporary.c_str(), temporary.size() + 1);
    slot->state.store(kSlotInUse);
    int fd = ::open(slot->path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      leave();
      registration = slot;
      return OwnedFile(fd);
    }
    const int error = errno;
    slot->state.store(kSlotClaimed);
    if (error != EEXIST) {
      slot->state.store(kSlotFree);
      leave();
      errno = error;
      return OwnedFile();
    }
  }
  slot->state.store(kSlotFree);
  leave();
  errno = EEXIST;
  return OwnedFile();
}

}  // namespace

bool OwnedFile::Close() {
  if (handle_ == kNone) {
    return true;
  }
  // Not retried on EINTR: Linux frees the descriptor whatever close reports, and another thread
  // may already have been given the number again.
  return ::close(static_cast<int>(std::exchange(handle_, kNone))) == 0;
}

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
  const OwnedDirectory listing(::opendir(directory.empty() ? "." : directory.c_str()));
  if (listing == nullptr) {
    return names;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    names.emplace_back(entry->d_name);
  }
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

void AppendWholeFile(const std::string& path, ByteBuffer& buffer) {
  // Opened blocking: a FIFO opened without blocking, before its writer, reads as empty.
  const OwnedFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    RaiseCannotOpen(path, ErrorText(errno));
  }
  const int fd = Descriptor(file);
  struct stat before;
  if (::fstat(fd, &before) != 0) {
    RaiseCannotOpen(path, ErrorText(errno));
  }
  const auto readUpTo = [fd](uint8_t* destination, size_t room, size_t& got) {
    return ReadUpTo(fd, destination, room, got);
  };
  if (!S_ISREG(before.st_mode)) {
    AppendUnsizedInput(buffer, readUpTo);
    return;
  }
  // A file written to meanwhile shows in its state.
  const bool whole = AppendSizedFile(buffer, before.st_size, readUpTo);
  struct stat after;
  if (!whole || ::fstat(fd, &after) != 0 || !SameState(before, after)) {
    throw InputChangedError(path);
  }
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

std::vector<FileInTree> EntriesUnder(const std::string& directory) {
  std::vector<FileInTree> files;
  std::vector<std::string> pending{std::string()};  // relative paths of directories to read
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string full = JoinRelative(directory.empty() ? "." : directory, relative);
    const OwnedDirectory listing(::opendir(full.c_str()));
    if (listing == nullptr) {
      RaiseCannotOpen(full, ErrorText(errno));
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) {
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      const std::string child = relative.empty() ? name : relative + '/' + name;
      struct stat status;
      if (::fstatat(::dirfd(listing.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        RaiseCannotOpen(JoinRelative(full, name), ErrorText(errno));
      }
      if (S_ISDIR(status.st_mode)) {
        pending.push_back(child);
      } else {
        files.push_back({child, static_cast<int64_t>(status.st_size),
                         static_cast<int64_t>(status.st_mtime),
                         S_ISREG(status.st_mode)   ? EntryKind::kRegular
                         : S_ISLNK(status.st_mode) ? EntryKind::kLink
                                                   : EntryKind::kOther});
      }
    }
    if (errno != 0) {
      RaiseCannotOpen(full, ErrorText(errno));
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

std::vector<std::string> CreateDirectories(const std::string& path) {
  std::vector<std::string> created;
  size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') {
      continue;
    }
    DefaultFileMode();  // the umask is in place, see there
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      created.push_back(prefix);
      continue;
    }
    int error = errno;
    if (error == EEXIST && IsExistingDirectory(prefix)) {
      continue;
    }
    RaiseCannotCreate(prefix, ErrorText(error == EEXIST ? ENOTDIR : error));
  }
  return created;
}

std::string FirstLinkBelow(const std::string& directory, const std::string& relative) {
  for (size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
    const std::string path = JoinRelative(directory, relative.substr(0, end));
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
      return std::string();
    }
    if (S_ISLNK(status.st_mode)) {
      return path;
    }
    if (end == std::string::npos) {
      return std::string();
    }
  }
}

bool RemoveEmptyDirectory(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}

void RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw FileCreateError("Cannot remove file \"" + AbsolutePath(path) + "\". " +
                          CleanSystemErrorText(ErrorText(errno)));
  }
}

DirectoryLock::DirectoryLock(const std::string& directory) {
  OwnedFile opened(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.IsOpen()) {
    RaiseCannotOpen(directory, ErrorText(errno));
  }
  int result;
  do {
    result = ::flock(Descriptor(opened), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno != EWOULDBLOCK) {
    RaiseCannotOpen(directory, ErrorText(errno));
  }
  handle_ = std::move(opened);
  held_ = result == 0;
}

DirectoryLock::~DirectoryLock() = default;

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
  std::string temporary;
  void* registration = nullptr;
  OwnedFile file = CreateTemporaryBeside(path, temporary, registration);
  if (!file.IsOpen()) {
    RaiseCannotCreate(path, ErrorText(errno));
  }
  // A socket's or a device's bits are no file's: only a regular file passes its mode on.
  mode_t mode = replacing && S_ISREG(target.st_mode) ? (target.st_mode & 07777) : DefaultFileMode();
  const int fd = Descriptor(file);
  bool written =
      ::fchmod(fd, mode) == 0 && WriteAll(fd, data, static_cast<size_t>(size)) && ::fsync(fd) == 0;
  int error = written ? 0 : errno;
  if (!file.Close() && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    ReleaseSlot(registration);
    RaiseStreamWriteError(path, ErrorText(error));
  }
  return {path, temporary, registration};
}

void CommitPreparedFile(const PreparedFile& file) {
  if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    int error = errno;
    ::unlink(file.temporary.c_str());
    ReleaseSlot(file.registration);
    RaiseCannotCreate(file.target, ErrorText(error));
  }
  ReleaseSlot(file.registration);
}

void DiscardPreparedFile(const PreparedFile& file) {
  ::unlink(file.temporary.c_str());
  ReleaseSlot(file.registration);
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
