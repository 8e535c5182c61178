// The parts of the platform layer that both systems share, built on the calls that each one
// implements in platform_posix.cpp or platform_windows.cpp.
#include <algorithm>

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

std::vector<FileInTree> RegularFilesUnder(const std::string& directory) {
  std::vector<FileInTree> files = EntriesUnder(directory);
  files.erase(
      std::remove_if(files.begin(), files.end(),
                     [](const FileInTree& file) { return file.kind != EntryKind::kRegular; }),
      files.end());
  return files;
}

}  // namespace jot::platform
