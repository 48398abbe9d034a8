// Replacing output files all at once and opening inputs that must be regular
// files: what reaches the disk, what is refused, and what a failure or an
// interrupt leaves behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/SafeFile.h"
#include "common/SpecialFiles.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class SafeFileTest : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir.path() / name; }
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
  ASSERT_EQ(during.size(), 2u);
  const std::string temp = during[0];
  EXPECT_EQ(temp.size(), 16u) << temp;
  EXPECT_EQ(temp.rfind(".sp-", 0), 0u) << temp;
  EXPECT_EQ(Slurp(Path("out.bin")), "old") << "the target changes only at Commit";

  ASSERT_TRUE(output.Commit());
  EXPECT_EQ(Slurp(Path("out.bin")), "new content");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.bin"});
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
  fs::create_symlink(Path("victim"), Path("swap"));
  fs::rename(Path("swap"), Path(temp));

  ASSERT_TRUE(output.Write("attack", 6));
  FileResult result = output.Commit();
  EXPECT_FALSE(result);
  EXPECT_EQ(result.fault, ffReplace);
  EXPECT_NE(result.error.find(Path("out.bin").string()), std::string::npos) << result.error;
  EXPECT_EQ(Slurp(Path("victim")), "precious");
  EXPECT_EQ(Slurp(Path("out.bin")), "old");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out.bin", "victim"}));
}

TEST_F(SafeFileTest, ReplacedFileKeepsItsPermissions) {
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
  EXPECT_EQ(Listing(), (std::vector<std::string>{"chain", "dangling", "link", "real", "sub"}));

  fs::create_symlink("loop", Path("loop"));
  FileResult loop = ReplaceFileContents(Path("loop"), "x", 1);
  EXPECT_EQ(loop.fault, ffCreate);
  EXPECT_EQ(loop.code, ELOOP);
}

TEST_F(SafeFileTest, OutputThatIsNotARegularFileIsRefusedAndLeftAsItIs) {
  for (const char* kind : SPECIAL_KINDS) {
    const fs::path special = Path(std::string("special-") + kind);
    if (!MakeSpecialFile(special, kind)) {
      ASSERT_STREQ(kind, "device") << "only a device node may need privileges";
      continue;  // not allowed to make one here
    }
    fs::create_symlink(special, Path(std::string("link-") + kind));
    for (const fs::path& name : {special, Path(std::string("link-") + kind)}) {
      FileResult result = ReplaceFileContents(name, "x", 1);
      EXPECT_EQ(result.fault, ffNotRegular) << name;
      EXPECT_NE(result.error.find(name.string()), std::string::npos) << result.error;
      EXPECT_NE(result.error.find("not a regular file"), std::string::npos) << result.error;
      EXPECT_EQ(FileKind(special), kind);
    }
  }
  for (const std::string& name : Listing()) EXPECT_NE(name.rfind(".sp-", 0), 0u) << name;
}

TEST_F(SafeFileTest, EveryNameTheFolderAcceptsCanBeWritten) {
  const std::string longest(255, 'n');
  FileResult result = ReplaceFileContents(Path(longest), "x", 1);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(Slurp(Path(longest)), "x");
  ASSERT_TRUE(ReplaceFileContents(Path(longest), "again", 5));  // replacing it too
  EXPECT_EQ(Slurp(Path(longest)), "again");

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

TEST_F(SafeFileTest, PermissionProblemIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  fs::create_directory(Path("locked"));
  WriteText(Path("locked/out.bin"), "old");
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
  FileResult result = ReplaceFileContents(Path("locked/out.bin"), "new", 3);
  ::chmod(Path("locked").c_str(), 0755);
  EXPECT_EQ(result.fault, ffCreate);
  EXPECT_EQ(result.error,
            "Cannot create file " + Path("locked/out.bin").string() + ": Permission denied");
  EXPECT_EQ(Slurp(Path("locked/out.bin")), "old");
}

// Runs `body` in a child process and returns its wait status.
template <class Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(SafeFileTest, FileSizeLimitFailsTheWriteInsteadOfEndingTheProgram) {
  // The limit applies to root too, so this runs for any user.
  WriteText(Path("out.bin"), "old");
  const fs::path out = Path("out.bin");
  const int status = InChild([&out] {
    InstallInterruptCleanup();
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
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
  EXPECT_EQ(Slurp(out), "old");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.bin"});
}

TEST_F(SafeFileTest, InterruptRemovesTheTemporaryFilesAndEndsWithTheSignal) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    WriteText(Path("a.bin"), "old a");
    const fs::path a = Path("a.bin"), b = Path("b.bin");
    const int status = InChild([&a, &b, number] {
      ::signal(number, SIG_DFL);  // as in a fresh program, whatever the test runner ignores
      InstallInterruptCleanup();
      FileReplacement first, second;
      if (!first.Begin(a) || !second.Begin(b)) return 3;
      if (!first.Write("partial", 7)) return 4;
      ::raise(number);
      return 5;  // not reached: the signal ends the program
    });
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
  EXPECT_EQ(ReadFull(input.Get(), text, sizeof text), 12);
  EXPECT_STREQ(text, "twelve bytes");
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
    FileDescriptor input(::dup(0));
    const int before = input.Get();
    std::uint64_t size = 77;
    FileResult result = OpenRegularInput(c.path, input, size);
    EXPECT_EQ(result.fault, c.fault) << c.path;
    EXPECT_NE(result.error.find(c.path.string()), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.mentions), std::string::npos) << result.error;
    EXPECT_EQ(input.Get(), before) << "left as it was";
    EXPECT_EQ(size, 77u);
  }
}

}  // namespace
}  // namespace servoprog::test
