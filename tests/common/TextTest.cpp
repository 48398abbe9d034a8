// The small text helpers: hexadecimal both ways, settings, and device text
// made safe for JSON and terminals.
#include <gtest/gtest.h>

#include "common/Text.h"

namespace servoprog::test {
namespace {

// Each row is one input to ParseHexByte: a 0x or 0X prefix is optional and one or two digits are
// taken. An empty text, a bare prefix, a space, a sign or a value above 0xFF is refused.
TEST(HexTextTest, ParsesBytesAndDigitsStrictly) {
  struct Case {
    const char* text;
    int byte;  // -1: refused
  };
  const Case cases[] = {{"5A", 0x5A}, {"0xa5", 0xA5}, {"0XFF", 0xFF}, {"7", 0x07},
                        {"", -1},     {"0x", -1},     {"100", -1},   {"g1", -1},
                        {" 5", -1},   {"5 ", -1},     {"-1", -1},    {"0x123", -1}};
  for (const Case& c : cases) {
    auto value = ParseHexByte(c.text);
    if (c.byte < 0)
      EXPECT_FALSE(value.has_value()) << '"' << c.text << '"';
    else
      EXPECT_EQ(value, std::optional<std::uint8_t>(static_cast<std::uint8_t>(c.byte))) << c.text;
  }
  // ParseHexDigits wants exactly the given count of digits. "13A" with a count of 4 is too short,
  // a non-digit fails, and nine digits, more than 32 bits hold, are refused even when the count
  // matches.
  EXPECT_EQ(ParseHexDigits("13aA", 4), std::optional<std::uint32_t>(0x13AA));
  EXPECT_FALSE(ParseHexDigits("13A", 4).has_value());
  EXPECT_FALSE(ParseHexDigits("13AG", 4).has_value());
  EXPECT_FALSE(ParseHexDigits("123456789", 9).has_value());
}

TEST(HexTextTest, PrintsUpperCasePairs) {
  const std::uint8_t bytes[] = {0x04, 0x8A, 0x00, 0xFF};
  EXPECT_EQ(HexBytes(bytes, 4), "04 8A 00 FF");
  EXPECT_EQ(HexBytes(bytes, 0), "");
  // The output is "V" followed by each of the three bytes as an upper-case pair, so 0x01, 0x13 and
  // 0x0A give V01130A.
  EXPECT_EQ(VersionText(0x01, 0x13, 0x0A), "V01130A");
}

TEST(SettingTextTest, SplitsAtTheFirstEquals) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(SplitSetting("angle=120"), std::optional<Pair>(Pair{"angle", "120"}));
  EXPECT_EQ(SplitSetting("name=a=b"), std::optional<Pair>(Pair{"name", "a=b"}));
  EXPECT_EQ(SplitSetting("angle="), std::optional<Pair>(Pair{"angle", ""}));
  EXPECT_FALSE(SplitSetting("=5").has_value());
  EXPECT_FALSE(SplitSetting("angle").has_value());
}

TEST(DeviceTextTest, Latin1BecomesValidUtf8AndControlsAreEscaped) {
  EXPECT_EQ(Latin1ToUtf8("SV\xE9\xFF"), "SV\xC3\xA9\xC3\xBF");
  // The string is built with an explicit length so the NUL stays in it and must pass through
  // unchanged.
  EXPECT_EQ(Latin1ToUtf8(std::string("A\0B", 3)), std::string("A\0B", 3));
  // ESC ] 0 ; retitles a terminal; CSI as a C1 byte (0x9B) starts a sequence too.
  EXPECT_EQ(PrintableLatin1("\x1B]0;X\x07"), "\\x1B]0;X\\x07");
  // DEL and the C1 byte are escaped with upper-case digits, while 0xA0 is printable and is only
  // re-encoded as two UTF-8 bytes.
  EXPECT_EQ(PrintableLatin1("a\x9B" "b\x7F\xA0"), "a\\x9Bb\\x7F\xC2\xA0");
  EXPECT_EQ(PrintableLatin1("AB CD"), "AB CD");
}

}  // namespace
}  // namespace servoprog::test
