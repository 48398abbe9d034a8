// Small text helpers every layer uses: hexadecimal digits both ways and the
// NAME=VALUE split of settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace servoprog {

// The value of one hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char c);

// Reads exactly `digits` hexadecimal digits (1 to 8) with no prefix or blank.
// None for any other text.
std::optional<std::uint32_t> ParseHexDigits(std::string_view text, std::size_t digits);

// One byte written as one or two hexadecimal digits, optionally after "0x"
// ("5A", "0xa5", "7"). None for anything else.
std::optional<std::uint8_t> ParseHexByte(std::string_view text);

// "04 8A 00 ..." : each byte as two upper-case hex digits, blank-separated.
std::string HexBytes(const std::uint8_t* data, std::size_t size);

// "V" and three bytes as two upper-case hex digits each: a firmware version
// as the servo-information captions show it ("V01130A").
std::string VersionText(std::uint8_t a, std::uint8_t b, std::uint8_t c);

// Splits "NAME=VALUE" at the first '='. None when there is no '=' or NAME is
// empty; VALUE may be empty.
std::optional<std::pair<std::string, std::string>> SplitSetting(std::string_view setting);

// Single-byte text (a servo's name) as UTF-8, each byte read as Latin-1, so
// any byte sequence gives valid text.
std::string Latin1ToUtf8(std::string_view text);

// Single-byte text for a terminal: every control byte (below 0x20, 0x7F and
// 0x80 to 0x9F) written as "\\xHH", the rest read as Latin-1 and given as
// UTF-8, so text from a device can neither break nor drive the terminal.
std::string PrintableLatin1(std::string_view text);

}  // namespace servoprog
