/*
 * Emulates the adapter, its servo and the servo's boot loader in process. Exchange() counts each
 * output report, applies the fault switches, records it and hands it to Process(), which
 * dispatches on the command code and changes Settings, the servo's block or the boot state.
 * Boot-data lines go on to BootData(), which descrambles them with the key from the last key
 * exchange and fills the SimFlash image. The boot flags, session key and per-entry counters are
 * shared by Process(), BootData(), PowerUp() and PlugServo(). So the boot version command must
 * come before a key exchange, and the key before any boot data.
 */
#include "sim/VirtualAdapter.h"

#include <algorithm>
#include <utility>

namespace servoprog {

namespace {

constexpr std::uint8_t BOOT_ERASE = 0x0A;
constexpr std::uint8_t BOOT_WRITE = 0x3A;
constexpr std::uint8_t ERASE_DONE = 0x55;
constexpr std::uint8_t DEFAULT_DONE = 0xAA;
constexpr std::uint8_t MODE_FACTORY = 0x00;

// Stores a 16-bit value big-endian: 0x1588 at 2 puts 0x15 in byte 2 and 0x88 in byte 3.
void PutWord(SimBlock& b, std::size_t at, std::uint16_t value) {
  b[at] = static_cast<std::uint8_t>(value >> 8);
  b[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

SimBlock MakeFactoryBlock(std::uint8_t typeCode, std::string_view name, int day, int month,
                          int year) {
  // Zero-initialised, then every byte gets a filler, then the known fields overwrite their places.
  SimBlock b{};
  // Bytes without a meaning to the tool still hold values, so a tool that
  // fails to carry them through shows it.
  for (std::size_t i = 0; i < SIM_BLOCK_SIZE; ++i)
    b[i] = static_cast<std::uint8_t>(0x11 * (i % 15) + 3);
  PutWord(b, 0, 0x323E);  // pulse limits 900~2100 us
  PutWord(b, 2, 0x1588);
  b[4] = b[5] = 0xB4;  // angle
  b[6] = 0x80;         // neutral centred
  PutWord(b, 8, 0x0064);
  PutWord(b, 10, 0x00C8);        // damping, set 1
  b[12] = 0x20;                  // sensitivity
  b[17] = b[18] = b[19] = 0xC8;  // PWM power, sets 3, 1, 2
  b[15] = 0xC8 - 20;             // set 4 runs 20 lower
  b[37] = 0x90;                  // overload protection and soft start on
  b[38] = 0x00;                  // set 1 shown
  PutWord(b, 39, 0x00C8);
  PutWord(b, 41, 0x00C8);
  PutWord(b, 43, 0x00C8);
  // Day, month and year - 2000 are each cut to one byte, so 2021 is stored as 21.
  b[48] = static_cast<std::uint8_t>(day);
  b[49] = static_cast<std::uint8_t>(month);
  b[50] = static_cast<std::uint8_t>(year - 2000);
  // Overload levels: 60 % after 1.53 s, 50 % after 5 s, 29 % after 10 s.
  const std::uint8_t levels[] = {0x99, 0x0F, 0x80, 0x31, 0x4A, 0x62};
  std::copy(std::begin(levels), std::end(levels), b.begin() + 53);
  // Type 4 differs from the shared defaults only in these three bytes.
  if (typeCode == 4) {
    b[37] = 0x00;
    b[18] = 0xE6;  // PWM power
    b[54] = 0x32;  // protection time, tenths of a second
  }
  // The name fills bytes 64 to 71: a shorter one is padded with '*' and a longer one cut at 8
  // characters, so "SV3" becomes "SV3*****".
  for (std::size_t i = 0; i < 8; ++i)
    b[64 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : '*';
  return b;
}

SimServo MakeServo(std::uint8_t typeCode) {
  SimServo s;
  s.TypeCode = typeCode;
  // Any type code other than 2 or 4, 0 included, takes the type-3 name and keeps the default model
  // bytes.
  const char* name = typeCode == 4 ? "SV*4020*" : typeCode == 2 ? "SV*2010*" : "SV*3010*";
  s.FactoryBlock = MakeFactoryBlock(typeCode, name, 3, 9, 2021);
  s.Block = s.FactoryBlock;
  if (typeCode == 4) s.Model = {0x40, 0x20};
  if (typeCode == 2) s.Model = {0x20, 0x10};
  // A servo of type code 0 reports firmware bytes 0, also after a completed update.
  if (typeCode == 0) s.Firmware = s.UpdatedFirmware = {0, 0, 0};
  return s;
}

// The image is allocated by the first write: most adapters never see a
// firmware update, and a fresh adapter should cost next to nothing.
SimFlash::SimFlash() = default;

std::optional<std::uint8_t> SimFlash::At(std::uint32_t address) const {
  // Addresses wrap, so 0x10005 refers to the byte at 0x0005.
  address %= SIZE;
  // An image never written has empty vectors, so every address reads as none without anything
  // being allocated.
  if (written_.empty() || !written_[address]) return std::nullopt;
  return bytes_[address];
}

void SimFlash::Write(std::uint32_t address, std::uint8_t value) {
  address %= SIZE;
  // The first write allocates both vectors at full size, so the image never grows after that.
  if (written_.empty()) {
    bytes_.assign(SIZE, 0xFF);
    written_.assign(SIZE, false);
  }
  // An address is counted only once, so rewriting a byte leaves WrittenCount() unchanged.
  if (!written_[address]) ++writtenCount_;
  written_[address] = true;
  bytes_[address] = value;
}

// On an image never allocated the fills touch nothing; otherwise both vectors keep their size.
void SimFlash::Clear() {
  std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0xFF});
  std::fill(written_.begin(), written_.end(), false);
  writtenCount_ = 0;
}

VirtualAdapter::VirtualAdapter(Clock& clock) : VirtualAdapter(SimConfig{}, clock) {}

VirtualAdapter::VirtualAdapter(SimConfig config, Clock& clock)
    : ProductString(std::move(config.ProductString)),
      Servo(std::move(config.Servo)),
      clock_(clock),
      random_(config.Seed) {
  // Only the mode comes from the config; the loop below fills bytes 1 onward with their own index.
  Settings[0] = config.StartMode;
  // The rest of the settings block: fixed values this tool never interprets.
  for (std::size_t i = 1; i < ADAPTER_SETTINGS_SIZE; ++i)
    Settings[i] = static_cast<std::uint8_t>(i);
}

void VirtualAdapter::PlugServo(SimServo servo) {
  Servo = std::move(servo);
  // A swapped servo starts outside its boot loader with no agreed key; the per-entry counters stay
  // until the next boot entry resets them.
  bootActive_ = false;
  keyAgreed_ = false;
}

void VirtualAdapter::UnplugServo() {
  PlugServo(MakeServo(0));
}

void VirtualAdapter::Reconnect() {
  removed_ = false;
  // Clearing RemoveAt is needed because the report count keeps growing, so the next exchange would
  // otherwise set removed_ again at once.
  RemoveAt = 0;
  PowerUp();
}

void VirtualAdapter::PowerUp() {
  bootActive_ = false;
  keyAgreed_ = false;
  // The key bytes are zeroed as well as the flag, so SessionKey() no longer shows the old key.
  sessionKey_ = {};
  bootDataCount_ = erasesSinceEntry_ = writesSinceEntry_ = 0;
}

void SimRecordLog::Straighten() {
  // Rotates the ring so the oldest record sits at index 0; with start_ at 0 nothing moves.
  std::rotate(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_), buffer_.end());
  start_ = 0;
}

void SimRecordLog::Add(const SimRecord& record, std::size_t limit) {
  // Below the limit the buffer just grows. It is straightened first because a full ring whose
  // limit was raised may still start mid-buffer.
  if (limit == 0 || buffer_.size() < limit) {
    Straighten();
    // A session's first exchanges fit without growing the buffer again and again.
    if (buffer_.capacity() == 0) buffer_.reserve(limit == 0 ? 256 : std::min<std::size_t>(limit, 256));
    buffer_.push_back(record);
    return;
  }
  // Worked example: 10 records held and the limit lowered to 4 erases the oldest 7 and appends,
  // leaving 4.
  if (buffer_.size() > limit) {
    // The limit was lowered: keep only the latest `limit - 1`, then add.
    Straighten();
    buffer_.erase(buffer_.begin(),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_.size() - limit + 1));
    buffer_.push_back(record);
    return;
  }
  // At the limit the new record overwrites the oldest in place. With limit 3 and start_ at 0, slot
  // 0 is replaced and start_ becomes 1, where the log now begins.
  buffer_[start_] = record;
  start_ = (start_ + 1) % buffer_.size();
}

void VirtualAdapter::Record(TSimDirection direction, const Report& bytes,
                            std::chrono::milliseconds after) {
  // RecordLimit is read on every add, so changing it takes effect with the next record.
  Records.Add({direction, bytes, clock_.Now() + after}, RecordLimit);
}

VirtualAdapter::Outcome VirtualAdapter::Exchange(const Report& request) {
  // The hook runs before the count and the removal and fault checks, so a script can switch faults
  // or remove the adapter for this very report.
  if (BeforeRequest) BeforeRequest(request);
  // Every report is counted, failed writes included, so Nth and RemoveAt use the same numbering.
  const int n = ++reportCount_;
  const std::uint8_t code = request[REQ_COMMAND];
  // Removal latches: from report RemoveAt on, every exchange fails until Reconnect().
  if (RemoveAt > 0 && n >= RemoveAt) removed_ = true;
  // A failed write returns before recording, so Records holds only reports the device took.
  if (removed_ || FailWrite.Hits(n, code) || request[0] != REPORT_ID) return {false, {}};
  Record(sdRequest, request);
  // A silent request is still recorded as received, but nothing is processed or sent back.
  if (Silent.Hits(n, code)) return {true, {}};

  Report reply{};
  reply[0] = REPORT_ID;
  reply[3] = code;
  bool accepted = false;
  // A refused request keeps the bare reply with report ID and command code; accepted stays false,
  // so its acknowledge byte is 0.
  if (!Refuse.Hits(n, code)) reply = Process(request, accepted);
  reply[REPLY_ACK] = accepted ? AckByte : 0;
  // The error byte is set only on accepted replies.
  if (accepted && ErrorByte.Hits(n, code)) reply[REPLY_ERROR] = 1;
  // A held-back reply is stamped with the time it leaves the device.
  const std::chrono::milliseconds delay =
      Slow.Hits(n, code) && SlowBy.count() > 0 ? SlowBy : std::chrono::milliseconds{0};
  Record(sdReply, reply, delay);
  return {true, reply, delay};
}

bool VirtualAdapter::ServoReachable() const {
  // Only the working mode and the factory mode relay servo and boot-loader commands.
  return Settings[0] == ADAPTER_MODE_READY || Settings[0] == MODE_FACTORY;
}

// Checks a block-form request against an area of `areaSize` bytes.
bool VirtualAdapter::BlockRequest(const Report& request, Report& reply, std::uint16_t areaSize,
                                  std::uint16_t& address, std::uint8_t& length) const {
  // The address is big-endian. On the 95-byte block, address 90 with length 6 gives 96 > 95 and is
  // refused, while length 5 passes.
  address = static_cast<std::uint16_t>(request[REQ_ADDR_HI] << 8 | request[REQ_ADDR_LO]);
  length = request[REQ_LENGTH];
  if (length == 0 || length > MAX_CHUNK || address + length > areaSize) return false;
  // The reply's length byte is set only when the request passes.
  reply[4] = length;
  return true;
}

Report VirtualAdapter::Process(const Report& request, bool& accepted) {
  Report reply{};
  reply[0] = REPORT_ID;
  reply[3] = request[REQ_COMMAND];
  accepted = false;
  std::uint8_t* data = reply.data() + REPLY_DATA;
  std::uint16_t address = 0;
  std::uint8_t length = 0;
  // Parameter and default commands need the servo's application running: a relaying mode, a servo
  // plugged in, its application intact and the boot loader not entered.
  const bool servoApp = ServoReachable() && Servo.TypeCode != 0 && !Servo.BootOnly && !bootActive_;

  switch (request[REQ_COMMAND]) {
    case CMD_READ_ADAPTER:
      if (!BlockRequest(request, reply, ADAPTER_SETTINGS_SIZE, address, length)) break;
      std::copy_n(Settings.begin() + address, length, data);
      accepted = true;
      break;

    case CMD_WRITE_ADAPTER:
      // Both forms carry the new mode in byte 2; only the block form at the
      // settings address brings the other settings bytes along.
      if (request[REQ_ADDR_HI] == (ADAPTER_SETTINGS_ADDRESS >> 8) &&
          request[REQ_ADDR_LO] == (ADAPTER_SETTINGS_ADDRESS & 0xFF) &&
          request[REQ_LENGTH] == ADAPTER_SETTINGS_SIZE)
        std::copy_n(request.begin() + REQ_PAYLOAD + 1, ADAPTER_SETTINGS_SIZE - 1,
                    Settings.begin() + 1);
      // Written in every mode, so an adapter in a refusing mode can be switched back to a relaying
      // one.
      Settings[0] = request[REQ_MODE];
      accepted = true;
      break;

    case CMD_IDENTIFY:
      if (!ServoReachable()) break;
      // The length is 4 even in the boot loader or with no servo; the data bytes then stay 0,
      // which is how type code 0 is reported.
      reply[4] = 4;
      if (servoApp) {
        data[0] = Servo.TypeCode;
        std::copy(Servo.Firmware.begin(), Servo.Firmware.end(), data + 1);
      }
      accepted = true;
      break;

    case CMD_READ_PARAMS:
      if (!servoApp || !BlockRequest(request, reply, SIM_BLOCK_SIZE, address, length)) break;
      std::copy_n(Servo.Block.begin() + address, length, data);
      accepted = true;
      break;

    case CMD_WRITE_PARAMS:
      // A refusing servo fails before the range check, so its reply also lacks the length byte.
      if (!servoApp || Servo.RefusesWrites ||
          !BlockRequest(request, reply, SIM_BLOCK_SIZE, address, length))
        break;
      // A servo that ignores writes still acknowledges them but leaves its block unchanged.
      if (!Servo.IgnoresWrites)
        std::copy_n(request.begin() + REQ_PAYLOAD, length, Servo.Block.begin() + address);
      accepted = true;
      break;

    case CMD_DEFAULT:
      if (!servoApp) break;
      reply[4] = 1;
      data[0] = DefaultAnswer;
      // Any other DefaultAnswer is echoed without touching the block.
      if (DefaultAnswer == DEFAULT_DONE) Servo.Block = Servo.FactoryBlock;
      accepted = true;
      break;

    case CMD_BOOT_VERSION: {
      // Entry needs no running application, so a BootOnly servo can still be reached here.
      if (!ServoReachable() || Servo.TypeCode == 0) break;
      bootActive_ = true;
      keyAgreed_ = false;
      // Entry restarts the per-entry counts and drops any earlier key, so each update needs a new
      // key exchange.
      bootDataCount_ = erasesSinceEntry_ = writesSinceEntry_ = 0;
      reply[4] = 6;
      data[0] = 'V';
      // Version characters beyond the third are dropped and missing ones sent as '0', so "1.3"
      // gives 'V', '1', '.', '3'.
      for (std::size_t i = 0; i < 3; ++i)
        data[1 + i] =
            i < Servo.BootVersion.size() ? static_cast<std::uint8_t>(Servo.BootVersion[i]) : '0';
      data[4] = Servo.Model[0];
      data[5] = Servo.Model[1];
      accepted = true;
      break;
    }

    case CMD_BOOT_KEY: {
      if (!ServoReachable() || !bootActive_ || request[REQ_BOOT_LENGTH] != BOOT_PAYLOAD_SIZE) break;
      // The seeded generator gives the adapter's half the same bytes in every run with the same
      // seed and call order.
      std::uniform_int_distribution<int> byte(0, 255);
      reply[4] = BOOT_PAYLOAD_SIZE;
      for (std::size_t i = 0; i < BOOT_PAYLOAD_SIZE; ++i) {
        data[i] = static_cast<std::uint8_t>(byte(random_));
        // The key is the client's half XOR the adapter's half, so both sides can form it from what
        // crossed the wire.
        sessionKey_[i] = request[REQ_BOOT_DATA + i] ^ data[i];
      }
      keyAgreed_ = true;
      accepted = true;
      break;
    }

    case CMD_BOOT_DATA:
      if (!ServoReachable() || !bootActive_ || !keyAgreed_) break;
      accepted = BootData(request, reply);
      break;

    case CMD_BOOT_EXIT:
      if (!ServoReachable() || Servo.TypeCode == 0) break;
      // A finished update needs at least one erase and one type-0 write since entry; leaving
      // earlier keeps the old firmware and BootOnly as they were.
      if (bootActive_ && erasesSinceEntry_ > 0 && writesSinceEntry_ > 0) {
        Servo.Firmware = Servo.UpdatedFirmware;
        Servo.BootOnly = false;
      }
      // Exit is answered whether or not the boot loader was entered.
      bootActive_ = false;
      keyAgreed_ = false;
      reply[4] = 1;
      data[0] = 0x00;
      accepted = true;
      break;

    default:
      break;
  }
  return reply;
}

// One descrambled boot-data line: an erase or one Intel HEX data record.
bool VirtualAdapter::BootData(const Report& request, Report& reply) {
  // Each line byte is XORed with the session key to undo the scrambling.
  if (request[REQ_BOOT_LENGTH] != BOOT_PAYLOAD_SIZE) return false;
  SimKey line{};
  for (std::size_t i = 0; i < BOOT_PAYLOAD_SIZE; ++i)
    line[i] = request[REQ_BOOT_DATA + i] ^ sessionKey_[i];

  std::uint8_t answer = 0;
  if (line[0] == BOOT_ERASE) {
    // Only the first erase since entry clears the image; later erases just log their two bytes.
    if (erasesSinceEntry_++ == 0) Flash.Clear();
    Erases.push_back({line[1], line[2]});
    // Erases keeps the latest SIM_ERASES_KEPT entries, while EraseCount goes on counting them all.
    if (Erases.size() > SIM_ERASES_KEPT) Erases.pop_front();
    ++EraseCount;
    answer = ERASE_DONE;
  } else if (line[0] == BOOT_WRITE) {
    // Bytes 1 to 4: count, address high, address low, type; then the data.
    // The checksum's place is not carried, so the reply is the checksum of
    // what arrived: a record corrupted on the way gets a different one.
    const std::size_t count = line[1];
    // A count beyond what fits after the 5-byte header is cut to the bytes present.
    const std::size_t received = std::min(count, std::size_t{BOOT_PAYLOAD_SIZE - 5});
    const std::uint32_t address = std::uint32_t{line[2]} << 8 | line[3];
    // Worked example: header and data bytes summing to 0x1F0 give the answer 0x10, the two's
    // complement of the low byte.
    unsigned sum = 0u + line[1] + line[2] + line[3] + line[4];
    for (std::size_t i = 0; i < received; ++i) {
      sum += line[5 + i];
      // Only type-0 records store data; records of other types are summed and answered but change
      // no flash.
      if (line[4] == 0) Flash.Write(address + static_cast<std::uint32_t>(i), line[5 + i]);
    }
    answer = static_cast<std::uint8_t>(-sum & 0xFF);
    // Only a type-0 record counts as a write for the firmware switch at exit.
    if (line[4] == 0) ++writesSinceEntry_;
  } else {
    // Any other line type is refused and does not advance the boot-data count.
    return false;
  }
  // The count runs over accepted erase and write lines since entry. When the substitute equals the
  // right answer its complement is sent instead, so the reply is always wrong.
  if (++bootDataCount_ == WrongBootDataAt)
    answer = WrongBootDataValue != answer ? WrongBootDataValue : static_cast<std::uint8_t>(~answer);
  reply[4] = 1;
  reply[REPLY_DATA] = answer;
  return true;
}

}  // namespace servoprog
