#include "game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "input_error.h"
#include "test_support.h"

namespace jot {
namespace {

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
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0].relative, "B.RPYC");
  EXPECT_EQ(scripts[1].relative, "c.RpYc");
  EXPECT_EQ(scripts[2].relative, "sub dir/a.rpyc");
  EXPECT_EQ(scripts[2].path, PathOf("game") + "/sub dir/a.rpyc");
  EXPECT_EQ(scripts[2].size, 3);
}

}  // namespace
}  // namespace jot
