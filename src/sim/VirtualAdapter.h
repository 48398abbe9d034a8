// The virtual adapter: a programming adapter, the servo plugged into it and
// the servo's boot loader, answering the same 64-byte reports a real adapter
// answers. Tests and the demo run every line of protocol code against it.
//
// Behaviour chosen where a real device leaves it open:
// - Adapter mode (settings byte 0): 0x13 is the working mode and 0x00 the
//   state out of the factory; in both the adapter relays servo and
//   boot-loader commands. In any other mode it refuses them (acknowledge 0);
//   the settings commands 0x90 and 0x91 are answered in every mode.
// - No servo plugged in: identify is accepted with type code 0 and firmware
//   bytes 0; parameter, default and boot-loader commands are refused.
// - While the servo sits in its boot loader, identify reports type code 0 and
//   parameter commands are refused, as the servo's application is not running.
// - A block request outside its area (parameter block: 95 bytes, settings:
//   32 bytes), a chunk longer than 59 bytes, or an unknown command is refused.
// - Replies carry the command code in byte 3 and the data length in byte 4.
// - Boot loader: entered by 0x80 (any servo, also one whose application is
//   broken), left by 0x83, which is answered also outside it. Key exchange
//   and boot data are refused outside the boot loader, and boot data before
//   a key is agreed. The first erase after entry clears the flash image; a
//   write record is stored as received and answered with the checksum of the
//   bytes that arrived (at most 17 data bytes fit in a line). Record
//   addresses are 16 bits and wrap within the 64 KiB they reach. Leaving
//   after at least one erase and one write brings the servo back with
//   UpdatedFirmware.
// - Powering up (a new client of the report server, or Reconnect()) keeps
//   what the hardware keeps without power: the settings with the mode, the
//   servo's parameter block and firmware. It forgets what it would lose: the
//   boot loader is left without finishing an update, the session key is gone.
// - What it keeps for inspection is bounded, so a server can run for days:
//   the flash image is the 64 KiB a record reaches, and the erase list and
//   the record of reports keep only their latest entries.
// - A report whose byte 0 is not the report ID fails to write, as the HID
//   layer would refuse it.
//
// Not thread-safe: one caller at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"
#include "device/Commands.h"
#include "device/Transport.h"

namespace servoprog {

// The servo's side keeps its own literal copy of the block's size and field
// offsets, on purpose: it is the independent oracle the program's codec is
// tested against, so it must not share the program's layout table.
constexpr std::uint16_t SIM_BLOCK_SIZE = 95;
using SimBlock = std::array<std::uint8_t, SIM_BLOCK_SIZE>;
using SimSettings = std::array<std::uint8_t, ADAPTER_SETTINGS_SIZE>;
using SimKey = std::array<std::uint8_t, BOOT_PAYLOAD_SIZE>;

// A parameter block as a servo of this type code leaves the factory: the name
// (8 characters, '*' for a blank) at bytes 64 to 71 and the production date
// at bytes 48 (day), 49 (month), 50 (year - 2000).
SimBlock MakeFactoryBlock(std::uint8_t typeCode, std::string_view name, int day, int month,
                          int year);

// The servo behind the adapter; replace it at run time to swap servos.
struct SimServo {
  // 2, 3 or 4; 0 means no servo is plugged in.
  std::uint8_t TypeCode = 3;
  // Identify reply data 1 to 3; data 2 must be 0x13 for a valid servo.
  std::array<std::uint8_t, 3> Firmware{0x01, 0x13, 0x0A};
  // The version the servo reports after a complete firmware update.
  std::array<std::uint8_t, 3> UpdatedFirmware{0x01, 0x13, 0x0B};
  SimBlock FactoryBlock{};
  // The current parameter block.
  SimBlock Block{};
  // Boot-loader version characters of the boot entry reply, e.g. "1.3".
  std::string BootVersion = "1.3";
  // Model bytes 1 and 2 of the boot entry reply.
  std::array<std::uint8_t, 2> Model{0x30, 0x10};
  // The servo's application is broken: only its boot loader answers.
  bool BootOnly = false;
  // Parameter writes are acknowledged but not stored, as by a servo whose
  // memory no longer takes a write.
  bool IgnoresWrites = false;
  // Parameter writes are refused (acknowledge 0), the block left as it was.
  bool RefusesWrites = false;
};

// A servo of the given type code (2, 3, 4; 0 for none) with a factory block
// ("SV*3010*", "SV*4020*" or "SV*2010*", made 2021/9/3) as its current block.
SimServo MakeServo(std::uint8_t typeCode);

struct SimConfig {
  // Settings byte 0 at power-up.
  std::uint8_t StartMode = ADAPTER_MODE_READY;
  std::string ProductString = "USB Servo Adapter V1.2";
  SimServo Servo = MakeServo(3);
  // Seed of the boot loader's random key half, so runs are reproducible.
  std::uint32_t Seed = 1;
};

// Which requests a fault hits. Off unless switched on; Nth and Code narrow it
// to the n-th output report (counted from 1 since the adapter was created)
// and to one command code.
struct SimFault {
  bool On = false;
  int Nth = 0;    // 0: every report
  int Code = -1;  // -1: every command

  static SimFault Every() { return {true, 0, -1}; }
  static SimFault AtReport(int n) { return {true, n, -1}; }
  static SimFault ForCommand(std::uint8_t code) { return {true, 0, code}; }
  bool Hits(int reportNumber, std::uint8_t code) const {
    return On && (Nth == 0 || Nth == reportNumber) && (Code < 0 || Code == code);
  }
};

// The flash image that boot-loader write records fill: the 64 KiB a 16-bit
// record address reaches, allocated once, so it never grows.
class SimFlash {
 public:
  static constexpr std::uint32_t SIZE = 0x10000;

  SimFlash();
  // The byte at `address` (taken modulo SIZE), or none when no record wrote
  // it since the last Clear().
  std::optional<std::uint8_t> At(std::uint32_t address) const;
  // Stores one byte at `address` modulo SIZE.
  void Write(std::uint32_t address, std::uint8_t value);
  // Forgets every byte, as an erase of the whole image does.
  void Clear();
  // How many distinct addresses hold a written byte: at most SIZE.
  std::size_t WrittenCount() const { return writtenCount_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> written_;
  std::size_t writtenCount_ = 0;
};

// How many erase requests VirtualAdapter::Erases keeps, the latest.
constexpr std::size_t SIM_ERASES_KEPT = 1024;
// How many reports VirtualAdapter::Records keeps by default, the latest.
constexpr std::size_t SIM_RECORD_LIMIT = 100000;

enum TSimDirection { sdRequest, sdReply };

// One report that crossed the wire, stamped with the adapter's clock.
struct SimRecord {
  TSimDirection Direction;
  Report Bytes;
  std::chrono::steady_clock::time_point At;
};

// The latest records, oldest first: a ring over one buffer, so that once it
// holds its limit, recording one more overwrites the oldest and allocates
// nothing. A limit of 0 keeps everything.
class SimRecordLog {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SimRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = const SimRecord*;
    using reference = const SimRecord&;
    Iterator(const SimRecordLog* log, std::size_t index) : log_(log), index_(index) {}
    reference operator*() const { return (*log_)[index_]; }
    pointer operator->() const { return &(*log_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const SimRecordLog* log_;
    std::size_t index_;
  };
  using const_iterator = Iterator;
  using value_type = SimRecord;

  // Adds `record`, dropping the oldest ones beyond `limit` (0: no limit).
  void Add(const SimRecord& record, std::size_t limit);
  std::size_t size() const { return buffer_.size(); }
  bool empty() const { return buffer_.empty(); }
  // The buffer is kept, so refilling it allocates nothing.
  void clear() {
    buffer_.clear();
    start_ = 0;
  }
  const SimRecord& operator[](std::size_t index) const {
    return buffer_[(start_ + index) % buffer_.size()];
  }
  const SimRecord& front() const { return (*this)[0]; }
  const SimRecord& back() const { return (*this)[buffer_.size() - 1]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, buffer_.size()); }

 private:
  // Puts the oldest record first again.
  void Straighten();

  std::vector<SimRecord> buffer_;
  std::size_t start_ = 0;  // where the oldest record is once the ring is full
};

class VirtualAdapter {
 public:
  explicit VirtualAdapter(Clock& clock = DefaultClock());
  explicit VirtualAdapter(SimConfig config, Clock& clock = DefaultClock());

  struct Outcome {
    // False: the write failed (fault switch or removal); the device saw nothing.
    bool Written = true;
    // The input report the device sends back; none when it stays silent.
    std::optional<Report> Reply;
    // How long the device holds the reply back (the Slow switch), on the
    // adapter's clock: it becomes available at Clock().Now() + ReplyDelay.
    std::chrono::milliseconds ReplyDelay{0};
  };
  // Hands one output report to the device.
  Outcome Exchange(const Report& request);

  // --- state, open for inspection and change ---
  std::string ProductString;
  // Byte 0 is the adapter mode.
  SimSettings Settings{};
  SimServo Servo;
  // Bytes written by boot-loader write records. The first erase after
  // entering the boot loader clears it.
  SimFlash Flash;
  // Erase bytes 1 and 2 of the latest SIM_ERASES_KEPT erase requests, in
  // order; EraseCount counts them all.
  std::deque<std::array<std::uint8_t, 2>> Erases;
  std::uint64_t EraseCount = 0;
  // The latest reports delivered to and sent by the device, in order: at most
  // RecordLimit (0: no limit), the oldest dropped first.
  SimRecordLog Records;
  std::size_t RecordLimit = SIM_RECORD_LIMIT;

  std::uint8_t Mode() const { return Settings[0]; }
  void PlugServo(SimServo servo);
  // The servo goes away (type code 0); the boot loader is left.
  void UnplugServo();
  bool InBootLoader() const { return bootActive_; }
  // The key agreed in the last key exchange; valid once HasSessionKey().
  const SimKey& SessionKey() const { return sessionKey_; }
  bool HasSessionKey() const { return keyAgreed_; }
  // Output reports handed to the device so far, failed writes included.
  int ReportCount() const { return reportCount_; }
  // The clock the adapter stamps records with and measures reply delays on.
  Clock& AdapterClock() const { return clock_; }

  // Called with each output report before the device takes it, so a script
  // can act as the user at the bench: swap servos, switch faults. Empty: none.
  std::function<void(const Report& request)> BeforeRequest;

  // --- fault switches ---
  // No reply; the request is dropped unprocessed.
  SimFault Silent;
  // Acknowledge 0; the request is not carried out.
  SimFault Refuse;
  // Error byte 1 in the reply; the request is carried out.
  SimFault ErrorByte;
  // The transport's write fails; the device sees nothing.
  SimFault FailWrite;
  // The reply is held back for SlowBy (on the adapter's clock); the request
  // is carried out first. Nothing sleeps: the exchange says how long the
  // reply is held, and whoever carries it keeps it until then.
  SimFault Slow;
  std::chrono::milliseconds SlowBy{0};
  // Acknowledge byte of every accepted reply (a real adapter sends 1).
  std::uint8_t AckByte = 1;
  // From the n-th output report on the adapter is gone: every write and read
  // fails until Reconnect(). 0: off.
  int RemoveAt = 0;
  // The n-th erase or write line since entering the boot loader gets the
  // reply byte WrongBootDataValue (or its complement, should that be the
  // right answer). The line itself is carried out. 0: off.
  int WrongBootDataAt = 0;
  std::uint8_t WrongBootDataValue = 0x00;
  // Reply data 0 of the factory-default command; only 0xAA restores the block.
  std::uint8_t DefaultAnswer = 0xAA;

  // The adapter is unplugged now / plugged in again (a fresh power-up, and
  // the removal switch cleared).
  void Remove() { removed_ = true; }
  void Reconnect();
  // What powering up does: the boot loader is left as it stands (no new
  // firmware) and its session key forgotten. Settings, the servo's block and
  // firmware, the flash image, the records and the fault switches stay.
  void PowerUp();
  bool Removed() const { return removed_; }

 private:
  Report Process(const Report& request, bool& accepted);
  bool BlockRequest(const Report& request, Report& reply, std::uint16_t areaSize,
                    std::uint16_t& address, std::uint8_t& length) const;
  bool ServoReachable() const;
  bool BootData(const Report& request, Report& reply);
  void Record(TSimDirection direction, const Report& bytes,
              std::chrono::milliseconds after = std::chrono::milliseconds{0});

  Clock& clock_;
  std::mt19937 random_;
  int reportCount_ = 0;
  bool removed_ = false;
  bool bootActive_ = false;
  bool keyAgreed_ = false;
  SimKey sessionKey_{};
  int bootDataCount_ = 0;
  int erasesSinceEntry_ = 0;
  int writesSinceEntry_ = 0;
};

}  // namespace servoprog
