// The parts of the platform layer that both systems share, built on the calls that each one
// implements in platform_posix.cpp or platform_windows.cpp.
#include <algorithm>
#include <utility>

#include "byte_buffer.h"
#include "platform.h"

namespace jot::platform {

void ReadWholeFile(const std::string& path, ByteBuffer& buffer) {
  buffer.Clear();
  AppendWholeFile(path, buffer);
  buffer.SetCursor(0);
}

void WriteFileReplacing(const std::string& path, const uint8_t* data, int32_t size) {
  CommitPreparedFile(PrepareFileReplacing(path, data, size));
}

void WriteFileReplacing(const std::string& path, const ByteBuffer& buffer) {
  WriteFileReplacing(path, buffer.Data(), buffer.Size());
}

PendingFile::PendingFile(const std::string& path, const uint8_t* data, int32_t size)
    : file_(PrepareFileReplacing(path, data, size)), pending_(true) {}

// The exchange leaves `other` with nothing pending, so its destructor cannot remove the file that
// now belongs here.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)), pending_(std::exchange(other.pending_, false)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // Must come before file_ is overwritten, or the name of the file held so far is lost and its
    // temporary stays on disk.
    Discard();
    file_ = std::move(other.file_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

void PendingFile::Commit() {
  // Cleared before the call because CommitPreparedFile removes the temporary and frees its slot
  // even when it raises; a later Discard would free that slot again, perhaps under another
  // thread's file.
  pending_ = false;
  CommitPreparedFile(file_);
}

void PendingFile::Discard() {
  if (pending_) {
    pending_ = false;
    DiscardPreparedFile(file_);
  }
}

std::vector<FileInTree> RegularFilesUnder(const std::string& directory) {
  std::vector<FileInTree> files = EntriesUnder(directory);
  // remove_if keeps the order of what stays, so the path order from EntriesUnder survives without
  // another sort.
  files.erase(
      std::remove_if(files.begin(), files.end(),
                     [](const FileInTree& file) { return file.kind != EntryKind::kRegular; }),
      files.end());
  return files;
}

}  // namespace jot::platform
