/*
 * Converts between bytes and text. Hex digits are parsed into values: ParseHexByte strips an
 * optional "0x" and hands one or two digits to ParseHexDigits, which folds HexDigitValue's
 * results. Bytes and firmware versions are formatted as upper-case hex, and settings are split at
 * their first '='. Single-byte device text becomes UTF-8: PrintableLatin1 escapes control bytes
 * and passes every other byte through Latin1ToUtf8.
 */
#include "common/Text.h"

#include <cstdio>

namespace servoprog {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> ParseHexDigits(std::string_view text, std::size_t digits) {
  // The cap of 8 digits keeps value * 16 within 32 bits, since eight hex digits fill exactly 32
  // bits.
  if (digits == 0 || digits > 8 || text.size() != digits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::optional<std::uint8_t> ParseHexByte(std::string_view text) {
  // A bare "0x" keeps its prefix here and then fails, because 'x' is not a hex digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 2) return std::nullopt;
  auto value = ParseHexDigits(text, text.size());
  if (!value) return std::nullopt;
  // At most two digits were read, so the value is at most 0xFF and the cast loses nothing.
  return static_cast<std::uint8_t>(*value);
}

std::string HexBytes(const std::uint8_t* data, std::size_t size) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) text.push_back(' ');
    text.push_back(DIGITS[data[i] >> 4]);
    text.push_back(DIGITS[data[i] & 0x0F]);
  }
  return text;
}

std::string VersionText(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  char text[16];
  // For example, 0x01, 0x13, 0x0A gives "V01130A": eight characters and the terminator, well
  // within 16.
  std::snprintf(text, sizeof text, "V%.2X%.2X%.2X", a, b, c);
  return text;
}

std::optional<std::pair<std::string, std::string>> SplitSetting(std::string_view setting) {
  const auto eq = setting.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return std::pair<std::string, std::string>{std::string(setting.substr(0, eq)),
                                             std::string(setting.substr(eq + 1))};
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      // Bytes from 0x80 up give a lead of 0xC2 or 0xC3. For example, 0xE9 becomes 0xC3 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

std::string PrintableLatin1(std::string_view text) {
  std::string printable;
  printable.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // For example, an escape byte 0x1B becomes the four characters "\x1B", while 0xA0 and above
    // pass through as UTF-8.
    if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      printable += code;
    } else {
      printable += Latin1ToUtf8(std::string_view(&c, 1));
    }
  }
  return printable;
}

}  // namespace servoprog
