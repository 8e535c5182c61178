/*
 * Tests how a game folder's scripts are found and how its template is named. The fixture supplies
 * a temporary directory, reached as dir_ or as text through PathOf, and the tests fill it before
 * each search. A found script carries a relative name, a full path and a size; the exclusion
 * patterns passed to the search act as the PathMatches table shows for the same patterns.
 */
#include "game_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "input_error.h"
#include "test_support.h"

namespace jot {
namespace {

// Trailing slashes go before the suffix is added, so the template lands beside the folder and not
// in it. "." and ".." become the real directory first, so these expectations depend on where the
// test runs; "/" leaves no name and throws.
TEST(FolderTemplateNameTest, IsTheFoldersNameWithPotBesideIt) {
  EXPECT_EQ(FolderTemplateName("game"), "game.pot");
  EXPECT_EQ(FolderTemplateName("path/to/game//"), "path/to/game.pot");
  EXPECT_EQ(FolderName("path/to/game/"), "game");
  const std::filesystem::path current = std::filesystem::current_path();
  EXPECT_EQ(FolderTemplateName("."), current.string() + ".pot");
  EXPECT_EQ(FolderName("."), current.filename().string());
  EXPECT_EQ(FolderTemplateName(".."), current.parent_path().string() + ".pot");
  EXPECT_THROW(FolderTemplateName("/"), InputError);
}

class CompiledScriptsUnderTest : public testing::TempDirTest {};

TEST_F(CompiledScriptsUnderTest, TakesEveryRpycInAnyCaseAndNamesItTwice) {
  std::filesystem::create_directories(dir_ / "game" / "sub dir");
  testing::WriteFileBytes(dir_ / "game" / "sub dir" / "a.rpyc", "123");
  testing::WriteFileBytes(dir_ / "game" / "B.RPYC", "1");
  testing::WriteFileBytes(dir_ / "game" / "c.RpYc", "12");
  testing::WriteFileBytes(dir_ / "game" / "script.rpy", "source");
  testing::WriteFileBytes(dir_ / "game" / "rpyc", "no extension");
  std::filesystem::create_directories(dir_ / "game" / "d.rpyc");  // a directory
  const std::vector<ScriptInFolder> scripts = CompiledScriptsUnder(PathOf("game"));
  // Six candidates were made and three count: "rpyc" has no dot, d.rpyc is a directory and
  // script.rpy is source. The indexes below rely on the order, in which "B" precedes "c".
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0].relative, "B.RPYC");
  EXPECT_EQ(scripts[1].relative, "c.RpYc");
  EXPECT_EQ(scripts[2].relative, "sub dir/a.rpyc");
  EXPECT_EQ(scripts[2].path, PathOf("game") + "/sub dir/a.rpyc");
  EXPECT_EQ(scripts[2].size, 3);
}

TEST_F(CompiledScriptsUnderTest, TakesCompiledModulesAndLeavesOutExcludedPaths) {
  std::filesystem::create_directories(dir_ / "game" / "tl" / "french");
  testing::WriteFileBytes(dir_ / "game" / "a.rpyc", "1");
  testing::WriteFileBytes(dir_ / "game" / "lib.RpyMc", "1");
  testing::WriteFileBytes(dir_ / "game" / "lib.rpym", "source of a module");
  testing::WriteFileBytes(dir_ / "game" / "tl" / "french" / "a.rpyc", "1");
  auto relatives = [&](const std::vector<std::string>& excluded) {
    std::vector<std::string> names;
    for (const ScriptInFolder& script : CompiledScriptsUnder(PathOf("game"), excluded)) {
      names.push_back(script.relative);
    }
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(relatives({}), (Names{"a.rpyc", "lib.RpyMc", "tl/french/a.rpyc"}));
  EXPECT_EQ(relatives({"tl/**"}), (Names{"a.rpyc", "lib.RpyMc"}));
  // Patterns add up: "*.rpyc" alone would keep tl/french/a.rpyc, since one star does not cross a
  // slash.
  EXPECT_EQ(relatives({"tl/**", "*.rpyc"}), (Names{"lib.RpyMc"}));
}

TEST(PathMatchesTest, StarsStayInAFolderDoubleStarsCrossThem) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"tl/**", "tl/french/a.rpyc", true},
      {"tl/**", "tl/a.rpyc", true},
      {"tl/**", "tools/a.rpyc", false},
      {"tl/*", "tl/a.rpyc", true},
      {"tl/*", "tl/french/a.rpyc", false},
      {"*.rpyc", "a.rpyc", true},
      {"*.rpyc", "sub/a.rpyc", false},
      {"**/a.rpyc", "a.rpyc", true},
      {"**/a.rpyc", "x/y/a.rpyc", true},
      {"**/a.rpyc", "x/ba.rpyc", false},
      {"**.rpymc", "deep/lib.rpymc", true},
      {"chapter?.rpyc", "chapter1.rpyc", true},
      {"chapter?.rpyc", "chapter/.rpyc", false},
      {"chapter[12].rpyc", "chapter2.rpyc", true},
      {"chapter[12].rpyc", "chapter3.rpyc", false},
      {"caf?/a.rpyc", "caf\xC3\xA9/a.rpyc", true},
      {"a\\*.rpyc", "a*.rpyc", true},
      {"a\\*.rpyc", "ab.rpyc", false},
      {"tl", "tl/a.rpyc", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  }
}

}  // namespace
}  // namespace jot
