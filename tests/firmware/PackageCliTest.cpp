// The command line's package commands, run as a user runs them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ContainerHelpers.h"
#include "common/SpecialFiles.h"
#include "firmware/XAes.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

// status is the exit code, or -1 when the shell did not exit normally or popen failed.
struct CliRun {
  int status;
  std::string output;  // standard output and standard error together
};

// Builds one shell line: env as variable assignments that apply to this command only, the quoted
// binary, args spliced in unquoted, and 2>&1 so both streams land in output; since args is shell
// text, callers quote paths with Q. Output is read to end of file before pclose waits for the
// child.
CliRun Servoprog(const std::string& args, const std::string& env = "") {
  // SERVOPROG_BIN is joined by literal concatenation, so it must expand to a string literal.
  const std::string command = env + " '" SERVOPROG_BIN "' " + args + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Single quotes make the shell pass the path as one word, keeping blanks and other special
// characters literal.
std::string Q(const std::string& path) {
  return "'" + path + "'";
}

class PackageCli : public ::testing::Test {
 protected:
  // Only the files the test made itself; temporary files must not linger.
  std::vector<std::string> Listing() const {
    // Sorted by byte value so tests can compare against a fixed list, e.g. "back.txt" < "p.sfw" <
    // "plain.txt" because 'a' < 'l' at the second character.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs servoprog without a shell, at most 20 s (-1 when it had to be killed); its
  // output is kept outside the scratch folder.
  ProcessResult Run(std::vector<std::string> args) const {
    // No shell here, so each element reaches servoprog as exactly one argument, even an empty
    // string.
    args.insert(args.begin(), SERVOPROG_BIN);
    return RunProcess(args, logs.path(), std::chrono::seconds(20));
  }
  // The same through the shell, for a umask or a resource limit of its own.
  ProcessResult RunShell(const std::string& command) const {
    return RunProcess({"/bin/sh", "-c", command}, logs.path(), std::chrono::seconds(20));
  }
  // Names in the scratch folder beginning ".sp-", the form these tests look for as temporaries;
  // rfind at position 0 is a prefix test.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const std::string& name : Listing())
      if (name.rfind(".sp-", 0) == 0) names.push_back(name);
    return names;
  }
  // A container of `plain` made with the default key and check byte.
  void WriteContainer(const std::string& name, const Bytes& data) const {
    WriteFile(dir / name, OsslContainer(Bytes(16, PACKAGE_KEY_BYTE), CONTAINER_CHECK_BYTE, data));
  }

  ScratchDir dir;
  TempDir logs;
  // 1000 bytes is not a multiple of 16, so the encrypted data pads to 1008 and a container of it
  // is 16 + 1008 bytes.
  const Bytes plain = RandomBytes(1000, 1000);
};

TEST_F(PackageCli, RoundTripWithTheDefaultKeyAndCheckByte) {
  WriteFile(dir / "plain.txt", plain);
  CliRun r = Servoprog("package encrypt " + Q(dir / "plain.txt") + " " + Q(dir / "p.sfw"));
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes container = ReadFile(dir / "p.sfw");
  // One 16-byte header block plus 1008 bytes of data, the next multiple of 16 above 1000.
  ASSERT_EQ(container.size(), 16u + 1008u);
  const Bytes key(16, PACKAGE_KEY_BYTE);
  // The first block on its own decrypts to the header, which carries the plaintext length and the
  // check byte.
  EXPECT_EQ(Ossl(false, key, Bytes(container.begin(), container.begin() + 16), nullptr),
            Header(1000, CONTAINER_CHECK_BYTE));

  r = Servoprog("package decrypt " + Q(dir / "p.sfw") + " " + Q(dir / "back.txt"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "back.txt"), plain);
  // Exactly the three named files: no temporary is left behind.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"back.txt", "p.sfw", "plain.txt"}));
}

TEST_F(PackageCli, SettingsFromOptionsAndEnvironmentReachTheContainer) {
  WriteFile(dir / "plain.txt", plain);
  // Both bytes are read as hex, with or without 0x and in either letter case: "11" is 0x11 and
  // "0x3c" is 0x3C.
  CliRun r = Servoprog("--key-byte 11 --check-byte 0x3c package encrypt " + Q(dir / "plain.txt") +
                       " " + Q(dir / "p.sfw"));
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes container = ReadFile(dir / "p.sfw");
  ASSERT_GE(container.size(), 16u);
  EXPECT_EQ(Ossl(false, Bytes(16, 0x11), Bytes(container.begin(), container.begin() + 16), nullptr),
            Header(1000, 0x3C));

  // The environment stands in for the options; decryption succeeds only if the key and check byte
  // it carries both match those used to encrypt.
  r = Servoprog("package decrypt " + Q(dir / "p.sfw") + " " + Q(dir / "back.txt"),
                "SERVOPROG_KEY_BYTE=11 SERVOPROG_CHECK_BYTE=3C");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "back.txt"), plain);
}

struct FailedDecrypt {
  const char* name;
  // Shell text placed before "package", so these act as global options.
  const char* options;
  const char* message;
};

class PackageCliFailure : public PackageCli, public ::testing::WithParamInterface<FailedDecrypt> {};

TEST_P(PackageCliFailure, ExitsOneAndLeavesNoOutputOrTemporaryFile) {
  const FailedDecrypt& c = GetParam();
  WriteFile(dir / "p.sfw", OsslContainer(Bytes(16, PACKAGE_KEY_BYTE), CONTAINER_CHECK_BYTE, plain));
  // Dropping the last 16 bytes removes one whole data block, so the header still checks but the
  // data ends short.
  if (std::string(c.name) == "truncated") {
    Bytes container = ReadFile(dir / "p.sfw");
    container.resize(container.size() - 16);
    WriteFile(dir / "p.sfw", container);
  }
  const CliRun r = Servoprog(std::string(c.options) + " package decrypt " + Q(dir / "p.sfw") + " " +
                             Q(dir / "out.txt"));
  // Status 1 here, unlike the 2 given below for an input that cannot be opened.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  // No out.txt and no temporary: a failed decryption creates nothing.
  EXPECT_EQ(Listing(), std::vector<std::string>{"p.sfw"});

  // An existing output survives a failed decryption untouched.
  WriteFile(dir / "out.txt", Bytes{'k', 'e', 'e', 'p'});
  const CliRun again = Servoprog(std::string(c.options) + " package decrypt " + Q(dir / "p.sfw") +
                                 " " + Q(dir / "out.txt"));
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_EQ(ReadFile(dir / "out.txt"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out.txt", "p.sfw"}));
}

// A wrong check byte and a wrong key give the same message, since each shows up only as a failed
// header check.
INSTANTIATE_TEST_SUITE_P(Cases, PackageCliFailure,
                         ::testing::Values(FailedDecrypt{"wrong_check_byte", "--check-byte 5B",
                                                         "Error: header check failed"},
                                           FailedDecrypt{"wrong_key_byte", "--key-byte 5B",
                                                         "Error: header check failed"},
                                           FailedDecrypt{"truncated", "",
                                                         "Error: container ends early"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PackageCli, UnreadableInputIsABadInputFile) {
  // Both commands with the same missing input: status 2, the path and the system's reason in the
  // output, and not even the output file is created.
  for (const char* command : {"encrypt", "decrypt"}) {
    const CliRun r = Servoprog(std::string("package ") + command + " " + Q(dir / "missing.bin") +
                               " " + Q(dir / "out.bin"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(dir / "missing.bin"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;
    EXPECT_TRUE(Listing().empty());
  }
}

TEST_F(PackageCli, OutputInAMissingFolderIsRefusedWithTheReason) {
  WriteFile(dir / "plain.txt", plain);
  const CliRun r =
      Servoprog("package encrypt " + Q(dir / "plain.txt") + " " + Q(dir / "nowhere/p.sfw"));
  // The output's parent folder does not exist, so creating the file fails with the system's
  // reason, and the message gives the full path.
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("servoprog: Cannot create file " + dir / "nowhere/p.sfw"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;
}

TEST_F(PackageCli, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  ASSERT_TRUE(MakeSpecialFile(dir / "fifo", "fifo"));
  ASSERT_TRUE(MakeSpecialFile(dir / "folder", "directory"));
  // Snapshot taken after making the FIFO and the folder, so the comparison below means the runs
  // added nothing.
  const std::vector<std::string> before = Listing();
  // A FIFO would wait forever for a writer; the device and the generated file would
  // give an endless or an empty container.
  for (const std::string& input :
       {dir / "fifo", dir / "folder", std::string("/dev/zero"), std::string("/proc/self/status")}) {
    for (const char* command : {"encrypt", "decrypt"}) {
      // Run bounds each run by 20 s; a tool blocked opening the FIFO would be killed and give -1,
      // failing the status check.
      const ProcessResult r = Run({"package", command, input, dir / "out"});
      EXPECT_EQ(r.status, 2) << command << " " << input << ": " << r.err;
      // The message names the input, then gives a reason after ": ".
      EXPECT_NE(r.err.find("Cannot open file " + input + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
      EXPECT_EQ(Listing(), before) << command << " " << input;
    }
  }
}

TEST_F(PackageCli, OutputsThatAreNotRegularFilesAreRefusedAndLeftAsTheyAre) {
  WriteFile(dir / "plain.txt", plain);
  WriteContainer("p.sfw", plain);
  // Tries each kind that SpecialFiles.h lists, both as the output itself and through a symbolic
  // link to it.
  for (const char* kind : SPECIAL_KINDS) {
    const std::string special = dir / (std::string("out-") + kind);
    // Only making a device node may be refused, as when the test lacks the privilege; any other
    // kind failing stops the test.
    if (!MakeSpecialFile(special, kind)) {
      ASSERT_STREQ(kind, "device") << "only a device node may need privileges";
      continue;  // not allowed to make one here
    }
    const std::string link = dir / (std::string("link-") + kind);
    std::filesystem::create_symlink(special, link);
    // Through the link the tool meets the special file behind it, so the refusal must name the
    // path given and leave both the special file and the link as they were.
    for (const std::string& out : {special, link}) {
      for (const char* command : {"encrypt", "decrypt"}) {
        const ProcessResult r = Run({"package", command,
                                     dir / (command[0] == 'e' ? "plain.txt" : "p.sfw"), out});
        EXPECT_EQ(r.status, 2) << command << " into " << out << ": " << r.err;
        EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        EXPECT_EQ(FileKind(special), kind);
        EXPECT_EQ(FileKind(link), "link");
      }
    }
  }
  // Checked once after every attempt: none of the refused writes left a temporary.
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(PackageCli, EmptyOutputNameIsAUsageError) {
  WriteFile(dir / "plain.txt", plain);
  WriteContainer("p.sfw", plain);
  for (const char* command : {"encrypt", "decrypt"}) {
    // Run passes the empty string as its own argument; through a shell it would vanish.
    const ProcessResult r =
        Run({"package", command, dir / (command[0] == 'e' ? "plain.txt" : "p.sfw"), ""});
    EXPECT_EQ(r.status, 2) << command << ": " << r.err;
    EXPECT_NE(r.err.find("No output file name given"), std::string::npos) << r.err;
    // Nothing is created under any name for an empty output name.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"p.sfw", "plain.txt"}));
  }
}

TEST_F(PackageCli, OutputThroughALinkReplacesTheFileItNames) {
  WriteFile(dir / "plain.txt", plain);
  WriteContainer("p.sfw", plain);
  WriteFile(dir / "old.sfw", Bytes{'o', 'l', 'd'});
  WriteFile(dir / "old.txt", Bytes{'o', 'l', 'd'});
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    const char* command;
    const char* input;
    const char* link;
    const char* pointsTo;  // relative to the link's folder
    const char* target;    // the file that must receive the output
  };
  // pointsTo is resolved from the link's folder: "sub/dec-dangling" -> "../new.txt" lands on
  // dir/new.txt. The dangling links name files that do not exist yet, so the output must create
  // them.
  const Case cases[] = {
      {"encrypt", "plain.txt", "enc-link", "old.sfw", "old.sfw"},
      {"decrypt", "p.sfw", "dec-link", "old.txt", "old.txt"},
      {"encrypt", "plain.txt", "enc-dangling", "sub/new.sfw", "sub/new.sfw"},
      {"decrypt", "p.sfw", "sub/dec-dangling", "../new.txt", "new.txt"},
  };
  for (const Case& c : cases) {
    std::filesystem::create_symlink(c.pointsTo, dir / c.link);
    // Each link is made just before its run, and earlier outputs stay in place for the checks
    // after the loop.
    const ProcessResult r = Run({"package", c.command, dir / c.input, dir / c.link});
    ASSERT_EQ(r.status, 0) << c.link << ": " << r.err;
    // The link itself is kept; only the file it names receives the output.
    EXPECT_EQ(FileKind(dir / c.link), "link") << c.link;
    EXPECT_EQ(FileKind(dir / c.target), "regular") << c.link;
  }
  // Two encryptions of the same plaintext with the same settings give identical containers.
  EXPECT_EQ(ReadFile(dir / "old.sfw"), ReadFile(dir / "sub/new.sfw"));
  EXPECT_EQ(ReadFile(dir / "old.txt"), plain);
  EXPECT_EQ(ReadFile(dir / "new.txt"), plain);
  const Bytes container = ReadFile(dir / "old.sfw");
  ASSERT_EQ(container.size(), 16u + 1008u);
  EXPECT_EQ(Ossl(false, Bytes(16, PACKAGE_KEY_BYTE), Bytes(container.begin(), container.begin() + 16),
                 nullptr),
            Header(1000, CONTAINER_CHECK_BYTE));
}

TEST_F(PackageCli, ReplacedOutputKeepsItsModeAndANewOneFollowsTheUmask) {
  WriteFile(dir / "plain.txt", plain);
  WriteContainer("p.sfw", plain);
  // Keeps the permission, set-id and sticky bits; 0 when stat fails, so a missing file fails the
  // mode check with a plain value.
  auto modeOf = [](const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0u;
  };
  // A private plaintext must stay private once decrypted again.
  WriteFile(dir / "secret.txt", Bytes{'o', 'l', 'd'});
  ASSERT_EQ(::chmod((dir / "secret.txt").c_str(), 0600), 0);
  ProcessResult r = Run({"package", "decrypt", dir / "p.sfw", dir / "secret.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "secret.txt"), plain);
  // The replaced file keeps 0600 instead of getting a fresh mode from the umask.
  EXPECT_EQ(modeOf(dir / "secret.txt"), 0600u);

  WriteFile(dir / "shared.sfw", Bytes{'o', 'l', 'd'});
  ASSERT_EQ(::chmod((dir / "shared.sfw").c_str(), 0664), 0);
  r = Run({"package", "encrypt", dir / "plain.txt", dir / "shared.sfw"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 0664 survives too, group write included.
  EXPECT_EQ(modeOf(dir / "shared.sfw"), 0664u);

  for (const char* command : {"encrypt", "decrypt"}) {
    const std::string out = dir / (std::string("new-") + command);
    // exec replaces the shell, so the status is servoprog's own; umask 027 clears group write and
    // all bits for others, so a file created with 0666 ends at 0640, which both commands must
    // give.
    r = RunShell(std::string("umask 027; exec '") + SERVOPROG_BIN + "' package " + command + " '" +
                 dir / (command[0] == 'e' ? "plain.txt" : "p.sfw") + "' '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf(out), 0640u) << command;
  }
}

TEST_F(PackageCli, EveryOutputNameTheFolderAcceptsWorks) {
  WriteFile(dir / "plain.txt", plain);
  // 255 bytes is the longest name common Linux file systems take, so these outputs cannot rely on
  // a temporary whose name is the output's name with ".sp-" put in front.
  const std::string longest(255, 'c'), longestPlain(255, 'p');
  ProcessResult r = Run({"package", "encrypt", dir / "plain.txt", dir / longest});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"package", "decrypt", dir / longest, dir / longestPlain});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / longestPlain), plain);
  // 255 'c's sort before "plain.txt", and "plain.txt" before 255 'p's since 'l' < 'p'.
  EXPECT_EQ(Listing(), (std::vector<std::string>{longest, "plain.txt", longestPlain}));
}

TEST_F(PackageCli, FileSizeLimitIsNamedAndKeepsTheOldOutput) {
  // The limit stops root as well, unlike permission bits.
  const Bytes big = RandomBytes(100000, 7);
  WriteFile(dir / "big.txt", big);
  WriteContainer("big.sfw", big);
  for (const char* command : {"encrypt", "decrypt"}) {
    WriteFile(dir / "out", Bytes{'k', 'e', 'e', 'p'});
    // ulimit -f sets the shell's file-size limit, which servoprog inherits through exec; 8 blocks
    // is far below the 100000-byte input and its container.
    const ProcessResult r =
        RunShell(std::string("ulimit -f 8; exec '") + SERVOPROG_BIN + "' package " + command +
                 " '" + dir / (command[0] == 'e' ? "big.txt" : "big.sfw") + "' '" + dir / "out" +
                 "'");
    // Passing the limit sends SIGXFSZ, whose default action ends the process; status 1 with "File
    // too large", the text for EFBIG, means servoprog sees the failed write instead and reports
    // it.
    EXPECT_EQ(r.status, 1) << command << " (-1: ended by a signal): " << r.err;
    EXPECT_NE(r.err.find("Error: Cannot write file " + dir / "out" + ": File too large"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(dir / "out"), (Bytes{'k', 'e', 'e', 'p'}));
    // The partial temporary is removed and the old out stays.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big.sfw", "big.txt", "out"}));
  }
}

// signal is sent once the output is partly written, and the process must also end by it.
struct Interrupt {
  const char* name;
  const char* command;
  int signal;
};

class PackageCliInterrupt : public PackageCli, public ::testing::WithParamInterface<Interrupt> {};

TEST_P(PackageCliInterrupt, RemovesThePartialOutputAndKeepsTheOldOne) {
  const Interrupt& c = GetParam();
  const bool encrypt = std::string(c.command) == "encrypt";
  // Large enough to take a good while to write, yet sparse, so quick to make.
  constexpr std::int32_t LENGTH = 256 << 20;
  const std::string input = dir / (encrypt ? "big.txt" : "big.sfw");
  if (encrypt) {
    // An empty file; the resize_file below grows it into LENGTH zero bytes.
    WriteFile(input, Bytes{});
  } else {
    // Any data blocks decrypt; only the header is checked.
    WriteFile(input, Ossl(true, Bytes(16, PACKAGE_KEY_BYTE), Header(LENGTH, CONTAINER_CHECK_BYTE),
                          nullptr));
  }
  // The decrypt input becomes the encrypted header block followed by LENGTH zero bytes, 16 +
  // 268435456 in all, whole blocks after the header.
  std::filesystem::resize_file(input, static_cast<std::uintmax_t>(LENGTH) + (encrypt ? 0 : 16));
  WriteFile(dir / "out", Bytes{'k', 'e', 'e', 'p'});

  // Standard output and error go to files in the log folder so a failure can show the error text.
  const pid_t pid = Spawn({SERVOPROG_BIN, "package", c.command, input, dir / "out"},
                          (logs.path() / "out").string(), (logs.path() / "err").string());
  ASSERT_GT(pid, 0);
  // Signalled only once the temporary file holds part of the output.
  bool writing = false;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 200 µs until a temporary holds data, the child ends, or 20 s pass.
  while (!writing && !ended && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : Temporaries()) {
      std::error_code ec;
      // With an error code, file_size returns the largest uintmax_t on failure, which is above 0,
      // so !ec is needed; a temporary removed between listing and sizing lands here.
      if (std::filesystem::file_size(dir.Path() / name, ec) > 0 && !ec) writing = true;
    }
    if (!writing) {
      // WNOHANG reaps the child if it already ended, so a run that finished or died before writing
      // is not signalled.
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (!ended) {
    ::kill(pid, writing ? c.signal : SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  ASSERT_TRUE(writing) << "never saw the output being written; status " << status << ", "
                       << Slurp(logs.path() / "err");
  // The process must end by the signal itself, not by an exit status after cleaning up.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);
  EXPECT_EQ(ReadFile(dir / "out"), (Bytes{'k', 'e', 'e', 'p'}));
  // The temporary is gone and the old out keeps its four bytes.
  EXPECT_EQ(Listing(), (std::vector<std::string>{encrypt ? "big.txt" : "big.sfw", "out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PackageCliInterrupt,
    ::testing::Values(Interrupt{"encrypt_int", "encrypt", SIGINT},
                      Interrupt{"encrypt_term", "encrypt", SIGTERM},
                      Interrupt{"encrypt_hup", "encrypt", SIGHUP},
                      Interrupt{"decrypt_int", "decrypt", SIGINT},
                      Interrupt{"decrypt_term", "decrypt", SIGTERM},
                      Interrupt{"decrypt_hup", "decrypt", SIGHUP}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace servoprog::test
