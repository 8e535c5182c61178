// Whole files into and out of a ByteBuffer: loading, and the atomic replacement of an output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "failure.h"
#include "platform.h"
#include "test_support.h"

namespace jot {
namespace {

using testing::Contents;
using testing::Fill;

// These tests save and load whole files through the platform layer and compare the bytes on disk
// with those of a ByteBuffer. Each test works in the fixture's directory: PathOf gives the name
// handed to the platform call, dir_ reaches the same file directly, and Entries shows what the
// directory holds afterwards. Successful calls are checked for content, cursor and permissions,
// failing ones for the type and text of the exception.
class WholeFileTest : public testing::TempDirTest {};

// Gives 768 bytes, the values 0 to 255 three times over, so that a NUL, a line ending or a byte
// above 127 that is translated or ends the copy early shows up in a comparison.
std::string EveryByteValue() {
  std::string bytes;
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (int value = 0; value < 256; ++value) {
      bytes += static_cast<char>(value);
    }
  }
  return bytes;
}

TEST_F(WholeFileTest, SaveWritesTheWholeContentAndLeavesTheCursor) {
  const std::string bytes = EveryByteValue();
  ByteBuffer buffer;
  // The cursor stands at 100 of 768 bytes; a save that started there would write only 668.
  Fill(buffer, bytes, 100);
  platform::WriteFileReplacing(PathOf("out.bin"), buffer);
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "out.bin"), bytes);
  EXPECT_EQ(buffer.Cursor(), 100);
  // A temporary file left beside the output would appear here as a second entry.
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.bin"});
}

TEST_F(WholeFileTest, SaveReplacesALongerFile) {
  // Writing over the old file without truncating it would leave 4,997 of these bytes after "new".
  testing::WriteFileBytes(dir_ / "out.bin", std::string(5000, 'x'));
  ByteBuffer buffer;
  Fill(buffer, "new");
  platform::WriteFileReplacing(PathOf("out.bin"), buffer);
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "out.bin"), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.bin"});
}

TEST_F(WholeFileTest, ReplacedFileKeepsItsPermissionBits) {
  namespace fs = std::filesystem;
  testing::WriteFileBytes(dir_ / "out.bin", "old");
  // Mode 0640 differs from the 0644 that the common umask 022 gives a new file, so the bits must
  // come from the replaced file.
  const fs::perms chosen = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir_ / "out.bin", chosen);
  ByteBuffer buffer;
  Fill(buffer, "new");
  platform::WriteFileReplacing(PathOf("out.bin"), buffer);
  EXPECT_EQ(fs::status(dir_ / "out.bin").permissions(), chosen);
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "out.bin"), "new");
}

TEST_F(WholeFileTest, NewFileGetsTheSamePermissionsAsAnyNewFile) {
  namespace fs = std::filesystem;
  // A file created the ordinary way supplies the expected bits, so the test holds under whatever
  // umask it runs.
  testing::WriteFileBytes(dir_ / "ordinary.bin", "x");
  ByteBuffer buffer;
  Fill(buffer, "new");
  platform::WriteFileReplacing(PathOf("saved.bin"), buffer);
  EXPECT_EQ(fs::status(dir_ / "saved.bin").permissions(),
            fs::status(dir_ / "ordinary.bin").permissions());
}

TEST_F(WholeFileTest, EmptyBufferSavesAnEmptyFile) {
  ByteBuffer buffer;
  platform::WriteFileReplacing(PathOf("empty.bin"), buffer);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "empty.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "empty.bin"), 0u);
}

TEST_F(WholeFileTest, LoadReplacesTheContentWithTheFileAndRewindsTheCursor) {
  // The 70,768 bytes exceed 64 KiB, so a single read of that size would not fetch them all.
  const std::string bytes = EveryByteValue() + testing::PseudoRandomBytes(70000);
  testing::WriteFileBytes(dir_ / "in.bin", bytes);
  ByteBuffer buffer;
  Fill(buffer, "old content that is longer than nothing", 9);
  platform::ReadWholeFile(PathOf("in.bin"), buffer);
  EXPECT_EQ(Contents(buffer), bytes);
  EXPECT_EQ(buffer.Cursor(), 0);
}

TEST_F(WholeFileTest, EmptyFileLoadsAsAnEmptyBuffer) {
  testing::WriteFileBytes(dir_ / "empty.bin", "");
  ByteBuffer buffer;
  // Size 3 and cursor 2 both start nonzero, so the zeros below must come from the load.
  Fill(buffer, "abc", 2);
  platform::ReadWholeFile(PathOf("empty.bin"), buffer);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Cursor(), 0);
}

// The system's reason differs between platforms; the message around it does not.
void ExpectFileMessage(const Failure& failure, const std::string& prefix) {
  const std::string message = failure.what();
  // The assertion leaves this helper on a mismatch, since the substr below throws when the message
  // is shorter than the prefix.
  ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
  const std::string reason = message.substr(prefix.size());
  EXPECT_FALSE(reason.empty());
  // Windows system texts usually end in a full stop and a line break, which the reason must not
  // carry.
  EXPECT_NE(reason.back(), '.');
  EXPECT_NE(reason.back(), ' ');
  EXPECT_NE(reason.back(), '\n');
}

TEST_F(WholeFileTest, LoadOfAMissingFileCannotOpenIt) {
  ByteBuffer buffer;
  try {
    platform::ReadWholeFile(PathOf("missing.bin"), buffer);
    // Without this line a call that raises nothing would pass the test.
    ADD_FAILURE() << "nothing was raised";
  } catch (const FileOpenError& failure) {
    ExpectFileMessage(failure, "Cannot open file \"" + PathOf("missing.bin") + "\". ");
  }
}

TEST_F(WholeFileTest, SaveWhereADirectoryStandsCannotCreateAndLeavesNoTemporaryFile) {
  // A directory already holds the output's name, so the new file cannot take its place.
  std::filesystem::create_directory(dir_ / "taken.bin");
  ByteBuffer buffer;
  Fill(buffer, "abc");
  try {
    platform::WriteFileReplacing(PathOf("taken.bin"), buffer);
    ADD_FAILURE() << "nothing was raised";
  } catch (const FileCreateError& failure) {
    ExpectFileMessage(failure, "Cannot create file \"" + PathOf("taken.bin") + "\". ");
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"taken.bin"});
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "taken.bin"));
}

TEST_F(WholeFileTest, SaveIntoAMissingDirectoryCannotCreate) {
  ByteBuffer buffer;
  Fill(buffer, "abc");
  const std::string name = (dir_ / "no-such-dir" / "out.bin").string();
  try {
    platform::WriteFileReplacing(name, buffer);
    ADD_FAILURE() << "nothing was raised";
  } catch (const FileCreateError& failure) {
    ExpectFileMessage(failure, "Cannot create file \"" + name + "\". ");
  }
  // The failed save must not create the missing parent directory either.
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace jot
