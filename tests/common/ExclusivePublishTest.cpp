// Publishing a finished file under a name only when nobody holds it yet:
// the rename that never replaces, and the hard-link way for file systems
// without it.
#include "common/ExclusivePublish.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "support/Process.h"

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;

struct PublishCase {
  const char* label;
  int (*publish)(const fs::path& from, const fs::path& to);
  friend void PrintTo(const PublishCase& c, std::ostream* out) { *out << c.label; }
};

class ExclusivePublishTest : public ::testing::TestWithParam<PublishCase> {};

TEST_P(ExclusivePublishTest, NamesAFreeNameAndNeverReplacesATakenOne) {
  TempDir dir;
  const fs::path mine = dir.path() / "mine.tmp", taken = dir.path() / "taken",
                 free = dir.path() / "free";
  std::ofstream(mine) << "new";
  std::ofstream(taken) << "old";

  EXPECT_EQ(GetParam().publish(mine, taken), EEXIST);
  EXPECT_EQ(Slurp(taken), "old");
  EXPECT_EQ(Slurp(mine), "new");  // still there, for the next name

  EXPECT_EQ(GetParam().publish(mine, free), 0);
  EXPECT_EQ(Slurp(free), "new");
  EXPECT_FALSE(fs::exists(mine));

  EXPECT_EQ(GetParam().publish(dir.path() / "absent", dir.path() / "other"), ENOENT);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExclusivePublishTest,
                         ::testing::Values(PublishCase{"Rename", PublishExclusive},
                                           PublishCase{"Link", PublishExclusiveByLink}),
                         [](const ::testing::TestParamInfo<PublishCase>& c) {
                           return std::string(c.param.label);
                         });

}  // namespace
}  // namespace servoprog::test
