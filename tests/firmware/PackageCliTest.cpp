// The command line's package commands, run as a user runs them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ContainerHelpers.h"
#include "firmware/XAes.h"

namespace servoprog::test {
namespace {

struct CliRun {
  int status;
  std::string output;  // standard output and standard error together
};

CliRun Servoprog(const std::string& args, const std::string& env = "") {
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

std::string Q(const std::string& path) {
  return "'" + path + "'";
}

class PackageCli : public ::testing::Test {
 protected:
  // Only the files the test made itself; temporary files must not linger.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir;
  const Bytes plain = RandomBytes(1000, 1000);
};

TEST_F(PackageCli, RoundTripWithTheDefaultKeyAndCheckByte) {
  WriteFile(dir / "plain.txt", plain);
  CliRun r = Servoprog("package encrypt " + Q(dir / "plain.txt") + " " + Q(dir / "p.sfw"));
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes container = ReadFile(dir / "p.sfw");
  ASSERT_EQ(container.size(), 16u + 1008u);
  const Bytes key(16, PACKAGE_KEY_BYTE);
  EXPECT_EQ(Ossl(false, key, Bytes(container.begin(), container.begin() + 16), nullptr),
            Header(1000, CONTAINER_CHECK_BYTE));

  r = Servoprog("package decrypt " + Q(dir / "p.sfw") + " " + Q(dir / "back.txt"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "back.txt"), plain);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"back.txt", "p.sfw", "plain.txt"}));
}

TEST_F(PackageCli, SettingsFromOptionsAndEnvironmentReachTheContainer) {
  WriteFile(dir / "plain.txt", plain);
  CliRun r = Servoprog("--key-byte 11 --check-byte 0x3c package encrypt " + Q(dir / "plain.txt") +
                       " " + Q(dir / "p.sfw"));
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes container = ReadFile(dir / "p.sfw");
  ASSERT_GE(container.size(), 16u);
  EXPECT_EQ(Ossl(false, Bytes(16, 0x11), Bytes(container.begin(), container.begin() + 16), nullptr),
            Header(1000, 0x3C));

  r = Servoprog("package decrypt " + Q(dir / "p.sfw") + " " + Q(dir / "back.txt"),
                "SERVOPROG_KEY_BYTE=11 SERVOPROG_CHECK_BYTE=3C");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "back.txt"), plain);
}

struct FailedDecrypt {
  const char* name;
  const char* options;
  const char* message;
};

class PackageCliFailure : public PackageCli, public ::testing::WithParamInterface<FailedDecrypt> {};

TEST_P(PackageCliFailure, ExitsOneAndLeavesNoOutputOrTemporaryFile) {
  const FailedDecrypt& c = GetParam();
  WriteFile(dir / "p.sfw", OsslContainer(Bytes(16, PACKAGE_KEY_BYTE), CONTAINER_CHECK_BYTE, plain));
  if (std::string(c.name) == "truncated") {
    Bytes container = ReadFile(dir / "p.sfw");
    container.resize(container.size() - 16);
    WriteFile(dir / "p.sfw", container);
  }
  const CliRun r = Servoprog(std::string(c.options) + " package decrypt " + Q(dir / "p.sfw") + " " +
                             Q(dir / "out.txt"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  EXPECT_EQ(Listing(), std::vector<std::string>{"p.sfw"});

  // An existing output survives a failed decryption untouched.
  WriteFile(dir / "out.txt", Bytes{'k', 'e', 'e', 'p'});
  const CliRun again = Servoprog(std::string(c.options) + " package decrypt " + Q(dir / "p.sfw") +
                                 " " + Q(dir / "out.txt"));
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_EQ(ReadFile(dir / "out.txt"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"out.txt", "p.sfw"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageCliFailure,
                         ::testing::Values(FailedDecrypt{"wrong_check_byte", "--check-byte 5B",
                                                         "Error: header check failed"},
                                           FailedDecrypt{"wrong_key_byte", "--key-byte 5B",
                                                         "Error: header check failed"},
                                           FailedDecrypt{"truncated", "",
                                                         "Error: container ends early"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageCli, UnreadableInputIsABadInputFile) {
  for (const char* command : {"encrypt", "decrypt"}) {
    const CliRun r = Servoprog(std::string("package ") + command + " " + Q(dir / "missing.bin") +
                               " " + Q(dir / "out.bin"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(dir / "missing.bin"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;
    EXPECT_TRUE(Listing().empty());
  }
}

TEST_F(PackageCli, OutputInAMissingFolderFailsWithTheReason) {
  WriteFile(dir / "plain.txt", plain);
  const CliRun r =
      Servoprog("package encrypt " + Q(dir / "plain.txt") + " " + Q(dir / "nowhere/p.sfw"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error: cannot create"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace servoprog::test
