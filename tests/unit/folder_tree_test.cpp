// The platform pieces for whole folders of scripts: listing a tree, creating directories, how an
// output directory lies relative to an input directory, two-step file replacement, and whether
// standard error is a terminal.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "folder_overlap.h"
#include "platform.h"
#include "test_support.h"

namespace jot {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Reduces the listing to pairs of path and size, which compare directly with a literal list and
// are printed in full on a mismatch. The order is kept, since it is part of what the tests check.
std::vector<std::pair<std::string, int64_t>> Listed(const std::string& directory) {
  std::vector<std::pair<std::string, int64_t>> listed;
  for (const platform::FileInTree& file : platform::RegularFilesUnder(directory)) {
    listed.emplace_back(file.path, file.size);
  }
  return listed;
}

class RegularFilesUnderTest : public testing::TempDirTest {};

// The order is that of the whole relative path compared byte by byte, not of one directory after
// another. That is why a-b.rpyc comes ahead of everything in a: '-' is 0x2D and '/' is 0x2F. The
// empty directory gives no entry, while the empty file is listed with size 0.
TEST_F(RegularFilesUnderTest, ListsEveryRegularFileByRelativePathInByteOrder) {
  const fs::path game = dir_ / "game";
  fs::create_directories(game / "a" / "deep" / "er");
  fs::create_directories(game / "empty");
  WriteFileBytes(game / "a" / "deep" / "er" / "x.rpyc", "12345");
  WriteFileBytes(game / "a-b.rpyc", "1");  // '-' sorts before '/', so before every "a/..."
  WriteFileBytes(game / "a" / "z.rpyc", "");
  WriteFileBytes(game / "B.RPYC", "22");  // upper case before lower case
  WriteFileBytes(game / "día 1 — ハル.rpyc", "333");
  WriteFileBytes(game / "notes.txt", "4444");
  EXPECT_EQ(Listed(game.string()),
            (std::vector<std::pair<std::string, int64_t>>{{"B.RPYC", 2},
                                                          {"a-b.rpyc", 1},
                                                          {"a/deep/er/x.rpyc", 5},
                                                          {"a/z.rpyc", 0},
                                                          {"día 1 — ハル.rpyc", 3},
                                                          {"notes.txt", 4}}));
  // The directory's name may end in a separator, and the current directory is "".
  EXPECT_EQ(Listed(game.string() + "/"), Listed(game.string()));
}

// The links and the pipe carry names like those of scripts, so only their kind can keep them out
// of the list.
TEST_F(RegularFilesUnderTest, FollowsNoLinkAndSkipsWhatIsNotARegularFile) {
  const fs::path game = dir_ / "game";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(game / "sub");
  fs::create_directories(elsewhere);
  WriteFileBytes(elsewhere / "outside.rpyc", "o");
  WriteFileBytes(game / "sub" / "inside.rpyc", "i");
  fs::create_directory_symlink(elsewhere, game / "linked folder");
  // This link leads back to the top of the tree, so a walk that followed it would go round in a
  // circle.
  fs::create_directory_symlink(game, game / "sub" / "loop");
  fs::create_symlink(elsewhere / "outside.rpyc", game / "linked.rpyc");
  fs::create_symlink(dir_ / "nowhere", game / "dangling.rpyc");
  ASSERT_EQ(::mkfifo((game / "pipe.rpyc").c_str(), 0600), 0);
  EXPECT_EQ(Listed(game.string()),
            (std::vector<std::pair<std::string, int64_t>>{{"sub/inside.rpyc", 1}}));
}

// Unlike RegularFilesUnder, EntriesUnder also gives links and other kinds, each marked with what
// it is. A real directory shows only through its contents: neither sub nor sub/empty has an entry.
// The link to a directory is an entry itself, and x.rpyc behind it is not listed.
TEST_F(RegularFilesUnderTest, EveryEntryIsListedWithItsKindAndNoLinkIsFollowed) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out / "sub" / "empty");
  fs::create_directories(dir_ / "elsewhere");
  WriteFileBytes(dir_ / "elsewhere" / "x.rpyc", "x");
  WriteFileBytes(out / "sub" / "a.rpyc", "12");
  fs::create_directory_symlink(dir_ / "elsewhere", out / "linked folder");
  fs::create_symlink(dir_ / "nowhere", out / "sub" / "dangling");
  ASSERT_EQ(::mkfifo((out / "pipe").c_str(), 0600), 0);
  std::vector<std::pair<std::string, platform::EntryKind>> listed;
  for (const platform::FileInTree& entry : platform::EntriesUnder(out.string())) {
    listed.emplace_back(entry.path, entry.kind);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, platform::EntryKind>>{
                        {"linked folder", platform::EntryKind::kLink},
                        {"pipe", platform::EntryKind::kOther},
                        {"sub/a.rpyc", platform::EntryKind::kRegular},
                        {"sub/dangling", platform::EntryKind::kLink}}));
}

// The path is checked one component at a time, the last one included, and the first link is given
// with the top directory in front. For a/link/c/x.rpyc the answer is the link, not what lies
// behind it. Components that do not exist yet are no links, so a path still to be created gives an
// empty string.
TEST_F(RegularFilesUnderTest, TheFirstLinkOnTheWayToAPathIsNamed) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out / "a" / "b");
  fs::create_directories(dir_ / "elsewhere" / "c");
  fs::create_directory_symlink(dir_ / "elsewhere", out / "a" / "link");
  // The link's target does not exist, so a check that followed links would take this name for a
  // missing file instead of naming the link.
  fs::create_symlink(dir_ / "nowhere", out / "a" / "b" / "file.rpyc");
  const std::string top = out.string();
  EXPECT_EQ(platform::FirstLinkBelow(top, "a/b/new/x.rpyc"), "");
  EXPECT_EQ(platform::FirstLinkBelow(top, "a/link/c/x.rpyc"), top + "/a/link");
  EXPECT_EQ(platform::FirstLinkBelow(top, "a/link"), top + "/a/link");
  EXPECT_EQ(platform::FirstLinkBelow(top, "a/b/file.rpyc"), top + "/a/b/file.rpyc");
  EXPECT_EQ(platform::FirstLinkBelow(top, "missing/x.rpyc"), "");
}

TEST_F(RegularFilesUnderTest, ADirectoryThatCannotBeReadIsAFailureNotASilentGap) {
  // Below a path longer than the system allows, a directory cannot be opened by its name.
  const std::string component(200, 'd');
  std::string path = dir_.string();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // 24 levels of 201 characters, separator included, make 4824, more than the 4096 that Linux
  // allows for a path. Each level is therefore made and opened relative to the descriptor of the
  // one above, so that no single call sees more than one 200-character name.
  for (int depth = 0; depth < 24; ++depth) {
    ASSERT_EQ(::mkdirat(fd, component.c_str(), 0700), 0);
    int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    // The descriptor of the level above was closed once the new one was open, so just one is held
    // at a time however deep the tree gets.
    fd = next;
    path += "/" + component;
  }
  ::close(fd);
  // Only the start of the path and the system's reason are checked, because the level at which the
  // limit is passed depends on how long the temporary directory's own name is.
  try {
    platform::RegularFilesUnder(dir_.string());
    ADD_FAILURE() << "the tree was listed without the directory that cannot be read";
  } catch (const FileOpenError& failure) {
    EXPECT_NE(failure.Message().find("Cannot open file \"" + dir_.string() + "/" + component),
              std::string::npos)
        << failure.Message();
    EXPECT_NE(failure.Message().find("File name too long"), std::string::npos) << failure.Message();
  }
  // Removing the tree by name would fail the same way.
  std::string command = "cd '" + dir_.string() + "' && rm -rf " + component;
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// A separator is added only where the directory does not end in one, which also keeps "/" from
// turning into "//". An empty relative path gives back the directory as it stands, without a
// separator at its end.
TEST(PathInDirectoryTest, JoinsWithOneSeparator) {
  EXPECT_EQ(platform::PathInDirectory("game", "a/b.rpyc"), "game/a/b.rpyc");
  EXPECT_EQ(platform::PathInDirectory("game/", "a/b.rpyc"), "game/a/b.rpyc");
  EXPECT_EQ(platform::PathInDirectory("/", "b.rpyc"), "/b.rpyc");
  EXPECT_EQ(platform::PathInDirectory("game", ""), "game");
}

class CreateDirectoriesTest : public testing::TempDirTest {};

// The second call must succeed on directories that are all there, and the third also has a doubled
// separator, a "." and a separator at the end.
TEST_F(CreateDirectoriesTest, CreatesEveryMissingLevelAndAcceptsExistingOnes) {
  const std::string target = PathOf("out/a b/ü/c");
  platform::CreateDirectories(target);
  EXPECT_TRUE(fs::is_directory(target));
  platform::CreateDirectories(target);  // all there already
  platform::CreateDirectories(PathOf("out//a b/./ü/"));
  EXPECT_TRUE(platform::IsExistingDirectory(target));
  // The mask can be read only by setting a new one, so it is set to 0 and put back at once. New
  // directories get all permissions less the mask: 022 would give 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(PathOf("out")).permissions(), fs::perms::all & ~fs::perms(mask));
}

// The list holds only what this very call has made: out was there before and is missing from it,
// and a second call gives an empty list. A caller that wants to undo its work can go through the
// list from the back, as an outer directory cannot be removed before the inner one is gone.
TEST_F(CreateDirectoriesTest, GivesTheDirectoriesItMadeOutermostFirst) {
  fs::create_directories(dir_ / "out");
  EXPECT_EQ(platform::CreateDirectories(PathOf("out/a/b")),
            (std::vector<std::string>{PathOf("out/a"), PathOf("out/a/b")}));
  EXPECT_EQ(platform::CreateDirectories(PathOf("out/a/b")), std::vector<std::string>{});
  // Removed only when empty.
  WriteFileBytes(dir_ / "out" / "a" / "f", "");
  EXPECT_TRUE(platform::RemoveEmptyDirectory(PathOf("out/a/b")));
  // A directory that still holds something is an ordinary answer of false, not a failure, and it
  // is left as it was.
  EXPECT_FALSE(platform::RemoveEmptyDirectory(PathOf("out/a")));
  platform::RemoveFile(PathOf("out/a/f"));
  platform::RemoveFile(PathOf("out/a/f"));  // gone already: nothing to do
  EXPECT_TRUE(platform::RemoveEmptyDirectory(PathOf("out/a")));
  // A missing file is accepted, but a directory under that name is a failure. It is raised as
  // FileCreateError although the message speaks of removing.
  testing::ExpectFailure<FileCreateError>(
      [&] { platform::RemoveFile(PathOf("out")); },
      "Cannot remove file \"" + PathOf("out") + "\". Is a directory");
}

// The second lock is refused even though the first is held by the same process, so the lock
// belongs to the object and not to the process. It does not wait either: the constructor returns
// and Held tells the outcome. The end of the inner block lets go of the first lock, which is why a
// later one succeeds.
TEST_F(CreateDirectoriesTest, ADirectoryLockIsHeldByOneAtATime) {
  fs::create_directories(dir_ / "out");
  {
    platform::DirectoryLock first(PathOf("out"));
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(first.FileName(), "");  // it leaves no file
    platform::DirectoryLock second(PathOf("out"));
    EXPECT_FALSE(second.Held());
  }
  platform::DirectoryLock again(PathOf("out"));
  EXPECT_TRUE(again.Held());
  EXPECT_EQ(Entries(), std::vector<std::string>{"out"});
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  // A directory that is missing is a failure with its own message, unlike a lock that someone else
  // holds.
  testing::ExpectFailure<FileOpenError>(
      [&] { platform::DirectoryLock missing(PathOf("missing")); },
      "Cannot open file \"" + PathOf("missing") + "\". No such file or directory");
}

// The message names out, the file that blocks the way, and not the out/sub that was asked for. The
// file must keep its contents.
TEST_F(CreateDirectoriesTest, AFileInTheWayIsRefusedWithItsName) {
  WriteFileBytes(dir_ / "out", "a file");
  testing::ExpectFailure<FileCreateError>(
      [&] { platform::CreateDirectories(PathOf("out/sub")); },
      "Cannot create file \"" + PathOf("out") + "\". Not a directory");
  EXPECT_EQ(ReadFileBytes(dir_ / "out"), "a file");
  EXPECT_FALSE(platform::IsExistingDirectory(PathOf("out")));
}

// Builds the input directory game with three links around it: "game link" leads to game itself,
// game/sub/up leads back to the parent of game, and "game/out link" leads out to game2. The name
// game2 begins like game, so a comparison of mere text would take it for something inside.
class FolderOverlapTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the lines after it already build on dir_.
    TempDirTest::SetUp();
    fs::create_directories(dir_ / "game" / "sub");
    fs::create_directories(dir_ / "game2");
    fs::create_directory_symlink(dir_ / "game", dir_ / "game link");
    fs::create_directory_symlink(dir_, dir_ / "game" / "sub" / "up");
    fs::create_directory_symlink(dir_ / "game2", dir_ / "game" / "out link");
  }
};

// The result says how the output, given first, lies to the input, given second: kInside means that
// the output is within the input, kContains the reverse. Links are followed before the comparison,
// so game/sub/up/game goes up through the link and back down to game itself. Parts that do not
// exist yet count as they are written.
TEST_F(FolderOverlapTest, ComparesWhereTheDirectoriesAreNotHowTheyAreSpelled) {
  struct Case {
    const char* output;
    FolderOverlap overlap;
  };
  const Case cases[] = {
      {"game", FolderOverlap::kSame},
      {"game/", FolderOverlap::kSame},
      {"game/sub/..", FolderOverlap::kSame},
      {"game link", FolderOverlap::kSame},
      {"game/sub/up/game", FolderOverlap::kSame},
      {"game/new/..", FolderOverlap::kSame},  // created as written, it ends where it began
      {"game/sub", FolderOverlap::kInside},
      {"game link/sub", FolderOverlap::kInside},
      {"game/new", FolderOverlap::kInside},
      {"game/new/deeper/", FolderOverlap::kInside},
      {"game2/../game/new", FolderOverlap::kInside},
      {".", FolderOverlap::kContains},
      {"game/sub/up", FolderOverlap::kContains},
      {"/", FolderOverlap::kContains},
      {"game2", FolderOverlap::kSeparate},  // a name that merely begins like the input's
      {"game2/new", FolderOverlap::kSeparate},
      {"game/out link", FolderOverlap::kSeparate},  // a link out of the input leads elsewhere
      {"game/out link/new", FolderOverlap::kSeparate},
      {"new/..", FolderOverlap::kContains},
      {"new", FolderOverlap::kSeparate},
  };
  const std::string previous = fs::current_path().string();
  // The names in the table are relative, so they are resolved against the current directory, which
  // has to be dir_ while the loop runs.
  fs::current_path(dir_);
  for (const Case& c : cases) {
    EXPECT_EQ(OverlapOf(c.output, "game"), c.overlap) << c.output;
  }
  // The input may be named through a link as well, and it is resolved in the same way as the
  // output.
  EXPECT_EQ(OverlapOf(PathOf("game/sub"), PathOf("game link")), FolderOverlap::kInside);
  EXPECT_EQ(OverlapOf("game", "game/sub"), FolderOverlap::kContains);
  fs::current_path(previous);
}

// No directory can be made below a file, but the comparison raises no failure over that. The rest
// of the path is taken as written, so the answer depends only on where the file lies: beside game
// or within it.
TEST_F(FolderOverlapTest, AFileInTheOutputsPathIsNoOverlapOfItsOwn) {
  WriteFileBytes(dir_ / "file", "x");
  WriteFileBytes(dir_ / "game" / "sub" / "file", "x");
  EXPECT_EQ(OverlapOf(PathOf("file/out"), PathOf("game")), FolderOverlap::kSeparate);
  EXPECT_EQ(OverlapOf(PathOf("game/sub/file/out"), PathOf("game")), FolderOverlap::kInside);
}

class PreparedFileTest : public testing::TempDirTest {};

// Preparing writes the new bytes to a temporary file and leaves the target alone; only the commit
// puts them in its place. Three files are prepared to follow each way out: one thrown away, one
// replacing an old file and one creating a new file.
TEST_F(PreparedFileTest, TheTargetChangesOnlyWhenCommitted) {
  WriteFileBytes(dir_ / "kept", "old");
  WriteFileBytes(dir_ / "replaced", "old");
  // A mode set on purpose, so that the last check can tell whether the new file takes over the
  // permissions of the one it replaces: 0640 lets the owner read and write and the group read.
  ASSERT_EQ(::chmod(PathOf("replaced").c_str(), 0640), 0);
  const std::string bytes = "new bytes";
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  platform::PreparedFile discarded = platform::PrepareFileReplacing(PathOf("kept"), data, 9);
  platform::PreparedFile committed = platform::PrepareFileReplacing(PathOf("replaced"), data, 9);
  platform::PreparedFile created = platform::PrepareFileReplacing(PathOf("created"), data, 9);
  EXPECT_EQ(ReadFileBytes(committed.temporary), bytes);
  EXPECT_EQ(ReadFileBytes(dir_ / "replaced"), "old");
  EXPECT_EQ(Entries().size(), 5u);  // two originals and three temporary files

  // Throwing the prepared file away removes only the temporary one; kept still holds its old bytes
  // afterwards.
  platform::DiscardPreparedFile(discarded);
  platform::CommitPreparedFile(committed);
  platform::CommitPreparedFile(created);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"created", "kept", "replaced"}));
  EXPECT_EQ(ReadFileBytes(dir_ / "kept"), "old");
  EXPECT_EQ(ReadFileBytes(dir_ / "replaced"), bytes);
  EXPECT_EQ(ReadFileBytes(dir_ / "created"), bytes);
  EXPECT_EQ(fs::status(PathOf("replaced")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(PreparedFileTest, AFailedCommitLeavesNoTemporaryFile) {
  const uint8_t byte = 'x';
  platform::PreparedFile file = platform::PrepareFileReplacing(PathOf("target"), &byte, 1);
  fs::create_directories(dir_ / "target" / "full");  // a directory in the way after all
  // The file cannot take the place of a directory, so the commit fails. It must remove its
  // temporary file before the exception leaves it, since the caller has nothing left to clean up
  // with.
  EXPECT_THROW(platform::CommitPreparedFile(file), FileCreateError);
  EXPECT_EQ(Entries(), std::vector<std::string>{"target"});
}

// The owner of a prepared file: removed with its owner unless committed, handed on by a move
// (as a folder import hands each script's file from its thread to the merge), never twice.
TEST_F(PreparedFileTest, APendingFileIsRemovedWithItsOwnerUnlessCommitted) {
  WriteFileBytes(dir_ / "kept", "old");
  const std::string bytes = "new bytes";
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  {
    // The end of this block is all that ends the pending file, so its removal has to come from the
    // destructor.
    platform::PendingFile dropped(PathOf("kept"), data, 9);
    EXPECT_EQ(ReadFileBytes(dropped.Temporary()), bytes);
    EXPECT_EQ(Entries().size(), 2u);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"kept"});

  // An object made without arguments holds no file and can take one over later.
  platform::PendingFile moved;
  EXPECT_FALSE(moved.Exists());
  {
    platform::PendingFile first(PathOf("created"), data, 9);
    // The move has to leave first empty. If it still held the name, its destructor at the end of
    // this block would remove the file that moved now owns.
    moved = std::move(first);
    EXPECT_FALSE(first.Exists());
  }
  ASSERT_TRUE(moved.Exists());
  EXPECT_EQ(Entries().size(), 2u);  // the move took the file along
  platform::PendingFile replaced(PathOf("other"), data, 9);
  // Before this line there are three entries: kept and two temporary files. The assignment first
  // removes the one meant for other, which leaves two, and no file named other ever appears.
  replaced = std::move(moved);  // the file it held goes
  EXPECT_EQ(Entries().size(), 2u);
  // A commit ends the ownership too, so neither the Discard that follows nor the destructor may
  // touch the file now in place.
  replaced.Commit();
  EXPECT_FALSE(replaced.Exists());
  replaced.Discard();  // nothing left to remove
  EXPECT_EQ(Entries(), (std::vector<std::string>{"created", "kept"}));
  EXPECT_EQ(ReadFileBytes(dir_ / "created"), bytes);
  EXPECT_EQ(ReadFileBytes(dir_ / "kept"), "old");
}

// Standard error pointed for a while at another file.
class StandardErrorRedirected {
 public:
  // Keeps a duplicate of the real standard error and then puts fd in its place. The change holds
  // for the whole process until the object is destroyed. The descriptor passed in stays open and
  // remains the caller's to close.
  explicit StandardErrorRedirected(int fd) : saved_(::dup(STDERR_FILENO)) {
    ::dup2(fd, STDERR_FILENO);
  }
  // Putting the saved descriptor back also closes the redirected one; the duplicate is no longer
  // needed after that.
  ~StandardErrorRedirected() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  // The duplicate of the real standard error, owned by this object from its constructor to its
  // destructor.
  int saved_;
};

TEST(StandardErrorTerminalTest, TellsATerminalFromAPipe) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  {
    // The inner block brings the real standard error back before the ends of the pipe are closed.
    StandardErrorRedirected redirected(pipeEnds[1]);
    EXPECT_FALSE(platform::StandardErrorIsTerminal());
    // Without a terminal there is no width to ask for, and the answer is 0, not a failure.
    EXPECT_EQ(platform::StandardErrorColumns(), 0);
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  // A pseudo-terminal gives the test a real terminal even when it runs without one. O_NOCTTY keeps
  // it from becoming the controlling terminal of the test process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The terminal's own end can be opened only after grantpt and unlockpt have been called on the
  // master.
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct winsize size {};
  // An uncommon width, so that a fixed default such as 80 cannot pass for the value read from the
  // terminal.
  size.ws_col = 97;
  size.ws_row = 30;
  ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
  {
    StandardErrorRedirected redirected(terminal);
    EXPECT_TRUE(platform::StandardErrorIsTerminal());
    EXPECT_EQ(platform::StandardErrorColumns(), 97);
  }
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace jot
