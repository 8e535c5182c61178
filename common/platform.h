// The thin layer over the operating system. One implementation per platform:
// platform_posix.cpp and platform_windows.cpp. Names and texts are UTF-8 on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jot {
class ByteBuffer;
}

namespace jot::platform {

// Sets up standard output and standard error for raw bytes (no line-end or character-set
// conversion) and gives the command-line arguments after the program name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The running program's file name, its final path component.
std::string ProgramFileName(const char* argv0);

// True when the path names something that exists and is not a directory.
bool IsExistingNonDirectory(const std::string& path);

// The path resolved against the current directory.
std::string AbsolutePath(const std::string& path);

// Where the directory part of a path ends as the operating system reads it: the length of the
// prefix up to and including the last separator (0 when there is none).
size_t DirectoryPartLength(const std::string& path);

// The names of the entries in a directory ("" is the current one); empty when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& directory);

// Replaces the buffer's content with the whole file, opened so that others may read but not
// write it meanwhile. Raises "Cannot open file", "Stream read error" or the buffer's growth
// failure.
void ReadWholeFile(const std::string& path, ByteBuffer& buffer);

// Writes the bytes to a temporary file in the target's directory, flushes it to the disk and
// renames it over the target, which keeps its permission bits. On any failure the target is left
// as it was and the temporary file is removed. Raises "Cannot create file" or
// "Stream write error".
void WriteFileReplacing(const std::string& path, const uint8_t* data, int32_t size);

// Writes raw bytes to standard error.
void WriteStandardError(const std::string& bytes);

}  // namespace jot::platform
