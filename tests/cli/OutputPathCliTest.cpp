// Every command that writes a file checks its output before it starts: an
// output it could never write is bad usage (exit 2, the reason on standard
// error), found before any report reaches an adapter and before any work, so
// nothing is read for nothing and nothing is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Process.h"

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct WritingCommand {
  const char* name;
  // The arguments, with OUT standing for the output; IN names an input file
  // the command accepts, DEVICE an adapter nobody serves.
  std::vector<std::string> args;
};

void PrintTo(const WritingCommand& c, std::ostream* os) {
  *os << c.name;
}

class OutputPathCliTest : public ::testing::TestWithParam<WritingCommand> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(work);
    std::ofstream(in, std::ios::binary) << std::string(95, '\x10');
    fs::create_symlink("loop", work / "loop");
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(work))
      names.push_back(entry.path().lexically_relative(work).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the command with `out` for OUT, as `prefix` says (another user).
  ProcessResult Run(const fs::path& out, std::vector<std::string> prefix = {}) const {
    std::vector<std::string> args = std::move(prefix);
    args.push_back(SERVOPROG_BIN);
    for (const std::string& arg : GetParam().args)
      args.push_back(arg == "OUT"      ? out.string()
                     : arg == "IN"     ? in.string()
                     : arg == "DEVICE" ? "unix:" + (dir.path() / "nobody.sock").string()
                                       : arg);
    return RunProcess(args, dir.path(), std::chrono::seconds(20));
  }

  TempDir dir;
  fs::path work = dir.path() / "work";
  fs::path in = dir.path() / "in.svo";
};

TEST_P(OutputPathCliTest, OutputThatCannotBeWrittenIsRefusedBeforeStarting) {
  struct Bad {
    fs::path out;
    std::string words;  // after "servoprog: "
  };
  auto create = [](const fs::path& out, const char* reason) {
    return "Cannot create file " + out.string() + ": " + reason;
  };
  const fs::path missing = work / "missing" / "out.svo", loop = work / "loop",
                 tooLong = work / std::string(256, 'n');
  std::vector<Bad> cases = {
      {missing, create(missing, "No such file or directory")},
      {loop, create(loop, "Too many levels of symbolic links")},
      {tooLong, create(tooLong, "File name too long")},
  };
  if (::geteuid() == 0) {
    // Another user's link in a shared folder such as /tmp: root must not follow it.
    const fs::path shared = work / "shared", planted = shared / "out.svo";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_symlink(work / "victim", planted);
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    cases.push_back({planted, "Cannot write file " + planted.string() + ": " + planted.string() +
                                  " is a link another user made in " + shared.string()});
  }
  const std::vector<std::string> before = Listing();
  for (const Bad& c : cases) {
    ProcessResult r = Run(c.out);
    EXPECT_EQ(r.status, 2) << c.words << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_THAT(r.err, HasSubstr("servoprog: " + c.words));
    EXPECT_EQ(r.out, "") << "nothing reported before the refusal";
    EXPECT_EQ(Listing(), before);
  }
}

TEST_P(OutputPathCliTest, WritableFileInAFolderThatIsNotIsRefusedNamingTheFolder) {
  // Permission bits do not stop root: root runs the command as another user.
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as nobody";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  const fs::path locked = work / "locked", out = locked / "out.svo";
  fs::create_directory(locked);
  std::ofstream(out) << "old";
  ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ProcessResult r = Run(out, prefix);
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("servoprog: Cannot create file " + out.string() + ": the folder " +
                               locked.string() + " must be writable"));
  EXPECT_THAT(r.err, ::testing::Not(
                         HasSubstr("Cannot create file " + out.string() + ": Permission denied")));
  EXPECT_EQ(Slurp(out), "old");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"locked", "locked/out.svo", "loop"}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OutputPathCliTest,
    ::testing::Values(
        // A long wait for an adapter nobody serves: refused at once, or the
        // output was not checked first.
        WritingCommand{"read", {"--device", "DEVICE", "--wait-ms", "5000", "read", "-o", "OUT"}},
        WritingCommand{"params_set", {"params", "set", "IN", "OUT", "--kind", "type3", "angle=20"}},
        WritingCommand{"package_encrypt", {"package", "encrypt", "IN", "OUT"}},
        WritingCommand{"package_decrypt", {"package", "decrypt", "IN", "OUT"}},
        // Checked before the entry is even looked up.
        WritingCommand{"history_show", {"history", "show", "1", "-o", "OUT"}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace servoprog::test
