// Both programs say the one version of the build.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/Process.h"

namespace servoprog::test {
namespace {

TEST(VersionTest, BothProgramsPrintTheSameVersion) {
  TempDir dir;
  ProcessResult cli = RunProcess({SERVOPROG_BIN, "--version"}, dir.path());
  ProcessResult gui = RunProcess({SERVOPROG_GUI_BIN, "--version"}, dir.path());
  ASSERT_EQ(cli.status, 0) << cli.err;
  ASSERT_EQ(gui.status, 0) << gui.err;
  std::smatch cliMatch;
  std::smatch guiMatch;
  // Matches a dotted triple followed by one newline, e.g. "1.4.0\n"; regex_match needs the whole
  // remainder to fit.
  const std::regex line("([0-9]+\\.[0-9]+\\.[0-9]+)\n");
  ASSERT_TRUE(cli.out.rfind("servoprog ", 0) == 0) << cli.out;
  ASSERT_TRUE(gui.out.rfind("servoprog-gui ", 0) == 0) << gui.out;
  // 10 and 14 are the lengths of the prefixes "servoprog " and "servoprog-gui " checked above.
  const std::string cliVersion = cli.out.substr(10);
  const std::string guiVersion = gui.out.substr(14);
  ASSERT_TRUE(std::regex_match(cliVersion, cliMatch, line)) << cli.out;
  ASSERT_TRUE(std::regex_match(guiVersion, guiMatch, line)) << gui.out;
  EXPECT_EQ(cliMatch[1], guiMatch[1]);
  EXPECT_EQ(cli.err, "");
  EXPECT_EQ(gui.err, "");
}

}  // namespace
}  // namespace servoprog::test
