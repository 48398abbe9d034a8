// The virtual adapter driven through the real framing, as the program drives it.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/Commands.h"
#include "session/Session.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"
#include "support/Drive.h"
#include "support/FakeClock.h"
#include "support/RecordingView.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Line = std::array<std::uint8_t, BOOT_PAYLOAD_SIZE>;

// An adapter, its transport and a session holding it, ready for traffic.
struct Rig {
  // Fields are built in declaration order, so the clock exists before the adapter takes it, and
  // the adapter exists before the transport wraps it; reordering the fields would hand a reference
  // to an unbuilt member. The config is moved into the adapter, so any setup must happen before
  // construction.
  explicit Rig(SimConfig config = {}) : adapter(std::move(config), clock) {
    // The session is pointed at the in-process transport and marked ready, so each helper below
    // can issue commands at once.
    session.AdapterDevice = &transport;
    session.AdapterReady = true;
  }
  FakeClock clock;
  RecordingView view;
  VirtualAdapter adapter;
  SimTransport transport{adapter};
  Session session{view, clock};
  // Drives one transfer to its end on the fake clock.
  template <class T>
  T Run(Task<T> task) {
    // Finish starts the task and steps the fake clock until it is done. If the conversation stalls
    // waiting for the user, it records a failure and returns a value-initialised T, which here
    // means false or 0.
    return Finish(session, clock, std::move(task));
  }

  // Identify reply data 0..3, or nothing when the transfer failed.
  std::optional<Bytes> Identify() {
    // Four bytes: the servo type, then three firmware bytes, as the identify cases below expect.
    Bytes data(4);
    if (!Run(session.ReadBlock(CMD_IDENTIFY, 0, data.data(), 4))) return std::nullopt;
    return data;
  }
  // The defaults cover the whole 95-byte block at address 0. An address plus length past 95 is
  // refused, as RequestsOutsideTheBlockAreRefused shows.
  std::optional<Bytes> ReadParams(std::uint16_t address = 0, std::uint16_t length = 95) {
    Bytes data(length);
    if (!Run(session.ReadBlock(CMD_READ_PARAMS, address, data.data(), length))) return std::nullopt;
    return data;
  }
  Bytes Settings() {
    Bytes data(32);
    // EXPECT rather than ASSERT, so the bytes are still returned on failure. Byte 0 holds the
    // adapter mode.
    EXPECT_TRUE(Run(session.ReadBlock(CMD_READ_ADAPTER, 0, data.data(), 32)));
    return data;
  }

  // Boot entry: returns the reply data, empty when refused.
  Bytes EnterBoot() {
    const std::uint8_t request[5] = {0x00, 0x01, 0x02, 0x03, 0x04};
    Bytes reply(6);
    // An empty result means refused, whether the send failed or fewer than 6 reply bytes arrived.
    // Callers only test emptiness, except the update test, which expects the version bytes 'V1.3'
    // followed by 0x30 0x10.
    if (!session.SendBootCommand(CMD_BOOT_VERSION, request, 5)) return {};
    if (Run(session.ReceiveBootReply(reply.data(), 6)) != 6) return {};
    return reply;
  }
  // Key exchange with fixed host bytes; the key both sides should hold.
  Line AgreeKey() {
    // r starts zeroed, so a short reply leaves zeros, and the derived key then equals the host
    // bytes at those places.
    Line c, r{};
    for (std::size_t i = 0; i < BOOT_PAYLOAD_SIZE; ++i)
      c[i] = static_cast<std::uint8_t>(0x5C + 13 * i);
    EXPECT_TRUE(session.SendBootCommand(CMD_BOOT_KEY, c.data(), BOOT_PAYLOAD_SIZE));
    EXPECT_EQ(Run(session.ReceiveBootReply(r.data(), BOOT_PAYLOAD_SIZE)), BOOT_PAYLOAD_SIZE);
    Line key;
    // The shared key is host byte XOR reply byte. The update test checks it against the adapter's
    // own SessionKey().
    for (std::size_t i = 0; i < BOOT_PAYLOAD_SIZE; ++i) key[i] = c[i] ^ r[i];
    return key;
  }
  // One scrambled boot-data line; the reply byte, or -1 when none arrived.
  int SendLine(Line line, const Line& key) {
    // The line is taken by value, so the scrambling never alters the caller's copy. XOR with the
    // same key lets the adapter undo it.
    for (std::size_t i = 0; i < BOOT_PAYLOAD_SIZE; ++i) line[i] ^= key[i];
    if (!session.SendBootCommand(CMD_BOOT_DATA, line.data(), BOOT_PAYLOAD_SIZE)) return -1;
    std::uint8_t reply = 0;
    // The result is returned as an int, so -1 for "no reply" cannot be confused with any byte
    // value from 0 to 255.
    return Run(session.ReceiveBootReply(&reply, 1)) == 1 ? reply : -1;
  }
};

// An erase line: byte 0 is 0x0A, then the two bytes the adapter appends to Erases. A correct erase
// is answered with 0x55.
Line EraseLine(std::uint8_t b1, std::uint8_t b2) {
  Line line;
  line.fill(0x6D);  // stands for the host's random fill
  line[0] = 0x0A;
  line[1] = b1;
  line[2] = b2;
  return line;
}

std::uint8_t RecordChecksum(std::uint16_t address, const Bytes& data) {
  // The reply the device should give to a record: the two's complement of the byte sum of length,
  // address high, address low and data. The type byte 0 adds nothing. For 16 bytes at 0x1000 from
  // Ramp(16, 0x10), the sum is 16 + 16 + 0 + 616 = 648; 648 & 0xFF = 0x88, and 0x100 - 0x88 =
  // 0x78. A sum of 0 modulo 256 gives 0x100, which truncates to 0.
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
  for (std::uint8_t b : data) sum += b;
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// A data record as the host sends it: the checksum's place and the rest of
// the line hold random fill, so the device must work the checksum out itself.
Line WriteLine(std::uint16_t address, const Bytes& data) {
  // Layout: start byte 0x3A, length, big-endian address, type 0, then data from index 5. Data
  // longer than BOOT_PAYLOAD_SIZE - 5 would index past the array.
  Line line;
  line.fill(0xC3);
  line[0] = 0x3A;
  line[1] = static_cast<std::uint8_t>(data.size());
  line[2] = static_cast<std::uint8_t>(address >> 8);
  line[3] = static_cast<std::uint8_t>(address & 0xFF);
  line[4] = 0x00;
  for (std::size_t i = 0; i < data.size(); ++i) line[5 + i] = data[i];
  return line;
}

Bytes Ramp(std::size_t n, int first) {
  // Bytes step by 3 and wrap at 256. For example, Ramp(95, 7) ends at 7 + 282 = 289, stored as 33.
  // Neighbouring bytes always differ, so a misplaced byte shows up.
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint8_t>(first + 3 * static_cast<int>(i));
  return v;
}

// --- parameter block and factory default -----------------------------------

TEST(VirtualAdapterBlock, WrittenBlockReadsBackInChunks) {
  Rig rig;
  // A fresh adapter returns its factory block. Bytes 64..71 hold the name, whose byte 67 is the
  // type digit, as ReplacedAndUnpluggedServo checks.
  const auto factory = rig.ReadParams();
  ASSERT_TRUE(factory);
  EXPECT_EQ(Bytes(factory->begin() + 64, factory->begin() + 72),
            Bytes({'S', 'V', '*', '3', '0', '1', '0', '*'}));
  EXPECT_EQ((*factory)[48], 3);
  EXPECT_EQ((*factory)[49], 9);
  EXPECT_EQ((*factory)[50], 21);

  const Bytes block = Ramp(95, 7);
  ASSERT_TRUE(rig.Run(rig.session.WriteBlock(CMD_WRITE_PARAMS, 0, block.data(), 95)));
  EXPECT_EQ(rig.ReadParams(), block);
  // This checks the adapter's stored block directly, not only what reads return, so a read that
  // echoed a cache could not pass.
  EXPECT_EQ(Bytes(rig.adapter.Servo.Block.begin(), rig.adapter.Servo.Block.end()), block);
  // 0x3B + 36 = 95: exactly the second of the two chunks a full read is split into (59 and 36
  // bytes, as the record test shows).
  EXPECT_EQ(rig.ReadParams(0x3B, 36), Bytes(block.begin() + 0x3B, block.end()));
}

TEST(VirtualAdapterBlock, RequestsOutsideTheBlockAreRefused) {
  struct Case {
    std::uint16_t address;
    std::uint16_t length;
    bool ok;
  };
  // A request is allowed only while address + length <= 95: 94 + 1 passes, while 95 + 1 and 60 +
  // 36 do not. 0xFFFF + 2 would wrap to 1 in 16 bits, and the case expects refusal anyway.
  for (const Case& c : {Case{0, 95, true}, Case{94, 1, true}, Case{95, 1, false},
                        Case{60, 36, false}, Case{0xFFFF, 2, false}}) {
    // A fresh rig per case, so a refused transfer cannot leave state behind for the next case.
    Rig rig;
    EXPECT_EQ(rig.ReadParams(c.address, c.length).has_value(), c.ok)
        << "address " << c.address << " length " << c.length;
    const Bytes data(c.length, 0x42);
    EXPECT_EQ(rig.Run(rig.session.WriteBlock(CMD_WRITE_PARAMS, c.address, data.data(), c.length)), c.ok)
        << "address " << c.address << " length " << c.length;
  }
}

TEST(VirtualAdapterBlock, DefaultRestoresFactoryBlockOnlyWhenItAnswersAA) {
  for (std::uint8_t answer : {std::uint8_t{0xAA}, std::uint8_t{0x55}}) {
    Rig rig;
    rig.adapter.DefaultAnswer = answer;
    const Bytes changed = Ramp(95, 1);
    ASSERT_TRUE(rig.Run(rig.session.WriteBlock(CMD_WRITE_PARAMS, 0, changed.data(), 95)));
    std::uint8_t reply = 0;
    // CMD_DEFAULT is driven as a one-byte block read; the byte that comes back is the adapter's
    // DefaultAnswer.
    ASSERT_TRUE(rig.Run(rig.session.ReadBlock(CMD_DEFAULT, 0, &reply, 1)));
    EXPECT_EQ(reply, answer);
    const SimBlock& factory = rig.adapter.Servo.FactoryBlock;
    // Only 0xAA restores the factory block. 0x55 leaves the block as written.
    EXPECT_EQ(rig.ReadParams(), answer == 0xAA ? Bytes(factory.begin(), factory.end()) : changed);
  }
}

// --- adapter mode ------------------------------------------------------------

TEST(VirtualAdapterMode, BothFormsOfWriteAdapterSetTheMode) {
  SimConfig config;
  config.StartMode = 0x00;
  Rig rig(config);
  Bytes settings = rig.Settings();
  EXPECT_EQ(settings[0], 0x00);

  // Block form at 0x1300 carries the mode in byte 2 and the settings as payload.
  settings[5] = 0x99;
  ASSERT_TRUE(rig.Run(rig.session.WriteBlock(CMD_WRITE_ADAPTER, 0x1300, settings.data(), 32)));
  Bytes expected = settings;
  // The new mode 0x13 is the high byte of the block address 0x1300, not anything in the payload.
  expected[0] = 0x13;
  EXPECT_EQ(rig.Settings(), expected);

  // Mode form: byte 2 alone; the rest of the settings stay.
  rig.Run(rig.session.SetAdapterMode(0x00));
  expected[0] = 0x00;
  EXPECT_EQ(rig.Settings(), expected);
  rig.Run(rig.session.SetAdapterMode(0x13));
  EXPECT_EQ(rig.adapter.Mode(), 0x13);
}

TEST(VirtualAdapterMode, UnknownModeRefusesServoCommandsButNotSettings) {
  SimConfig config;
  config.StartMode = 0x05;
  Rig rig(config);
  // Mode 0x05 is neither 0x00 nor 0x13. Identify, parameter reads and boot entry are all refused
  // in it.
  EXPECT_FALSE(rig.Identify());
  EXPECT_FALSE(rig.ReadParams());
  EXPECT_TRUE(rig.EnterBoot().empty());
  // The settings read still works and reports the unknown mode, which is what allows the recovery
  // on the next line.
  EXPECT_EQ(rig.Settings()[0], 0x05);
  rig.Run(rig.session.SetAdapterMode(0x13));
  EXPECT_TRUE(rig.Identify());
}

// --- identify ----------------------------------------------------------------

struct IdentifyCase {
  std::string name;
  // Changes the default config before the rig is built. The default is a type-3 servo with
  // firmware 01 13 0A.
  std::function<void(SimConfig&)> setup;
  // The expected identify data, or nullopt when the transfer itself must fail.
  std::optional<Bytes> reply;
};

class IdentifyTest : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyTest, ReplyNamesTheServo) {
  SimConfig config;
  GetParam().setup(config);
  Rig rig(config);
  EXPECT_EQ(rig.Identify(), GetParam().reply);
}

// An absent servo and a boot-only servo both reply with zeros rather than failing. Only an unknown
// adapter mode makes the transfer fail. Factory mode 0x00 still identifies.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IdentifyTest,
    ::testing::Values(
        IdentifyCase{"type3", [](SimConfig&) {}, Bytes{3, 0x01, 0x13, 0x0A}},
        IdentifyCase{"type4",
                     [](SimConfig& c) {
                       c.Servo = MakeServo(4);
                       // Overrides the firmware that MakeServo(4) gives, so the reply shows the
                       // configured bytes are sent back as they are.
                       c.Servo.Firmware = {0x02, 0x13, 0x01};
                     },
                     Bytes{4, 0x02, 0x13, 0x01}},
        IdentifyCase{"type2", [](SimConfig& c) { c.Servo = MakeServo(2); },
                     Bytes{2, 0x01, 0x13, 0x0A}},
        IdentifyCase{"badVersion", [](SimConfig& c) { c.Servo.Firmware[1] = 0x12; },
                     Bytes{3, 0x01, 0x12, 0x0A}},
        IdentifyCase{"none", [](SimConfig& c) { c.Servo = MakeServo(0); }, Bytes{0, 0, 0, 0}},
        IdentifyCase{"bootOnly", [](SimConfig& c) { c.Servo.BootOnly = true; }, Bytes{0, 0, 0, 0}},
        IdentifyCase{"factoryMode", [](SimConfig& c) { c.StartMode = 0x00; },
                     Bytes{3, 0x01, 0x13, 0x0A}},
        IdentifyCase{"unknownMode", [](SimConfig& c) { c.StartMode = 0x07; }, std::nullopt}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(VirtualAdapterServo, ReplacedAndUnpluggedServo) {
  Rig rig;
  // Swaps the servo while the rig runs, without reconstructing it. The block read next is the new
  // servo's.
  rig.adapter.PlugServo(MakeServo(4));
  EXPECT_EQ((*rig.Identify())[0], 4);
  const auto block = rig.ReadParams();
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)[67], '4');

  rig.adapter.UnplugServo();
  // Unplugged, identify still answers with all zeros, while reads, default and boot entry are
  // refused.
  EXPECT_EQ(rig.Identify(), (Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(rig.ReadParams());
  std::uint8_t answer = 0;
  EXPECT_FALSE(rig.Run(rig.session.ReadBlock(CMD_DEFAULT, 0, &answer, 1)));
  EXPECT_TRUE(rig.EnterBoot().empty());
}

// --- boot loader -------------------------------------------------------------

TEST(VirtualAdapterBoot, CompleteUpdateFlashesRecordsAndBumpsFirmware) {
  Rig rig;
  EXPECT_EQ(rig.EnterBoot(), (Bytes{'V', '1', '.', '3', 0x30, 0x10}));
  EXPECT_TRUE(rig.adapter.InBootLoader());
  // The application identifies as no servo while the boot loader holds the line.
  EXPECT_EQ(rig.Identify(), (Bytes{0, 0, 0, 0})) << "the application runs during boot";

  const Line key = rig.AgreeKey();
  ASSERT_TRUE(rig.adapter.HasSessionKey());
  EXPECT_EQ(rig.adapter.SessionKey(), key);

  // 0x55 acknowledges the erase, and the adapter keeps its two bytes.
  EXPECT_EQ(rig.SendLine(EraseLine(0x01, 0x7F), key), 0x55);
  ASSERT_EQ(rig.adapter.Erases.size(), 1u);
  EXPECT_EQ(rig.adapter.Erases.back(), (std::array<std::uint8_t, 2>{0x01, 0x7F}));

  struct Record {
    std::uint16_t address;
    Bytes data;
  };
  const Record records[] = {
      {0x1000, Ramp(16, 0x10)}, {0x2000, Ramp(4, 0xF0)}, {0x2004, Ramp(17, 0x80)}, {0x3000, {}}};
  for (const Record& r : records)
    EXPECT_EQ(rig.SendLine(WriteLine(r.address, r.data), key), RecordChecksum(r.address, r.data))
        << "record at " << r.address;
  for (const Record& r : records)
    for (std::size_t i = 0; i < r.data.size(); ++i)
      EXPECT_EQ(rig.adapter.Flash.At(r.address + static_cast<std::uint32_t>(i)), r.data[i])
          << r.address + i;
  // 16 + 4 + 17 + 0 = 37 addresses written. 0x1010, just past the first record, stays unwritten.
  EXPECT_EQ(rig.adapter.Flash.WrittenCount(), 37u);
  EXPECT_EQ(rig.adapter.Flash.At(0x1010), std::nullopt);

  // Leaving after written records bumps the last firmware byte from 0x0A to 0x0B.
  EXPECT_EQ(rig.Run(rig.session.LeaveBootLoader()), 1);
  EXPECT_FALSE(rig.adapter.InBootLoader());
  EXPECT_EQ(rig.Identify(), (Bytes{3, 0x01, 0x13, 0x0B}));
}

// A server feeds the adapter millions of lines over days: what it keeps for
// inspection must stop growing at its caps, holding the latest.
TEST(VirtualAdapterBoot, WhatItKeepsStaysWithinItsCapsHoweverManyLinesArrive) {
  Rig rig;
  // Caps the kept report records at 50, so the check below can see the cap hold.
  rig.adapter.RecordLimit = 50;
  ASSERT_FALSE(rig.EnterBoot().empty());
  const Line key = rig.AgreeKey();
  ASSERT_EQ(rig.SendLine(EraseLine(0x00, 0x00), key), 0x55);

  // Records of 17 bytes, one after the other, run past the end of the 64 KiB
  // and wrap; 4000 of them write every address at least once.
  const Bytes data = Ramp(17, 0x40);
  for (std::uint32_t i = 0; i < 4000; ++i) {
    // i * 17 is truncated to 16 bits. For example, i = 3856 gives 65552, which becomes address 16.
    const auto address = static_cast<std::uint16_t>(i * 17);
    ASSERT_EQ(rig.SendLine(WriteLine(address, data), key), RecordChecksum(address, data)) << i;
  }
  constexpr int ERASES = 3000;
  for (int i = 1; i <= ERASES; ++i)
    ASSERT_EQ(
        rig.SendLine(
            EraseLine(static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)), key),
        0x55);

  EXPECT_EQ(rig.adapter.Flash.WrittenCount(), std::size_t{SimFlash::SIZE});
  EXPECT_EQ(rig.adapter.Erases.size(), SIM_ERASES_KEPT);
  // 3000 loop erases plus the first one make 3001. EraseCount keeps counting while the Erases list
  // stops at SIM_ERASES_KEPT.
  EXPECT_EQ(rig.adapter.EraseCount, std::uint64_t{ERASES + 1});
  // 3000 = 11 * 256 + 184, so the newest kept erase is {11, 184}: the list holds the latest
  // erases.
  EXPECT_EQ(rig.adapter.Erases.back(), (std::array<std::uint8_t, 2>{ERASES >> 8, ERASES & 0xFF}));
  ASSERT_EQ(rig.adapter.Records.size(), 50u);
  EXPECT_EQ(rig.adapter.Records.back().Direction, sdReply);
  // The last record is the reply to the final line, the report the session last received.
  EXPECT_EQ(rig.adapter.Records.back().Bytes, rig.session.InReport);
}

TEST(VirtualAdapterBoot, RecordAddressesWrapWithinSixteenBits) {
  Rig rig;
  ASSERT_FALSE(rig.EnterBoot().empty());
  const Line key = rig.AgreeKey();
  ASSERT_EQ(rig.SendLine(EraseLine(0, 0), key), 0x55);
  const Bytes data = Ramp(17, 0x90);
  // 17 bytes from 0xFFF8: data[0..7] fill 0xFFF8..0xFFFF, and data[8..16] continue at
  // 0x0000..0x0008.
  ASSERT_EQ(rig.SendLine(WriteLine(0xFFF8, data), key), RecordChecksum(0xFFF8, data));
  EXPECT_EQ(rig.adapter.Flash.At(0xFFFF), data[7]);
  EXPECT_EQ(rig.adapter.Flash.At(0x0000), data[8]);
  EXPECT_EQ(rig.adapter.Flash.At(0x0008), data[16]);
  EXPECT_EQ(rig.adapter.Flash.At(0x0009), std::nullopt);
  EXPECT_EQ(rig.adapter.Flash.WrittenCount(), 17u);
}

TEST(VirtualAdapterBoot, CorruptedRecordGetsAnotherChecksum) {
  Rig rig;
  ASSERT_FALSE(rig.EnterBoot().empty());
  const Line key = rig.AgreeKey();
  const Bytes data = Ramp(8, 0x21);
  Line line = WriteLine(0x0400, data);
  // Index 7 is data[2]. The flip happens before SendLine scrambles the line, so after descrambling
  // the adapter sees a wrong data byte.
  line[7] ^= 0x04;  // one bit flipped on the way
  const int reply = rig.SendLine(line, key);
  EXPECT_NE(reply, RecordChecksum(0x0400, data));
  // A corrupted record still gets a reply, just one whose checksum differs from the expected one.
  EXPECT_NE(reply, -1);
}

TEST(VirtualAdapterBoot, DataNeedsEntryAndKeyAndLeavingEarlyKeepsFirmware) {
  Rig rig;
  const Line zero{};
  // An all-zero key is used here because no exchange has happened; either way, no reply arrives.
  EXPECT_EQ(rig.SendLine(EraseLine(0, 1), zero), -1) << "boot data outside the boot loader";
  ASSERT_FALSE(rig.EnterBoot().empty());
  EXPECT_EQ(rig.SendLine(EraseLine(0, 1), zero), -1) << "boot data before the key exchange";
  const Line key = rig.AgreeKey();
  EXPECT_EQ(rig.SendLine(EraseLine(0, 1), key), 0x55);
  // Erased but nothing written: no new firmware.
  EXPECT_EQ(rig.Run(rig.session.LeaveBootLoader()), 1);
  // An erase with no records leaves the firmware at 0x0A.
  EXPECT_EQ(rig.Identify(), (Bytes{3, 0x01, 0x13, 0x0A}));
}

TEST(VirtualAdapterBoot, BootOnlyServoAnswersOnlyItsBootLoaderUntilUpdated) {
  SimConfig config;
  config.Servo.BootOnly = true;
  Rig rig(config);
  // A boot-only servo refuses parameter reads but still enters the boot loader.
  EXPECT_FALSE(rig.ReadParams());
  ASSERT_FALSE(rig.EnterBoot().empty());
  const Line key = rig.AgreeKey();
  ASSERT_EQ(rig.SendLine(EraseLine(0, 0), key), 0x55);
  const Bytes data = Ramp(4, 1);
  ASSERT_EQ(rig.SendLine(WriteLine(0, data), key), RecordChecksum(0, data));
  ASSERT_EQ(rig.Run(rig.session.LeaveBootLoader()), 1);
  EXPECT_EQ(rig.Identify(), (Bytes{3, 0x01, 0x13, 0x0B}));
}

TEST(VirtualAdapterBoot, WrongReplyToTheNthBootDataLine) {
  struct Case {
    std::uint8_t value;
    std::uint8_t expected;  // reply to the second erase
  };
  // WrongBootDataAt counts boot-data lines only; the key exchange is not among them. The
  // configured byte replaces the reply to the second line, except that 0x55, the correct reply, is
  // sent as 0xAA, so the reply is always wrong.
  for (const Case& c : {Case{0x00, 0x00}, Case{0x12, 0x12}, Case{0x55, 0xAA}}) {
    Rig rig;
    rig.adapter.WrongBootDataAt = 2;
    rig.adapter.WrongBootDataValue = c.value;
    ASSERT_FALSE(rig.EnterBoot().empty());
    const Line key = rig.AgreeKey();
    EXPECT_EQ(rig.SendLine(EraseLine(0, 0), key), 0x55);
    EXPECT_EQ(rig.SendLine(EraseLine(0, 1), key), c.expected);
    // Only the numbered line is affected; the line after it is acknowledged normally.
    EXPECT_EQ(rig.SendLine(EraseLine(0, 2), key), 0x55);
  }
}

// --- fault switches ----------------------------------------------------------

struct FaultCase {
  std::string name;
  // The fault takes effect at the second report, which is the second chunk's exchange in both a
  // read and a write.
  std::function<void(VirtualAdapter&)> set;  // hits the second report
  bool readOk;
  bool writeOk;
  bool secondChunkStored;
  // A full read is two chunks, each a request plus a reply, so four records. A smaller count shows
  // where the exchange stopped: 3 when the second request went unanswered, 2 when it was never
  // recorded or the first request was already refused.
  std::size_t recordsAfterRead;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, SecondChunkOfBlockTransfer) {
  const FaultCase& c = GetParam();
  {
    // The read runs in its own rig, so the write below starts its report count from 1 again.
    Rig rig;
    c.set(rig.adapter);
    EXPECT_EQ(rig.ReadParams().has_value(), c.readOk);
    EXPECT_EQ(rig.adapter.Records.size(), c.recordsAfterRead);
  }
  Rig rig;
  c.set(rig.adapter);
  const Bytes block(95, 0x5E);
  EXPECT_EQ(rig.Run(rig.session.WriteBlock(CMD_WRITE_PARAMS, 0, block.data(), 95)), c.writeOk);
  // Bytes 0..58 travel in the first chunk, before the fault, so byte 0 is always stored. Byte 94
  // lies in the second chunk.
  EXPECT_EQ(rig.adapter.Servo.Block[0], 0x5E);
  EXPECT_EQ(rig.adapter.Servo.Block[94] == 0x5E, c.secondChunkStored);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, FaultTest,
    ::testing::Values(
        FaultCase{"silent", [](VirtualAdapter& a) { a.Silent = SimFault::AtReport(2); }, false,
                  false, false, 3},
        FaultCase{"refused", [](VirtualAdapter& a) { a.Refuse = SimFault::AtReport(2); }, false,
                  false, false, 4},
        FaultCase{"errorByte", [](VirtualAdapter& a) { a.ErrorByte = SimFault::AtReport(2); },
                  false, true, true, 4},
        FaultCase{"failedWrite", [](VirtualAdapter& a) { a.FailWrite = SimFault::AtReport(2); },
                  false, false, false, 2},
        FaultCase{"removed", [](VirtualAdapter& a) { a.RemoveAt = 2; }, false, false, false, 2},
        FaultCase{"acknowledge2", [](VirtualAdapter& a) { a.AckByte = 2; }, true, true, true, 4},
        FaultCase{"refuseReadsOnly",
                  [](VirtualAdapter& a) { a.Refuse = SimFault::ForCommand(CMD_READ_PARAMS); },
                  false, true, true, 2}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST(VirtualAdapterFaults, RemovalLastsUntilReconnect) {
  Rig rig;
  rig.adapter.RemoveAt = 2;
  EXPECT_TRUE(rig.Identify());
  // The second report removes the adapter. It stays removed for later commands, and the transport
  // reports ioGone, until Reconnect().
  EXPECT_FALSE(rig.Identify());
  EXPECT_TRUE(rig.adapter.Removed());
  EXPECT_FALSE(rig.Identify());
  Report late{};
  EXPECT_EQ(rig.transport.TakeInput(late).Status, ioGone);
  rig.adapter.Reconnect();
  EXPECT_TRUE(rig.Identify());
  // Remove() takes effect at once rather than at a numbered report.
  rig.adapter.Remove();
  EXPECT_FALSE(rig.Identify());
}

TEST(VirtualAdapterFaults, EveryReportSilentFailsWithoutWaiting) {
  Rig rig;
  rig.adapter.Silent = SimFault::Every();
  EXPECT_FALSE(rig.Identify());
  EXPECT_FALSE(rig.Identify());
  // Each failed attempt costs only its 25 ms protocol pause. A reply time-out would move the fake
  // clock without adding to pauses.
  EXPECT_EQ(rig.clock.pauses, (std::vector<std::chrono::milliseconds>{25ms, 25ms}));
}

// --- record and transport ----------------------------------------------------

TEST(VirtualAdapterRecord, EveryReportInOrderWithClockTime) {
  Rig rig;
  ASSERT_TRUE(rig.ReadParams());
  const auto& records = rig.adapter.Records;
  ASSERT_EQ(records.size(), 4u);
  const TSimDirection directions[] = {sdRequest, sdReply, sdRequest, sdReply};
  const auto start = std::chrono::steady_clock::time_point{};
  // Each request follows a 25 ms pause, and its reply is recorded at the same moment.
  const std::chrono::milliseconds stamps[] = {25ms, 25ms, 50ms, 50ms};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].Direction, directions[i]) << i;
    EXPECT_EQ(records[i].At - start, stamps[i]) << i;
  }
  EXPECT_EQ(records[2].Bytes, rig.session.OutReport);
  EXPECT_EQ(records[3].Bytes, rig.session.InReport);
  // Byte 4 of each request is the chunk length: 59 and then 36, which add up to the 95-byte block.
  EXPECT_EQ(records[0].Bytes[4], 59);
  EXPECT_EQ(records[2].Bytes[4], 36);
}

}  // namespace
}  // namespace servoprog::test
