// Package text for tests: Intel HEX records built from their fields, so a
// test states what a line means rather than spelling out its digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace servoprog::test {

// ":LLAAAATT<data>CC" with the right checksum; `checksumDelta` spoils it.
inline std::string HexRecord(std::uint16_t address, std::uint8_t type,
                             const std::vector<std::uint8_t>& data, int checksumDelta = 0) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>((0x100u - (sum & 0xFFu) + static_cast<unsigned>(checksumDelta)) & 0xFFu));
  std::string line = ":";
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line;
}

// `count` data bytes starting at `first`, counting up.
inline std::vector<std::uint8_t> Counting(std::size_t count, std::uint8_t first = 0) {
  std::vector<std::uint8_t> data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(first + i);
  return data;
}

// A package of the header, one erase line and `records` data records of 16
// bytes from address 0, then an end-of-file record; lines end with `eol`.
inline std::string SimplePackage(const std::string& header = "@3010SV 3010", int records = 2,
                                 const std::string& eol = "\n") {
  std::string text = header + eol + "$0001" + eol;
  for (int i = 0; i < records; ++i)
    text += HexRecord(static_cast<std::uint16_t>(16 * i), 0x00,
                      Counting(16, static_cast<std::uint8_t>(16 * i))) +
            eol;
  return text + ":00000001FF" + eol;
}

}  // namespace servoprog::test
