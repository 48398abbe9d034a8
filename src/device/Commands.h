// Command codes, report layouts and fixed sizes of the adapter protocol. Every code the program
// sends is listed here once; the reply bytes each command relies on are noted.
#pragma once

#include <chrono>
#include <cstdint>

namespace servoprog {

// Byte 0 of every output report.
constexpr std::uint8_t REPORT_ID = 0x04;

// Where the bytes of a request go. Block form: command, address (high, low),
// length n, then n payload bytes. Boot form: command, length, data. Mode
// form: command, mode (at REQ_MODE).
constexpr int REQ_COMMAND = 1;
constexpr int REQ_ADDR_HI = 2;
constexpr int REQ_ADDR_LO = 3;
constexpr int REQ_LENGTH = 4;
constexpr int REQ_PAYLOAD = 5;
constexpr int REQ_BOOT_LENGTH = 2;
constexpr int REQ_BOOT_DATA = 3;
constexpr int REQ_MODE = 2;
// Where the bytes of every reply are: acknowledge (0 = refused), error byte,
// then the reply data.
constexpr int REPLY_ACK = 1;
constexpr int REPLY_ERROR = 2;
constexpr int REPLY_DATA = 5;
// Most payload bytes one report carries (bytes 5 to 63).
constexpr std::uint16_t MAX_CHUNK = 59;
// Most data bytes a boot-form request carries (bytes 3 to 63).
constexpr int MAX_BOOT_COUNT = 61;
// Data bytes of the key exchange, boot-data and leave requests.
constexpr int BOOT_PAYLOAD_SIZE = 22;

// Block form, address 0, length 4. Reply data 0: servo type code (2, 3, 4);
// data 1 to 3: firmware version, data 2 being 0x13 for a valid servo.
constexpr std::uint8_t CMD_IDENTIFY = 0x8A;
// Block form, the 95-byte parameter block in chunks at their addresses.
constexpr std::uint8_t CMD_READ_PARAMS = 0xCD;
constexpr std::uint8_t CMD_WRITE_PARAMS = 0xCB;
// Block form, address 0, length 32: the adapter settings; data 0 is the mode.
constexpr std::uint8_t CMD_READ_ADAPTER = 0x91;
// Block form at address 0x1300 with the 32 settings bytes, or the mode form;
// in both forms request byte 2 is the new adapter mode.
constexpr std::uint8_t CMD_WRITE_ADAPTER = 0x90;
// Block form, address 0, length 1. Reply data 0 = 0xAA: factory settings restored.
constexpr std::uint8_t CMD_DEFAULT = 0x5A;
// Boot-loader requests (boot form).
constexpr std::uint8_t CMD_BOOT_VERSION = 0x80;
constexpr std::uint8_t CMD_BOOT_KEY = 0x81;
constexpr std::uint8_t CMD_BOOT_DATA = 0x82;
constexpr std::uint8_t CMD_BOOT_EXIT = 0x83;

// The adapter mode this program works in (adapter settings byte 0).
constexpr std::uint8_t ADAPTER_MODE_READY = 0x13;
// Size of the adapter settings block.
constexpr std::uint16_t ADAPTER_SETTINGS_SIZE = 32;
// Address at which the settings block is written back.
constexpr std::uint16_t ADAPTER_SETTINGS_ADDRESS = 0x1300;

// Pause before every report of a block transfer.
constexpr std::chrono::milliseconds BLOCK_PAUSE{25};

}  // namespace servoprog
