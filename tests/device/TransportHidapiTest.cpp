// The pieces of the hidapi transport that need no hardware: putting the
// report ID in byte 0 whatever the platform returned, and product strings.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "device/Commands.h"
#include "device/HidapiTransport.h"

namespace servoprog::test {
namespace {

struct InputCase {
  int count;  // bytes hidapi returned: 1, 2, 3, ... in order
  bool ok;
  int firstData;  // value expected in report byte 1
  int lastData;   // value expected in report byte 63 (0: zero-filled)
  int byte0;      // value expected in report byte 0
};

class NormalizeInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(NormalizeInputTest, PutsTheReportIdInByteZero) {
  const auto c = GetParam();
  std::vector<std::uint8_t> data(65);
  std::iota(data.begin(), data.end(), std::uint8_t{1});
  Report report;
  report.fill(0xEE);
  bool ok = NormalizeInputReport(data.data(), c.count, report);
  ASSERT_EQ(ok, c.ok);
  if (!ok) {
    EXPECT_EQ(report[0], 0xEE);  // untouched
    return;
  }
  EXPECT_EQ(report[0], c.byte0);
  EXPECT_EQ(report[1], c.firstData);
  EXPECT_EQ(report[63], c.lastData);
}

INSTANTIATE_TEST_SUITE_P(Table, NormalizeInputTest,
                         ::testing::Values(InputCase{64, true, 2, 64, 1},  // ID included
                                           InputCase{65, true, 2, 64, 1},  // longer: first 64
                                           InputCase{63, true, 1, 63, REPORT_ID},  // ID left out
                                           InputCase{10, true, 2, 0, 1},     // short: zero-filled
                                           InputCase{0, false, 0, 0, 0},     // time-out
                                           InputCase{-1, false, 0, 0, 0}));  // error

TEST(WideToUtf8Test, ConvertsEveryPlaneAndReplacesInvalidUnits) {
  EXPECT_EQ(WideToUtf8(nullptr), "");
  EXPECT_EQ(WideToUtf8(L"Servo Programmer V1.2"), "Servo Programmer V1.2");
  EXPECT_EQ(WideToUtf8(L"\u00E9\u20AC\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  if constexpr (sizeof(wchar_t) == 4) {
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(WideToUtf8(bad), "\xEF\xBF\xBD\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace servoprog::test
