/*
 * Checks the functions that take file names apart, put new extensions on them and look them up on
 * disk. The tests of FinalComponent and ReplaceExtension work on strings alone, from tables that
 * mix the separators slash, backslash and colon. The others use FileNamesOnDiskTest, which fills a
 * temporary directory with files, to test FileExists, the lookup that ignores case and its order
 * of preference, and AbsolutePath. Two of them change the current directory of the whole process
 * for a moment and put it back before they check their results.
 */
#include "file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace jot {
namespace {

struct FinalComponentCase {
  const char* name;
  std::string path;
  std::string finalComponent;
};

class FinalComponentTest : public ::testing::TestWithParam<FinalComponentCase> {};

// All three separators count wherever they stand, and the last of any kind decides: in C:\x:y/z
// the slash comes last and leaves z. A path that ends in a separator has an empty final component.
TEST_P(FinalComponentTest, IsWhatFollowsTheLastSeparator) {
  EXPECT_EQ(FinalComponent(GetParam().path), GetParam().finalComponent);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FinalComponentTest,
    ::testing::Values(FinalComponentCase{"Plain", "script.rpyc", "script.rpyc"},
                      FinalComponentCase{"Backslash", "game\\data\\script.rpyc", "script.rpyc"},
                      FinalComponentCase{"ForwardSlash", "game/data/script.rpyc", "script.rpyc"},
                      FinalComponentCase{"Colon", "C:script.rpyc", "script.rpyc"},
                      FinalComponentCase{"MixedLastIsColon", "a/b\\c:d.txt", "d.txt"},
                      FinalComponentCase{"MixedLastIsSlash", "C:\\x:y/z", "z"},
                      FinalComponentCase{"SeparatorAtTheEnd", "game/", ""},
                      FinalComponentCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The extension is given with its dot. The path's own last dot is replaced along with what follows
// it, so "script." and .BIN give script.BIN with one dot.
struct ExtensionCase {
  const char* name;
  std::string path;
  std::string extension;
  std::string replaced;
};

class ReplaceExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ReplaceExtensionTest, ReplacesFromTheLastDotOfTheFinalComponent) {
  const ExtensionCase& c = GetParam();
  EXPECT_EQ(ReplaceExtension(c.path, c.extension), c.replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReplaceExtensionTest,
    ::testing::Values(
        ExtensionCase{"Plain", "script.rpyc", ".BIN", "script.BIN"},
        ExtensionCase{"CaseAsWritten", "SCRIPT.RPYC", ".txt", "SCRIPT.txt"},
        ExtensionCase{"SeveralDots", "a.b.rpyc", ".BIN", "a.b.BIN"},
        ExtensionCase{"NoExtension", "script", ".TXT", "script.TXT"},
        ExtensionCase{"DotAtTheEnd", "script.", ".BIN", "script.BIN"},
        ExtensionCase{"OnlyAnExtension", ".rpyc", ".BIN", ".BIN"},
        ExtensionCase{"DotInABackslashDirectory", "old.dir\\script", ".BIN", "old.dir\\script.BIN"},
        ExtensionCase{"DotInASlashDirectory", "old.dir/script", ".BIN", "old.dir/script.BIN"},
        ExtensionCase{"DotBeforeAColon", "d.x:script", ".BIN", "d.x:script.BIN"},
        ExtensionCase{"DirectoriesWithDots", "a.b/c.d\\e.f.rpyc", ".rpyc", "a.b/c.d\\e.f.rpyc"},
        ExtensionCase{"EmptyName", "", ".bin", ".bin"}),
    [](const auto& info) { return std::string(info.param.name); });

class FileNamesOnDiskTest : public testing::TempDirTest {
 protected:
  // Each file holds its own name as its contents. The lookup cases place names side by side that
  // differ only in case, so the temporary directory must be on a file system that tells them
  // apart.
  void MakeFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      testing::WriteFileBytes(dir_ / name, name);
    }
  }
};

TEST_F(FileNamesOnDiskTest, FileExistsOnlyForFilesThatAreNotDirectories) {
  MakeFiles({"file.bin"});
  std::filesystem::create_directory(dir_ / "dir.bin");
  EXPECT_TRUE(FileExists(PathOf("file.bin")));
  EXPECT_FALSE(FileExists(PathOf("dir.bin")));
  EXPECT_FALSE(FileExists(PathOf("missing.bin")));
  EXPECT_FALSE(FileExists(""));
}

// A found value of nullopt means that the lookup must come back empty. Both wanted and found are
// names inside the temporary directory, and the test adds its path to them.
struct LookupCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> directories;
  std::string wanted;
  std::optional<std::string> found;
};

// Takes the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base beside the one of the fixture.
class FindFileIgnoringCaseTest : public FileNamesOnDiskTest,
                                 public ::testing::WithParamInterface<LookupCase> {};

TEST_P(FindFileIgnoringCaseTest, PrefersTheExactThenTheUpperCaseExtensionThenByteOrder) {
  const LookupCase& c = GetParam();
  MakeFiles(c.files);
  for (const std::string& directory : c.directories) {
    std::filesystem::create_directory(dir_ / directory);
  }
  std::optional<std::string> found = FindFileIgnoringCase(PathOf(c.wanted));
  if (c.found) {
    EXPECT_EQ(found, PathOf(*c.found));
  } else {
    EXPECT_EQ(found, std::nullopt);
  }
}

// The exact name wins, then the wanted name with just its extension in upper case, then the first
// match in byte order, where upper case sorts before lower case. In
// UpperCaseExtensionBeforeByteOrder, SCRIPT.BIN is first in byte order, yet script.BIN wins by the
// second rule. A directory is passed over at each of these steps, and only ASCII letters match
// across case.
INSTANTIATE_TEST_SUITE_P(
    Directories, FindFileIgnoringCaseTest,
    ::testing::Values(
        LookupCase{"ExactName",
                   {"script.bin", "script.BIN", "SCRIPT.BIN"},
                   {},
                   "script.bin",
                   "script.bin"},
        LookupCase{"UpperCaseExtension", {"script.BIN"}, {}, "script.bin", "script.BIN"},
        LookupCase{"UpperCaseExtensionBeforeByteOrder",
                   {"SCRIPT.BIN", "Script.bin", "script.BIN", "script.Bin"},
                   {},
                   "script.bin",
                   "script.BIN"},
        LookupCase{"ThenTheFirstInByteOrder",
                   {"script.Bin", "Script.bin", "SCRIPT.bin"},
                   {},
                   "script.bin",
                   "SCRIPT.bin"},
        LookupCase{"NameWithoutAnExtension", {"SCRIPT", "Script"}, {}, "script", "SCRIPT"},
        LookupCase{
            "DirectoriesDoNotCount", {"Script.bin"}, {"script.BIN"}, "script.bin", "Script.bin"},
        LookupCase{
            "ExactNameIsADirectory", {"script.BIN"}, {"script.bin"}, "script.bin", "script.BIN"},
        LookupCase{"OnlyADirectory", {}, {"script.BIN"}, "script.bin", std::nullopt},
        LookupCase{"OtherNamesOnly",
                   {"script.rpyc", "script.bin.old", "scripts.bin"},
                   {},
                   "script.bin",
                   std::nullopt},
        LookupCase{
            "NonAsciiLettersMustMatchExactly", {"ÄRGER.BIN"}, {}, "ärger.bin", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A name without a directory part is looked up in the current directory, and the result comes back
// just as bare, with no "./" in front.
TEST_F(FileNamesOnDiskTest, FindFileIgnoringCaseInTheCurrentDirectory) {
  MakeFiles({"script.BIN"});
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::optional<std::string> found = FindFileIgnoringCase("script.bin");
  std::optional<std::string> missing = FindFileIgnoringCase("script.txt");
  // The current directory belongs to the whole process, so it is put back before the checks; the
  // results are already held in variables.
  std::filesystem::current_path(previous);
  EXPECT_EQ(found, "script.BIN");
  EXPECT_EQ(missing, std::nullopt);
}

TEST_F(FileNamesOnDiskTest, AbsolutePathResolvesAgainstTheCurrentDirectory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  // Read back from the system instead of using dir_, because the two can be spelled differently
  // when the temporary directory is reached through a link. The file itself need not exist for its
  // path to be resolved.
  const std::filesystem::path inside = std::filesystem::current_path();
  const std::string relative = AbsolutePath("missing.bin");
  const std::string absolute = AbsolutePath(PathOf("missing.bin"));
  std::filesystem::current_path(previous);
  EXPECT_EQ(relative, (inside / "missing.bin").string());
  EXPECT_EQ(absolute, PathOf("missing.bin"));
}

}  // namespace
}  // namespace jot
