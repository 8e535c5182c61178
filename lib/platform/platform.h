// The thin layer over the operating system. One implementation per platform:
// platform_posix.cpp and platform_windows.cpp. Names and texts are UTF-8 on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jot {
class ByteBuffer;
}

namespace jot::platform {

// A file or directory the program holds open (a descriptor on POSIX, a HANDLE on Windows, -1
// standing for none on both), closed when its owner ends, however it ends. Moved, never copied,
// so that exactly one owner closes it.
class OwnedFile {
 public:
  static constexpr intptr_t kNone = -1;

  OwnedFile() = default;
  explicit OwnedFile(intptr_t handle) : handle_(handle) {}
  ~OwnedFile() { Close(); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  OwnedFile(OwnedFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }

  bool IsOpen() const { return handle_ != kNone; }
  intptr_t Get() const { return handle_; }

  // Closes it now; false when the system reports that closing failed (on some file systems the
  // last write's failure shows only here), true also when nothing was open.
  bool Close();

 private:
  intptr_t handle_ = kNone;
};

// Sets up standard output and standard error for raw bytes (no line-end or character-set
// conversion) and gives the command-line arguments after the program name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The running program's file name, its final path component.
std::string ProgramFileName(const char* argv0);

// True when the path names something that exists and is not a directory.
bool IsExistingNonDirectory(const std::string& path);

// When the file was last modified, in whole seconds since 1970-01-01 00:00 UTC; 0 when that
// cannot be read (the file is opened afterwards anyway, which reports why).
int64_t ModificationTime(const std::string& path);

// The path resolved against the current directory.
std::string AbsolutePath(const std::string& path);

// Where the directory part of a path ends as the operating system reads it: the length of the
// prefix up to and including the last separator (0 when there is none).
size_t DirectoryPartLength(const std::string& path);

// The names of the entries in a directory ("" is the current one); empty when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& directory);

// Replaces the buffer's content with the whole file (the cursor at 0), opened so that others may
// read but not write it meanwhile (where the system allows). A regular file is read to its end,
// whatever its size said; a pipe, FIFO or character device to the end of what it sends (opening a
// FIFO waits for its writer). Raises "Cannot open file", "Stream read error", InputChangedError
// when a regular file's size or modification time changed while it was read, or the buffer's growth
// failure.
void ReadWholeFile(const std::string& path, ByteBuffer& buffer);

// The same, appending the file to what the buffer holds (each system's half of ReadWholeFile).
void AppendWholeFile(const std::string& path, ByteBuffer& buffer);

// Writes the bytes to a temporary file in the target's directory, flushes it to the disk and
// renames it over the target, which keeps its permission bits (a target that is no regular file,
// such as a socket, gives the new file the usual mode). On any failure the target is left as it
// was and the temporary file is removed. Raises "Cannot create file" or "Stream write error"
// (naming the target and the system's reason).
//
// A temporary file in flight is removed when the program is interrupted (SIGINT, SIGTERM,
// SIGHUP, and SIGPIPE when its output's reader has gone; on Windows Ctrl+C, Ctrl+Break and closing
// the console), and the program then ends as the interruption would have ended it. Its name begins
// with ".jot-": on POSIX ".jot-" and six letters or digits, on Windows ".jot-" with the process and
// a number, and ".tmp".
void WriteFileReplacing(const std::string& path, const uint8_t* data, int32_t size);

// The same for the whole content of a buffer, from offset 0 whatever its cursor.
void WriteFileReplacing(const std::string& path, const ByteBuffer& buffer);

// What the process's buffers together may hold without the system running out: half the
// physical memory, or three quarters of an address-space limit when that is less (its rest is
// for the program, the libraries and the other allocations). 0 when it cannot be told.
int64_t MemoryForBuffers();

// Writes raw bytes to standard error.
void WriteStandardError(const std::string& bytes);

// ---- Folders of scripts: listing a tree, creating directories, how two directories lie ----

// What an entry of a directory is, found without following links.
enum class EntryKind {
  kRegular,
  kLink,   // a symbolic link; on Windows also a junction or another name surrogate
  kOther,  // a socket, a FIFO, a device
};

// A file found under a directory: its path relative to that directory, with "/" between the
// components on every platform, its size in bytes, when it was last modified (seconds since
// 1970-01-01 00:00 UTC) and its kind.
struct FileInTree {
  std::string path;
  int64_t size = 0;
  int64_t modified = 0;
  EntryKind kind = EntryKind::kRegular;
};

// Every regular file under `directory`, in its subdirectories too, sorted by relative path in
// byte order. Symbolic links (on Windows: symbolic links, junctions and other name surrogates)
// are neither followed nor listed. Raises "Cannot open file" for a directory that cannot be read,
// so that no file is left out unnoticed.
std::vector<FileInTree> RegularFilesUnder(const std::string& directory);

// Every entry under `directory` that is not a directory, of every kind, in the same order;
// directories are descended into, links are listed and not followed.
std::vector<FileInTree> EntriesUnder(const std::string& directory);

// The name by which the operating system finds `relative` (components separated by "/") inside
// `directory`, joined with the platform's own separator.
std::string PathInDirectory(const std::string& directory, const std::string& relative);

// True when the path names an existing directory (a link to one counts).
bool IsExistingDirectory(const std::string& path);

// Creates the directory and every missing one above it, and gives the ones it made, the
// outermost first. Raises "Cannot create file" naming the first that cannot be made (a file in
// the way included).
std::vector<std::string> CreateDirectories(const std::string& path);

// The first name on the way from `directory` to `relative` (components separated by "/"), the
// last one included, that is a link (on Windows a name surrogate: a symbolic link or a junction),
// joined to `directory`; empty when there is none. Names that do not exist end the search.
std::string FirstLinkBelow(const std::string& directory, const std::string& relative);

// Removes the directory when it is empty; false when it is not, or cannot be removed.
bool RemoveEmptyDirectory(const std::string& path);

// Removes a file (a link itself, never what it names). Raises "Cannot remove file" with the
// system's reason.
void RemoveFile(const std::string& path);

// A lock on a directory that one program at a time may hold, released when the holder ends
// (however it ends). On POSIX an advisory lock (flock) on the directory itself, which leaves no
// file; on Windows a file ".jotpo-lock" in the directory, opened without sharing and removed
// when it is closed.
class DirectoryLock {
 public:
  // Takes the lock when it is free, without waiting. Raises "Cannot open file" when the
  // directory cannot be opened.
  explicit DirectoryLock(const std::string& directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // False when another program holds the lock.
  bool Held() const { return held_; }
  // The name of the file the lock keeps in the directory, or empty when it keeps none.
  const std::string& FileName() const { return fileName_; }

 private:
  OwnedFile handle_;
  bool held_ = false;
  std::string fileName_;
};

// How the file system identifies a directory, whatever the spelling of its name: the device or
// volume and the file's number on it.
struct DirectoryId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const DirectoryId&) const = default;
};

// Where a path stands in the file system: the identities of the nearest existing directory at or
// above it, then of every directory above that up to the root (links and ".." resolved as the
// system resolves them), and how many names below that directory are still to be created.
struct DirectoryAncestry {
  std::vector<DirectoryId> chain;
  int missingNames = 0;
};

// Raises "Cannot open file" when the place of the path cannot be determined.
DirectoryAncestry AncestryOf(const std::string& path);

// True when standard error goes to a terminal (on Windows: a console).
bool StandardErrorIsTerminal();

// The width of the terminal on standard error in columns, or 0 when unknown.
int StandardErrorColumns();

// A complete file waiting to replace its target: written and flushed to the disk under a
// temporary name beside it. WriteFileReplacing is PrepareFileReplacing then CommitPreparedFile;
// the two steps apart let several threads write while one commits in a fixed order.
struct PreparedFile {
  std::string target;
  std::string temporary;
  void* registration = nullptr;  // where an interruption finds the temporary file to remove
};

// Raises as WriteFileReplacing does; on failure nothing is left behind.
PreparedFile PrepareFileReplacing(const std::string& path, const uint8_t* data, int32_t size);

// Renames the temporary file over the target. Raises "Cannot create file" (and removes the
// temporary file) when the rename fails.
void CommitPreparedFile(const PreparedFile& file);

// Removes the temporary file; the target stays as it was.
void DiscardPreparedFile(const PreparedFile& file);

// A prepared file that removes itself unless committed, however its owner ends (a failure of
// another thread's file, an exception on the way): moved, never copied, so that exactly one owner
// commits or removes it.
class PendingFile {
 public:
  PendingFile() = default;
  // Prepares the file as PrepareFileReplacing does, raising as it does.
  PendingFile(const std::string& path, const uint8_t* data, int32_t size);
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;

  // True while a file waits to be committed.
  bool Exists() const { return pending_; }
  const std::string& Temporary() const { return file_.temporary; }
  // As CommitPreparedFile; afterwards nothing is pending, whether it succeeded or not.
  void Commit();
  // Removes the temporary file now, when one is pending.
  void Discard();

 private:
  PreparedFile file_;
  bool pending_ = false;
};

// True when both names lead to one and the same existing file (also through other spellings,
// links or case), so that a program can refuse to write over its own input.
bool IsSameFile(const std::string& a, const std::string& b);

// The line end of text for this system's consoles and tools: LF, or CR LF on Windows.
const char* NativeLineEnd();

}  // namespace jot::platform
