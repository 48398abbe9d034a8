// Report framing and the transfers built on the session's two report buffers.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/Session.h"
#include "device/Commands.h"

namespace servoprog {

namespace {

// Bytes 0 to 4 of a block-form request.
void PutBlockHeader(Report& out, std::uint8_t command, std::uint16_t address, std::uint16_t n) {
  out[0] = REPORT_ID;
  out[REQ_COMMAND] = command;
  out[REQ_ADDR_HI] = static_cast<std::uint8_t>(address >> 8);
  out[REQ_ADDR_LO] = static_cast<std::uint8_t>(address & 0xFF);
  out[REQ_LENGTH] = static_cast<std::uint8_t>(n);
}

}  // namespace

bool Session::BlockTransfer(std::uint8_t command, std::uint16_t address, std::uint8_t* in,
                            const std::uint8_t* out, std::uint16_t length) {
  if (length == 0) return true;
  if (AdapterDevice == nullptr || (in == nullptr && out == nullptr)) return false;
  std::uint16_t remaining = length;
  std::uint16_t offset = 0;
  while (remaining > 0) {
    const std::uint16_t n = std::min(remaining, MAX_CHUNK);
    Clk.Sleep(BLOCK_PAUSE);
    PutBlockHeader(OutReport, command, static_cast<std::uint16_t>(address + offset), n);
    if (out != nullptr) std::memcpy(OutReport.data() + REQ_PAYLOAD, out + offset, n);
    if (!AdapterDevice->Write(OutReport)) return false;
    if (!AdapterDevice->Read(InReport, ReplyTimeout)) return false;
    if (InReport[REPLY_ACK] == 0) return false;
    // A write is judged by its acknowledge alone; a read also by the error byte.
    if (in != nullptr) {
      if (InReport[REPLY_ERROR] != 0) return false;
      std::memcpy(in + offset, InReport.data() + REPLY_DATA, n);
    }
    offset = static_cast<std::uint16_t>(offset + n);
    remaining = static_cast<std::uint16_t>(remaining - n);
  }
  return true;
}

bool Session::ReadBlock(std::uint8_t command, std::uint16_t address, std::uint8_t* buffer,
                        std::uint16_t length) {
  if (buffer == nullptr && length != 0) return false;
  return BlockTransfer(command, address, buffer, nullptr, length);
}

bool Session::WriteBlock(std::uint8_t command, std::uint16_t address, const std::uint8_t* data,
                         std::uint16_t length) {
  if (data == nullptr && length != 0) return false;
  return BlockTransfer(command, address, nullptr, data, length);
}

bool Session::SendBootCommand(std::uint8_t command, const std::uint8_t* data, int count) {
  if (!AdapterReady) return false;
  if (AdapterDevice == nullptr || count < 0 || count > MAX_BOOT_COUNT) return false;
  if (count > 0 && data == nullptr) return false;
  OutReport[0] = REPORT_ID;
  OutReport[REQ_COMMAND] = command;
  if (count == 5) {
    // The boot entry request: the caller's byte 0 is not sent.
    OutReport[REQ_BOOT_LENGTH] = 4;
    std::memcpy(OutReport.data() + REQ_BOOT_DATA, data + 1, 4);
  } else {
    OutReport[REQ_BOOT_LENGTH] = static_cast<std::uint8_t>(count);
    if (count > 0) std::memcpy(OutReport.data() + REQ_BOOT_DATA, data, static_cast<size_t>(count));
  }
  return AdapterDevice->Write(OutReport);
}

int Session::ReceiveBootReply(std::uint8_t* buffer, int length) {
  if (!AdapterReady) return -1;
  if (AdapterDevice == nullptr || length < 0 || length > MAX_CHUNK) return 0;
  if (length > 0 && buffer == nullptr) return 0;
  if (!AdapterDevice->Read(InReport, ReplyTimeout)) return 0;
  if (InReport[REPLY_ACK] == 0 || InReport[REPLY_ERROR] != 0) return 0;
  if (length > 0) std::memcpy(buffer, InReport.data() + REPLY_DATA, static_cast<size_t>(length));
  return length;
}

int Session::LeaveBootLoader() {
  if (!AdapterReady) return 0;
  std::array<std::uint8_t, BOOT_PAYLOAD_SIZE> leave{};
  leave[0] = 0xFF;
  leave[1] = 0x55;
  leave[2] = 0xAA;
  // No reply is waited for when the request never went out.
  if (!SendBootCommand(CMD_BOOT_EXIT, leave.data(), BOOT_PAYLOAD_SIZE)) return 0;
  std::uint8_t scratch = 0;
  return ReceiveBootReply(&scratch, 1);
}

void Session::SetAdapterMode(std::uint8_t mode) {
  if (AdapterDevice == nullptr) return;
  OutReport[0] = REPORT_ID;
  OutReport[REQ_COMMAND] = CMD_WRITE_ADAPTER;
  OutReport[REQ_MODE] = mode;
  if (AdapterDevice->Write(OutReport)) AdapterDevice->Read(InReport, ReplyTimeout);
}

}  // namespace servoprog
