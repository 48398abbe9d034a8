// Replacing output files all at once and opening inputs that must be regular
// files: what reaches the disk, what is refused, and what a failure or an
// interrupt leaves behind.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/SafeFile.h"
#include "common/SafeFilePosix.h"
#include "common/SpecialFiles.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits. Gives 0 when stat
// fails, so a missing file never matches any expected mode.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Runs `body` in a child process and returns its wait status.
template <class Body>
int InChild(Body body) {
  // The child ends with _exit, so the test runner's exit handlers and static destructors do not
  // run a second time in the copy. The parent gets the raw wait status, to be read with WIFEXITED
  // and similar macros.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A user id other than root's, for what root must not be allowed to do.
constexpr uid_t NOBODY = 65534;

// Runs `body` in a child process as the user `uid` (its own group, no others)
// and returns the body's result, or 100 when the child could not become
// that user.
template <class Body>
int AsUser(uid_t uid, Body body) {
  // Supplementary groups and the group id are dropped before the user id, because once setuid
  // leaves root the process can no longer change them. The user's id also serves as its group id.
  // When uid already is the effective user, nothing is changed.
  const int status = InChild([uid, &body] {
    if (uid != ::geteuid() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      return 100;
    return body();
  });
  // Folds the wait status into one number: the exit code, or 128 plus the signal number. For
  // example, a child killed by signal 11 gives 139. 100 stays reserved for "could not become the
  // user".
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SafeFileTest : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir.path() / name; }
  // Sorted by byte value, so '.' comes before letters and a ".sp-" temporary name is always first.
  // Later tests rely on this when they take Listing()[0].
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

// --- Replacing a file ----------------------------------------------------------------

TEST_F(SafeFileTest, ContentAppearsOnlyAtCommitThroughAShortTemporaryName) {
  WriteText(Path("out.bin"), "old");
  FileReplacement output;
  ASSERT_TRUE(output.Begin(Path("out.bin")));
  ASSERT_TRUE(output.Write("new content", 11));

  const std::vector<std::string> during = Listing();
  // Two entries: the untouched target and the temporary file opened by Begin.
  ASSERT_EQ(during.size(), 2u);
  const std::string temp = during[0];
  EXPECT_EQ(temp.size(), 16u) << temp;
  EXPECT_EQ(temp.rfind(".sp-", 0), 0u) << temp;
  EXPECT_EQ(Slurp(Path("out.bin")), "old") << "the target changes only at Commit";

  ASSERT_TRUE(output.Commit());
  EXPECT_EQ(Slurp(Path("out.bin")), "new content");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.bin"});
  // After Commit the replacement no longer holds an open descriptor.
  EXPECT_EQ(output.Descriptor(), -1);
}

TEST_F(SafeFileTest, WritesGoThroughTheDescriptorNeverTheTemporaryName) {
  // Another program swaps the temporary name for a link to a file it wants
  // overwritten; the content must neither reach that file nor be renamed in.
  WriteText(Path("victim"), "precious");
  WriteText(Path("out.bin"), "old");
  FileReplacement output;
  ASSERT_TRUE(output.Begin(Path("out.bin")));
  const std::string temp = Listing()[0];
  // Renaming the link over the temporary name swaps that directory entry in one step, while the
  // replacement still holds the descriptor of the file it created.
  fs::create_symlink(Path("victim"), Path("swap"));
  fs::rename(Path("swap"), Path(temp));

  // The write still succeeds because it goes to the descriptor. Only Commit can notice the swap.
  ASSERT_TRUE(output.Write("attack", 6));
  FileResult result = output.Commit();
  EXPECT_FALSE(result);
  EXPECT_EQ(result.fault, ffReplace);
  EXPECT_NE(result.error.find(Path("out.bin").string()), std::string::npos) << result.error;
  EXPECT_EQ(Slurp(Path("victim")), "precious");
  EXPECT_EQ(Slurp(Path("out.bin")), "old");
  // Commit leaves neither the planted link nor any temporary name behind.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out.bin", "victim"}));
}

TEST_F(SafeFileTest, SwapBetweenTheCheckAndTheRenameIsReportedAsAFailure) {
  // The temporary name is swapped after it was checked and before the rename
  // (a window no check before the rename can close): what the rename put in
  // place is not what was written, and saying "done" would be a lie.
  WriteText(Path("victim"), "precious");
  // Two rounds: a planted regular file and a planted link to victim, both renamed onto the
  // temporary name by the hook.
  for (const bool asLink : {false, true}) {
    WriteText(Path("out.bin"), "old");
    if (asLink)
      fs::create_symlink(Path("victim"), Path("planted"));
    else
      WriteText(Path("planted"), "planted");
    FileReplacement output;
    ASSERT_TRUE(output.Begin(Path("out.bin")));
    const std::string temp = Listing()[0];
    ASSERT_EQ(temp.rfind(".sp-", 0), 0u) << temp;
    // An empty tempName hook keeps the usual generated names. beforeRename runs after Commit's
    // check and just before its rename.
    output.SetHooksForTesting({.tempName = {}, .beforeRename = [this, &temp] {
                                 fs::rename(Path("planted"), Path(temp));
                               }});
    ASSERT_TRUE(output.Write("new", 3));

    FileResult result = output.Commit();
    EXPECT_FALSE(result) << (asLink ? "link" : "file");
    EXPECT_EQ(result.fault, ffReplace);
    EXPECT_NE(result.error.find("Cannot replace file " + Path("out.bin").string()),
              std::string::npos)
        << result.error;
    EXPECT_EQ(Slurp(Path("victim")), "precious");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"out.bin", "victim"}));
    // What the rename put at out.bin is not checked here. It is removed so each round starts again
    // from WriteText above.
    fs::remove(Path("out.bin"));
  }
}

TEST_F(SafeFileTest, TemporaryNameAlreadyTakenIsNeverOpenedOrFollowed) {
  // Whatever another program put at the temporary name first stays as it was:
  // the create is exclusive and the next name is tried.
  const std::string taken = ".sp-taken000.tmp", free = ".sp-free0000.tmp";
  // The first attempt gets the planted name and every later attempt gets the free one, so exactly
  // one retry is expected.
  auto names = [&](int attempt) { return attempt == 0 ? taken : free; };
  WriteText(Path("victim"), "precious");
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* kind;  // FileKind of the taken name afterwards
  };
  const Case cases[] = {
      {"someone's file", [&] { WriteText(Path(taken), "theirs"); }, "regular"},
      {"link to a file", [&] { fs::create_symlink(Path("victim"), Path(taken)); }, "link"},
      {"dangling link", [&] { fs::create_symlink(Path("made"), Path(taken)); }, "link"},
  };
  for (const Case& c : cases) {
    WriteText(Path("out.bin"), "old");
    c.plant();
    FileReplacement output;
    output.SetHooksForTesting({.tempName = names, .beforeRename = {}});
    FileResult begun = output.Begin(Path("out.bin"));
    ASSERT_TRUE(begun) << c.what << ": " << begun.error;
    // The new file is made at the free name beside the planted one, which is left in place.
    EXPECT_EQ(Listing(), (std::vector<std::string>{free, taken, "out.bin", "victim"})) << c.what;
    ASSERT_TRUE(output.Write("new", 3));
    ASSERT_TRUE(output.Commit()) << c.what;

    EXPECT_EQ(Slurp(Path("out.bin")), "new") << c.what;
    EXPECT_EQ(FileKind(Path(taken)), c.kind) << c.what;
    if (std::string(c.kind) == "regular") {
      EXPECT_EQ(Slurp(Path(taken)), "theirs");
    }
    EXPECT_EQ(Slurp(Path("victim")), "precious") << c.what;
    // The dangling link pointed at "made". If the create had followed it, that file would now
    // exist.
    EXPECT_EQ(FileKind(Path("made")), "missing") << c.what;
    fs::remove(Path(taken));
  }

  // Every name taken: the create fails and says why, nothing is left behind.
  WriteText(Path(taken), "theirs");
  FileReplacement crowded;
  // Every attempt gets the same taken name, so no attempt can succeed.
  crowded.SetHooksForTesting({.tempName = [&](int) { return taken; }, .beforeRename = {}});
  FileResult full = crowded.Begin(Path("out.bin"));
  EXPECT_EQ(full.fault, ffCreate);
  EXPECT_EQ(full.code, EEXIST);
  EXPECT_EQ(Slurp(Path(taken)), "theirs");
  EXPECT_EQ(Listing(), (std::vector<std::string>{taken, "out.bin", "victim"}));
}

TEST_F(SafeFileTest, ReplacedFileKeepsItsPermissions) {
  // Includes read-only 0444. The replacement still succeeds there, because the name is replaced in
  // the folder rather than the old file being opened for writing.
  const mode_t modes[] = {0600, 0640, 0755, 0444};
  for (mode_t mode : modes) {
    WriteText(Path("out.bin"), "old");
    ASSERT_EQ(::chmod(Path("out.bin").c_str(), mode), 0);
    ASSERT_TRUE(ReplaceFileContents(Path("out.bin"), "new", 3));
    EXPECT_EQ(ModeOf(Path("out.bin")), mode) << std::oct << mode;
    EXPECT_EQ(Slurp(Path("out.bin")), "new");
  }
}

TEST_F(SafeFileTest, NewFileGetsTheModeAnOrdinaryCreateWouldGive) {
  const mode_t masks[] = {0022, 0027, 0077, 0};
  for (mode_t mask : masks) {
    // The umask is restored before any assertion, so a failure cannot leave it changed for later
    // tests. For example, umask 0027 must give 0640.
    const mode_t previous = ::umask(mask);
    FileResult result = ReplaceFileContents(Path("new.bin"), "x", 1);
    ::umask(previous);
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(ModeOf(Path("new.bin")), 0666 & ~mask) << std::oct << mask;
    fs::remove(Path("new.bin"));
  }
}

TEST_F(SafeFileTest, LinksAreFollowedToTheFileTheyName) {
  struct Case {
    const char* link;    // the name written to
    const char* target;  // the file that must receive the content
  };
  fs::create_directory(Path("sub"));
  WriteText(Path("real"), "old");
  fs::create_symlink("real", Path("link"));
  fs::create_symlink("link", Path("chain"));
  fs::create_symlink("../real", Path("sub/up"));
  fs::create_symlink(Path("sub/absent"), Path("dangling"));
  // Cases: a relative link, a chain of two links, a link in a subfolder whose "../" is resolved
  // from the link's own folder, and a dangling absolute link whose missing target gets created.
  const Case cases[] = {{"link", "real"},
                        {"chain", "real"},
                        {"sub/up", "real"},
                        {"dangling", "sub/absent"}};
  for (const Case& c : cases) {
    const std::string content = std::string("via ") + c.link;
    FileResult result = ReplaceFileContents(Path(c.link), content.data(), content.size());
    ASSERT_TRUE(result) << c.link << ": " << result.error;
    EXPECT_EQ(FileKind(Path(c.link)), "link") << c.link;
    EXPECT_EQ(FileKind(Path(c.target)), "regular") << c.link;
    EXPECT_EQ(Slurp(Path(c.target)), content) << c.link;
  }
  // No temporary file is left, and "sub/absent" sits inside "sub", so the top level is unchanged.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"chain", "dangling", "link", "real", "sub"}));

  // A link to itself can never resolve, so the create fails with ELOOP.
  fs::create_symlink("loop", Path("loop"));
  FileResult loop = ReplaceFileContents(Path("loop"), "x", 1);
  EXPECT_EQ(loop.fault, ffCreate);
  EXPECT_EQ(loop.code, ELOOP);
}

TEST_F(SafeFileTest, OutputThatIsNotARegularFileIsRefusedAndLeftAsItIs) {
  for (const char* kind : SPECIAL_KINDS) {
    const fs::path special = Path(std::string("special-") + kind);
    // Making a device node may need privileges, so only that kind may be skipped. Any other kind
    // that cannot be made fails the test.
    if (!MakeSpecialFile(special, kind)) {
      ASSERT_STREQ(kind, "device") << "only a device node may need privileges";
      continue;  // not allowed to make one here
    }
    fs::create_symlink(special, Path(std::string("link-") + kind));
    // Both the special file itself and a link to it are refused, and the special file keeps its
    // kind.
    for (const fs::path& name : {special, Path(std::string("link-") + kind)}) {
      FileResult result = ReplaceFileContents(name, "x", 1);
      EXPECT_EQ(result.fault, ffNotRegular) << name;
      EXPECT_NE(result.error.find(name.string()), std::string::npos) << result.error;
      EXPECT_NE(result.error.find("not a regular file"), std::string::npos) << result.error;
      EXPECT_EQ(FileKind(special), kind);
    }
  }
  // No refused attempt may leave a temporary name behind.
  for (const std::string& name : Listing()) EXPECT_NE(name.rfind(".sp-", 0), 0u) << name;
}

TEST_F(SafeFileTest, EveryNameTheFolderAcceptsCanBeWritten) {
  // A 255-character name is the longest a common folder accepts. Writing it works only because the
  // temporary name has a fixed length of its own rather than growing with the target's name.
  const std::string longest(255, 'n');
  FileResult result = ReplaceFileContents(Path(longest), "x", 1);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(Slurp(Path(longest)), "x");
  ASSERT_TRUE(ReplaceFileContents(Path(longest), "again", 5));  // replacing it too
  EXPECT_EQ(Slurp(Path(longest)), "again");

  // One character more is refused by the file system, and nothing is created.
  FileResult tooLong = ReplaceFileContents(Path(longest + "n"), "x", 1);
  EXPECT_EQ(tooLong.fault, ffCreate);
  EXPECT_EQ(tooLong.code, ENAMETOOLONG);
  EXPECT_EQ(Listing(), std::vector<std::string>{longest});
}

TEST_F(SafeFileTest, FailuresBeforeWritingNameTheFileAndCreateNothing) {
  struct Case {
    fs::path path;
    TFileFault fault;
    std::string error;
  };
  // The second case ends with the system's own error text after the path.
  const Case cases[] = {
      {"", ffNoName, "No output file name given"},
      {Path("missing/out.bin"), ffCreate,
       "Cannot create file " + Path("missing/out.bin").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    FileReplacement output;
    FileResult result = output.Begin(c.path);
    EXPECT_EQ(result.fault, c.fault) << c.path;
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(output.Descriptor(), -1);
  }
  EXPECT_TRUE(Listing().empty());
}

TEST_F(SafeFileTest, WritableFileInAFolderThatIsNotSaysTheFolderMustBeWritable) {
  // Permission bits do not stop root: as root, the check runs as another user.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directory(Path("locked"));
  WriteText(Path("locked/out.bin"), "old");
  ASSERT_EQ(::chmod(Path("locked/out.bin").c_str(), 0666), 0);
  // The file itself is writable by anyone, but the folder is read-only, so a new name cannot be
  // made there for the replacement.
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
  const fs::path out = Path("locked/out.bin");
  const std::string expected = "Cannot create file " + out.string() + ": the folder " +
                               Path("locked").string() +
                               " must be writable to write a file in it (Permission denied)";
  // Root ignores permission bits, so as root the check runs as NOBODY. Any other user runs it as
  // itself.
  const int status = AsUser(::geteuid() == 0 ? NOBODY : ::geteuid(), [&] {
    FileResult checked = CheckOutputPath(out);
    FileReplacement output;
    FileResult begun = output.Begin(out);
    // The child can only return a status, so any mismatched message goes to standard error to
    // explain a failure.
    if (checked.error != expected) std::fprintf(stderr, "check: %s\n", checked.error.c_str());
    if (begun.error != expected) std::fprintf(stderr, "begin: %s\n", begun.error.c_str());
    return checked.error == expected && checked.fault == ffCreate && begun.error == expected ? 0
                                                                                             : 1;
  });
  ::chmod(Path("locked").c_str(), 0755);
  EXPECT_EQ(status, 0) << "the messages are on standard error";
  EXPECT_EQ(Slurp(out), "old");
  // The folder holds only the old file: no temporary file was made.
  EXPECT_EQ(fs::directory_iterator(Path("locked"))->path(), out) << "nothing else in the folder";
}

// An output path is checked before any work, in the words the write would fail with.
TEST_F(SafeFileTest, OutputPathIsCheckedWithoutCreatingAnything) {
  struct Case {
    fs::path path;
    TFileFault fault;   // ffNone: the output can be written
    const char* words;  // in the message
  };
  WriteText(Path("existing"), "old");
  fs::create_symlink("made", Path("dangling"));
  fs::create_symlink("nowhere/out.bin", Path("astray"));
  fs::create_symlink("loop", Path("loop"));
  ASSERT_TRUE(MakeSpecialFile(Path("folder"), "directory"));
  ASSERT_TRUE(MakeSpecialFile(Path("fifo"), "fifo"));
  const std::vector<std::string> before = Listing();
  // Cases: a new name, an existing file, a dangling link whose target could be created, and the
  // longest name. Then the failures: a missing folder, a link into a missing folder, a link loop,
  // a name one character too long, a directory, a FIFO, and an empty name.
  const Case cases[] = {
      {Path("new.bin"), ffNone, ""},
      {Path("existing"), ffNone, ""},
      {Path("dangling"), ffNone, ""},
      {Path(std::string(255, 'n')), ffNone, ""},
      {Path("missing/out.bin"), ffCreate, ": No such file or directory"},
      {Path("astray"), ffCreate, ": No such file or directory"},
      {Path("loop"), ffCreate, ": Too many levels of symbolic links"},
      {Path(std::string(256, 'n')), ffCreate, ": File name too long"},
      {Path("folder"), ffNotRegular, ": it is a directory, not a regular file"},
      {Path("fifo"), ffNotRegular, ": it is a FIFO, not a regular file"},
      {"", ffNoName, "No output file name given"},
  };
  for (const Case& c : cases) {
    FileResult checked = CheckOutputPath(c.path);
    EXPECT_EQ(checked.fault, c.fault) << c.path << ": " << checked.error;
    EXPECT_NE(checked.error.find(c.words), std::string::npos) << checked.error;
    if (c.fault != ffNone) {
      EXPECT_NE(checked.error.find(c.path.string()), std::string::npos) << checked.error;
    }
    EXPECT_EQ(Listing(), before) << c.path;
    // Each output goes out of scope at the end of the loop body. An abandoned replacement removes
    // its temporary file, as a later test shows, so the listing check in the next round still
    // holds.
    FileReplacement output;
    FileResult begun = output.Begin(c.path);
    EXPECT_EQ(begun.error, checked.error) << "the same words as the write itself";
  }
}

// --- Following links -------------------------------------------------------------------

// A link, the folder holding it, and who follows it.
struct LinkCase {
  const char* name;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t linkOwner;
  uid_t follower;
  bool follow;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkFollowTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkFollowTest, Decision) {
  const LinkCase& c = GetParam();
  // S_IFDIR is added so the mode describes a directory, as stat would report it.
  EXPECT_EQ(MayFollowLink(S_IFDIR | c.folderMode, c.folderOwner, c.linkOwner, c.follower),
            c.follow);
}

// The same cases on disk, for real users: only root can give a link to
// another user and become another user.
TEST_P(LinkFollowTest, OnDisk) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: links owned by other users and a second user id";
  const LinkCase& c = GetParam();
  TempDir dir;
  // open and victim are writable by anyone, so only the link rule can stop the write. lchown
  // changes the link's owner, not the victim's.
  const fs::path shared = dir.path() / "shared", open = dir.path() / "open";
  const fs::path link = shared / "link", victim = open / "victim";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directory(shared);
  fs::create_directory(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  WriteText(victim, "precious");
  ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
  fs::create_symlink(victim, link);
  ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
  ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
  ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);

  // 0 written through the link, 1 refused as a link, 2 anything else; plus
  // what an ordinary open says of the same link, times 4.
  const int result = AsUser(c.follower, [&link] {
    FileResult written = ReplaceFileContents(link, "through", 7);
    const int ours = written ? 0 : written.fault == ffLink ? 1 : 2;
    if (ours == 2) std::fprintf(stderr, "%s\n", written.error.c_str());
    const int fd = ::open(link.c_str(), O_WRONLY | O_CLOEXEC);
    const int kernel = fd >= 0 ? 0 : errno == EACCES ? 1 : 2;
    if (fd >= 0) ::close(fd);
    return ours + 4 * kernel;
  });
  ASSERT_LT(result, 100) << "could not become user " << c.follower;
  const int ours = result % 4, kernel = result / 4;
  EXPECT_EQ(ours, c.follow ? 0 : 1);
  EXPECT_EQ(Slurp(victim), c.follow ? "through" : "precious");
  // The system's decision is compared only where its own protection for links in shared folders is
  // switched on.
  if (Slurp("/proc/sys/fs/protected_symlinks") == "1\n") {
    EXPECT_EQ(kernel, ours) << "the system decides the other way";
  }
  // No temporary name may be left in either folder, whichever way the case went.
  for (const fs::path& folder : {shared, open})
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_NE(entry.path().filename().string().rfind(".sp-", 0), 0u) << entry.path();
}

// 01777 is a sticky folder writable by anyone. In such a folder the table allows the write only
// when the follower or the folder's owner owns the link. A folder that is not sticky, not writable
// by others, or private always allows it.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkFollowTest,
    ::testing::Values(
        // The fault: root writing through another user's link in a folder such as /tmp.
        LinkCase{"RootThroughOthersLinkInSharedFolder", 01777, 0, NOBODY, 0, false},
        LinkCase{"UserThroughThirdUsersLinkInSharedFolder", 01777, 0, 1, NOBODY, false},
        LinkCase{"SharedFolderOfAnotherOwner", 01777, 1, NOBODY, 0, false},
        LinkCase{"OnlyOthersMayWriteAndSticky", 01002, 0, NOBODY, 0, false},
        LinkCase{"OwnLinkInSharedFolder", 01777, 0, NOBODY, NOBODY, true},
        LinkCase{"RootsOwnLinkInSharedFolder", 01777, 0, 0, 0, true},
        LinkCase{"FolderOwnersLinkForAnotherUser", 01777, 0, 0, NOBODY, true},
        LinkCase{"FolderOwnersLinkForRoot", 01777, NOBODY, NOBODY, 0, true},
        LinkCase{"WritableByAnyoneButNotSticky", 0777, 0, NOBODY, 0, true},
        LinkCase{"StickyButNotWritableByAnyone", 01775, 0, NOBODY, 0, true},
        LinkCase{"PrivateFolder", 0755, NOBODY, NOBODY, 0, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SafeFileTest, FileSizeLimitFailsTheWriteInsteadOfEndingTheProgram) {
  // The limit applies to root too, so this runs for any user.
  WriteText(Path("out.bin"), "old");
  const fs::path out = Path("out.bin");
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. The child
  // exits normally only if, with InstallInterruptCleanup in place, the write instead fails with
  // EFBIG and a message naming the file.
  const int status = InChild([&out] {
    InstallInterruptCleanup();
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered, which needs no privileges. A refusal returns 3.
    limit.rlim_cur = 1000;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const std::string big(5000, 'b');
    FileResult result = ReplaceFileContents(out, big.data(), big.size());
    const bool named = result.fault == ffWrite && result.code == EFBIG &&
                       result.error == "Cannot write file " + out.string() + ": File too large";
    return named ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The failed write leaves the target's old content and no temporary file.
  EXPECT_EQ(Slurp(out), "old");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.bin"});
}

TEST_F(SafeFileTest, InterruptRemovesTheTemporaryFilesAndEndsWithTheSignal) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    WriteText(Path("a.bin"), "old a");
    const fs::path a = Path("a.bin"), b = Path("b.bin");
    // Two replacements are open when the signal arrives, one with partial content. b.bin never
    // existed before.
    const int status = InChild([&a, &b, number] {
      ::signal(number, SIG_DFL);  // as in a fresh program, whatever the test runner ignores
      InstallInterruptCleanup();
      FileReplacement first, second;
      if (!first.Begin(a) || !second.Begin(b)) return 3;
      if (!first.Write("partial", 7)) return 4;
      ::raise(number);
      return 5;  // not reached: the signal ends the program
    });
    // The child must end by the same signal, not by an exit status, and both temporary files must
    // be gone.
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << number << ", status " << status;
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_EQ(Slurp(a), "old a");
    EXPECT_EQ(Listing(), std::vector<std::string>{"a.bin"}) << "signal " << number;
  }
}

TEST_F(SafeFileTest, AbandonedReplacementLeavesTheTargetAndNoTemporaryFile) {
  WriteText(Path("out.bin"), "old");
  {
    FileReplacement output;
    ASSERT_TRUE(output.Begin(Path("out.bin")));
    ASSERT_TRUE(output.Write("half", 4));
  }
  // Destroying a replacement without Commit discards its temporary file.
  EXPECT_EQ(Slurp(Path("out.bin")), "old");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.bin"});
}

// --- Opening an input ----------------------------------------------------------------

TEST_F(SafeFileTest, RegularInputOpensAtItsStartForBlockingReads) {
  WriteText(Path("in.bin"), "twelve bytes");
  FileDescriptor input;
  std::uint64_t size = 0;
  ASSERT_TRUE(OpenRegularInput(Path("in.bin"), input, size));
  EXPECT_EQ(size, 12u);
  char text[16] = {};
  // Asked for 16 bytes, the read stops at the file's end after 12.
  EXPECT_EQ(ReadFull(input.Get(), text, sizeof text), 12);
  EXPECT_STREQ(text, "twelve bytes");
  // The input is opened in blocking mode and marked close-on-exec.
  EXPECT_EQ(::fcntl(input.Get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(input.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(SafeFileTest, InputThatIsNotARegularFileIsRefusedWithoutBlocking) {
  struct Case {
    fs::path path;
    TFileFault fault;
    const char* mentions;
  };
  ASSERT_TRUE(MakeSpecialFile(Path("fifo"), "fifo"));
  ASSERT_TRUE(MakeSpecialFile(Path("socket"), "socket"));
  fs::create_symlink("fifo", Path("link-to-fifo"));
  const Case cases[] = {
      {Path("fifo"), ffNotRegular, "it is a FIFO, not a regular file"},
      {Path("link-to-fifo"), ffNotRegular, "it is a FIFO, not a regular file"},
      {Path("socket"), ffNotRegular, "it is a socket, not a regular file"},
      {dir.path(), ffNotRegular, "it is a directory, not a regular file"},
      {"/dev/zero", ffNotRegular, "it is a character device, not a regular file"},
      // Says it is empty, yet holds text.
      {"/proc/self/status", ffNotRegular, "more bytes than its size says"},
      {Path("missing"), ffOpen, "No such file or directory"},
      {"", ffNoName, "No input file name given"},
  };
  for (const Case& c : cases) {
    // A valid descriptor and the size 77 serve as markers: each refusal must leave both untouched.
    FileDescriptor input(::dup(0));
    const int before = input.Get();
    std::uint64_t size = 77;
    FileResult result = OpenRegularInput(c.path, input, size);
    EXPECT_EQ(result.fault, c.fault) << c.path;
    // Every message names the path it refused. For the empty path this check holds trivially,
    // since any text contains the empty string.
    EXPECT_NE(result.error.find(c.path.string()), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.mentions), std::string::npos) << result.error;
    EXPECT_EQ(input.Get(), before) << "left as it was";
    EXPECT_EQ(size, 77u);
  }
}

}  // namespace
}  // namespace servoprog::test
