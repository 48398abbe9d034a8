// Report framing and transfers against a scripted transport that records
// every report and answers as each case needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "device/Framing.h"
#include "device/Commands.h"
#include "support/Drive.h"
#include "support/FakeClock.h"
#include "support/RecordingView.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;

// The byte a scripted device holds at `address`; distinct per address so a
// chunk copied to the wrong place shows.
std::uint8_t DeviceByte(unsigned address) {
  // Multiplying by the odd number 7 and keeping the low byte gives any 256 consecutive addresses
  // different values. Address 0 gives 1, and address 59 gives 414 mod 256 = 158.
  return static_cast<std::uint8_t>(address * 7 + 1);
}

// Each Write queues exactly one reply, which the next TakeInput hands back. A test shapes the
// reply through ack, error and bootData, and injects failures by counting writes and reads.
class ScriptedTransport : public Transport {
 public:
  explicit ScriptedTransport(FakeClock& clock) : clock_(clock) {}

  std::vector<Report> written;
  // Holds the clock's pause count at each write, so a pause can be checked to come before its
  // report rather than after it.
  std::vector<std::size_t> pausesBeforeWrite;  // clock pauses seen at each write
  int reads = 0;
  int failWriteAt = 0;  // 1-based write that fails
  int failReadAt = 0;   // 1-based read that fails
  std::uint8_t ack = 1;
  std::uint8_t error = 0;
  // Reply data bytes 0.. for boot replies; block requests get DeviceByte().
  std::vector<std::uint8_t> bootData;
  TIoStatus readFailure = ioTimedOut;  // how the failing read fails

  IoResult Write(const Report& report) override {
    written.push_back(report);
    // These are recorded before a write can fail, so failed writes still appear in written and
    // pausesBeforeWrite.
    pausesBeforeWrite.push_back(clock_.pauses.size());
    // An earlier unread reply is dropped, so a read only ever sees the answer to the latest
    // request.
    pending_.reset();
    if (failWriteAt == static_cast<int>(written.size())) return ioFailed;
    Report reply{};
    reply[0] = REPORT_ID;
    reply[1] = ack;
    reply[2] = error;
    // Commands from CMD_BOOT_VERSION to CMD_BOOT_EXIT get bootData from byte 5. Any other command
    // is a block request, with its address big-endian in bytes 2 and 3 and its length in byte 4.
    // For example, address 0x0100 with length 59 puts DeviceByte(256) = 1 at reply byte 5.
    if (report[1] >= CMD_BOOT_VERSION && report[1] <= CMD_BOOT_EXIT) {
      std::copy(bootData.begin(), bootData.end(), reply.begin() + 5);
    } else {
      const unsigned address = static_cast<unsigned>(report[2] << 8 | report[3]);
      for (unsigned i = 0; i < report[4]; ++i) reply[5 + i] = DeviceByte(address + i);
    }
    pending_ = reply;
    return ioOk;
  }
  void ClearInput() override { pending_.reset(); }
  // The reply to the last request; the failing read's reply is lost (or the
  // input fails), and a read with nothing queued counts for nothing.
  IoResult TakeInput(Report& report) override {
    // With nothing queued the read returns ioTimedOut without counting, so reads counts only reads
    // that had a reply waiting.
    if (!pending_) return ioTimedOut;
    ++reads;
    // The failing read also discards its reply, so a later read finds nothing.
    if (failReadAt == reads) {
      pending_.reset();
      return readFailure;
    }
    report = *pending_;
    pending_.reset();
    return ioOk;
  }
  void SetInputNotify(std::function<void()>) override {}
  std::uint16_t VendorId() const override { return ADAPTER_VENDOR_ID; }
  std::uint16_t ProductId() const override { return ADAPTER_PRODUCT_ID; }
  std::string ProductString() const override { return "scripted"; }
  std::string Path() const override { return "scripted"; }

 private:
  FakeClock& clock_;
  std::optional<Report> pending_;
};

class FramingTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock exists before device and session take
  // references to it.
  FramingTest() { session.AdapterDevice = &device; }
  FakeClock clock;
  ScriptedTransport device{clock};
  AdapterLink session{clock};
  // Drives one transfer to its end on the fake clock.
  template <class T>
  T Run(Task<T> task) {
    // Finish runs the task against session on the fake clock, so pauses are recorded instead of
    // slept.
    return Finish(session, clock, std::move(task));
  }
};

// --- chunking -------------------------------------------------------------

struct Chunk {
  std::uint16_t address;
  std::uint8_t length;
};
struct ChunkCase {
  std::uint16_t address;
  std::uint16_t length;
  std::vector<Chunk> chunks;
};

class ChunkingTest : public FramingTest, public ::testing::WithParamInterface<ChunkCase> {
 protected:
  // Each report carries its chunk's header, and exactly one 25 ms pause came before it.
  void ExpectChunks(std::uint8_t command) {
    const ChunkCase& c = GetParam();
    ASSERT_EQ(device.written.size(), c.chunks.size());
    // There is one 25 ms pause per chunk and no other, so a zero-length transfer never pauses.
    EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>(c.chunks.size(), 25ms));
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const Report& r = device.written[i];
      EXPECT_EQ(r[0], REPORT_ID);
      EXPECT_EQ(r[1], command);
      EXPECT_EQ(r[2] << 8 | r[3], c.chunks[i].address) << "chunk " << i;
      EXPECT_EQ(r[4], c.chunks[i].length) << "chunk " << i;
      // Exactly i + 1 pauses had happened at write i, so each chunk's pause precedes its report.
      EXPECT_EQ(device.pausesBeforeWrite[i], i + 1) << "chunk " << i;
    }
  }
};

TEST_P(ChunkingTest, ReadBlockSplitsAndCopiesEveryChunk) {
  const ChunkCase& c = GetParam();
  // The byte past the transfer is a 0xEE sentinel that must survive the read.
  std::vector<std::uint8_t> buffer(c.length + 1, 0xEE);
  ASSERT_TRUE(Run(session.ReadBlock(CMD_READ_PARAMS, c.address, buffer.data(), c.length)));
  ExpectChunks(CMD_READ_PARAMS);
  for (unsigned i = 0; i < c.length; ++i) EXPECT_EQ(buffer[i], DeviceByte(c.address + i)) << i;
  EXPECT_EQ(buffer[c.length], 0xEE) << "wrote past the buffer";
}

TEST_P(ChunkingTest, WriteBlockSplitsAndSendsEveryByte) {
  const ChunkCase& c = GetParam();
  std::vector<std::uint8_t> data(c.length);
  // 0xA0 ^ i makes every byte within a chunk distinct, so a shifted or reordered copy shows.
  for (unsigned i = 0; i < c.length; ++i) data[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  ASSERT_TRUE(Run(session.WriteBlock(CMD_WRITE_PARAMS, c.address, data.data(), c.length)));
  ExpectChunks(CMD_WRITE_PARAMS);
  std::vector<std::uint8_t> sent;
  // The payload is rebuilt from bytes 5 onward of each report, using the length that report
  // carries in byte 4.
  for (const Report& r : device.written)
    sent.insert(sent.end(), r.begin() + 5, r.begin() + 5 + r[4]);
  EXPECT_EQ(sent, data);
}

// A chunk carries at most 59 bytes and the next starts 59 addresses on. So 60 bytes at 0x0100
// split into 59 at 0x0100 and 1 at 0x0100 + 59 = 0x013B, 119 bytes split 59, 59, 1, and zero
// length sends nothing.
INSTANTIATE_TEST_SUITE_P(Lengths, ChunkingTest,
                         ::testing::Values(ChunkCase{0, 0, {}}, ChunkCase{0, 59, {{0, 59}}},
                                           ChunkCase{0x0100, 60, {{0x0100, 59}, {0x013B, 1}}},
                                           ChunkCase{0, 95, {{0x0000, 59}, {0x003B, 36}}},
                                           ChunkCase{0, 119, {{0, 59}, {59, 59}, {118, 1}}}));

// --- which reply bytes decide ---------------------------------------------

struct ReplyCase {
  std::uint8_t ack;
  std::uint8_t error;
  bool readOk;   // ReadBlock and ReceiveBootReply
  bool writeOk;  // WriteBlock
};

class ReplyRuleTest : public FramingTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyRuleTest, AcknowledgeAndErrorByte) {
  const ReplyCase& c = GetParam();
  device.ack = c.ack;
  device.error = c.error;
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(Run(session.ReadBlock(CMD_IDENTIFY, 0, buffer.data(), 4)), c.readOk);
  EXPECT_EQ(Run(session.WriteBlock(CMD_WRITE_PARAMS, 0, buffer.data(), 4)), c.writeOk);

  // Boot operations need AdapterReady; without it they send nothing, as a later case shows.
  session.AdapterReady = true;
  device.bootData = {0x56, 0x31};
  std::array<std::uint8_t, 2> boot{0x11, 0x22};
  ASSERT_TRUE(session.SendBootCommand(CMD_BOOT_VERSION, buffer.data(), 4));
  // A good boot reply yields the requested count and copies its data. A refused one yields 0 and
  // leaves the buffer as it was.
  EXPECT_EQ(Run(session.ReceiveBootReply(boot.data(), 2)), c.readOk ? 2 : 0);
  EXPECT_EQ(boot, (c.readOk ? std::array<std::uint8_t, 2>{0x56, 0x31}
                            : std::array<std::uint8_t, 2>{0x11, 0x22}));
}

// Any nonzero ack is accepted and ack 0 fails everything. A nonzero error byte fails reads and
// boot replies but not WriteBlock.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyRuleTest,
                         ::testing::Values(ReplyCase{1, 0, true, true}, ReplyCase{2, 0, true, true},
                                           ReplyCase{0xFF, 0, true, true},
                                           ReplyCase{0, 0, false, false},
                                           ReplyCase{1, 1, false, true},
                                           ReplyCase{0, 3, false, false}));

// --- transport failures ----------------------------------------------------

TEST_F(FramingTest, FailedWriteEndsTransferWithoutRead) {
  // The read's first write fails. failWriteAt 2 then hits the WriteBlock's first write, the second
  // overall, so each transfer gives up after one report and neither one reads.
  device.failWriteAt = 1;
  std::array<std::uint8_t, 95> block{};
  EXPECT_FALSE(Run(session.ReadBlock(CMD_READ_PARAMS, 0, block.data(), 95)));
  device.failWriteAt = 2;
  EXPECT_FALSE(Run(session.WriteBlock(CMD_WRITE_PARAMS, 0, block.data(), 95)));
  EXPECT_EQ(device.written.size(), 2u);
  EXPECT_EQ(device.reads, 0);
}

TEST_F(FramingTest, FailedReadOfSecondChunkFailsAfterFirstChunkArrived) {
  // The first 59-byte chunk is read and copied, and the second chunk's reply is lost, so bytes 59
  // to 94 keep their 0xEE fill.
  device.failReadAt = 2;
  std::array<std::uint8_t, 95> block;
  block.fill(0xEE);
  EXPECT_FALSE(Run(session.ReadBlock(CMD_READ_PARAMS, 0, block.data(), 95)));
  EXPECT_EQ(device.written.size(), 2u);
  for (unsigned i = 0; i < 59; ++i) EXPECT_EQ(block[i], DeviceByte(i)) << i;
  for (std::size_t i = 59; i < 95; ++i) EXPECT_EQ(block[i], 0xEE) << i;
}

TEST_F(FramingTest, RefusedFirstChunkStopsWrite) {
  // With ack 0 the first chunk's reply refuses the write, so no second report is sent.
  device.ack = 0;
  std::array<std::uint8_t, 95> block{};
  EXPECT_FALSE(Run(session.WriteBlock(CMD_WRITE_PARAMS, 0, block.data(), 95)));
  EXPECT_EQ(device.written.size(), 1u);
}

TEST_F(FramingTest, NoHeldAdapterFailsEveryTransferWithoutPausing) {
  // With no adapter but AdapterReady true, ReceiveBootReply gives 0 here, unlike the -1 given when
  // the adapter is not ready.
  session.AdapterDevice = nullptr;
  session.AdapterReady = true;
  std::array<std::uint8_t, 22> buffer{};
  EXPECT_FALSE(Run(session.ReadBlock(CMD_READ_PARAMS, 0, buffer.data(), 4)));
  EXPECT_FALSE(Run(session.WriteBlock(CMD_WRITE_PARAMS, 0, buffer.data(), 4)));
  EXPECT_FALSE(session.SendBootCommand(CMD_BOOT_KEY, buffer.data(), 22));
  EXPECT_EQ(Run(session.ReceiveBootReply(buffer.data(), 22)), 0);
  EXPECT_EQ(Run(session.LeaveBootLoader()), 0);
  Run(session.SetAdapterMode(0x13));
  // No call paused, so each one stopped on the missing adapter before any chunk's pause.
  EXPECT_TRUE(clock.pauses.empty());
}

// --- boot-loader transfers -------------------------------------------------

struct BootSendCase {
  int count;
  std::uint8_t lengthByte;
  std::vector<std::uint8_t> sent;  // report bytes 3..
};

class BootSendTest : public FramingTest, public ::testing::WithParamInterface<BootSendCase> {};

TEST_P(BootSendTest, LengthByteAndData) {
  const BootSendCase& c = GetParam();
  // Payload bytes are 0x40 plus their index, so the report shows which source bytes were copied.
  std::vector<std::uint8_t> data(61);
  for (unsigned i = 0; i < 61; ++i) data[i] = static_cast<std::uint8_t>(0x40 + i);
  session.AdapterReady = true;
  ASSERT_TRUE(session.SendBootCommand(CMD_BOOT_KEY, data.data(), c.count));
  ASSERT_EQ(device.written.size(), 1u);
  const Report& r = device.written[0];
  EXPECT_EQ(r[0], REPORT_ID);
  EXPECT_EQ(r[1], CMD_BOOT_KEY);
  EXPECT_EQ(r[2], c.lengthByte);
  EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 3, r.begin() + 3 + c.sent.size()), c.sent);
  // Sending a boot command neither reads a reply nor pauses; ReceiveBootReply does the reading.
  EXPECT_EQ(device.reads, 0);
  EXPECT_TRUE(clock.pauses.empty());
}

// This free helper is distinct from the fixture's Run. It returns n consecutive byte values
// starting at first, used to build the expected payloads.
std::vector<std::uint8_t> Run(int first, int n) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
  return v;
}

// A count of 5 drops byte 0 and sends the next 4 with length byte 4. The other counts are sent as
// given, up to 61.
INSTANTIATE_TEST_SUITE_P(Counts, BootSendTest,
                         ::testing::Values(BootSendCase{5, 4, Run(0x41, 4)},  // byte 0 skipped
                                           BootSendCase{4, 4, Run(0x40, 4)},
                                           BootSendCase{22, 22, Run(0x40, 22)},
                                           BootSendCase{61, 61, Run(0x40, 61)}));

TEST_F(FramingTest, BootSendRefusesCountsThatDoNotFitAReport) {
  session.AdapterReady = true;
  std::vector<std::uint8_t> data(80, 0x11);
  // 62 data bytes do not fit after a 64-byte report's three header bytes, and a negative count is
  // refused too; neither call writes.
  EXPECT_FALSE(session.SendBootCommand(CMD_BOOT_KEY, data.data(), 62));
  EXPECT_FALSE(session.SendBootCommand(CMD_BOOT_KEY, data.data(), -1));
  std::array<std::uint8_t, 80> buffer{};
  // A reply request of 60 is refused with 0 and no read.
  EXPECT_EQ(Run(session.ReceiveBootReply(buffer.data(), 60)), 0);
  EXPECT_TRUE(device.written.empty());
  EXPECT_EQ(device.reads, 0);
}

TEST_F(FramingTest, BootOperationsSendNothingWhileAdapterNotReady) {
  session.AdapterReady = false;
  std::array<std::uint8_t, 22> data{};
  std::array<std::uint8_t, 6> buffer;
  buffer.fill(0x77);
  EXPECT_FALSE(session.SendBootCommand(CMD_BOOT_VERSION, data.data(), 5));
  // Not ready gives -1 and leaves the buffer's 0x77 fill untouched.
  EXPECT_EQ(Run(session.ReceiveBootReply(buffer.data(), 6)), -1);
  EXPECT_EQ(Run(session.LeaveBootLoader()), 0);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 6>{0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
  EXPECT_TRUE(device.written.empty());
  EXPECT_EQ(device.reads, 0);
}

TEST_F(FramingTest, LeaveBootLoaderSendsExitAndReadsOneByte) {
  session.AdapterReady = true;
  device.bootData = {0x00};
  EXPECT_EQ(Run(session.LeaveBootLoader()), 1);
  ASSERT_EQ(device.written.size(), 1u);
  const Report& r = device.written[0];
  EXPECT_EQ(r[0], REPORT_ID);
  EXPECT_EQ(r[1], CMD_BOOT_EXIT);
  EXPECT_EQ(r[2], 22);
  // These are the exit request's fixed bytes after the command and length byte. The one-byte reply
  // comes from bootData.
  EXPECT_EQ(r[3], 0xFF);
  EXPECT_EQ(r[4], 0x55);
  EXPECT_EQ(r[5], 0xAA);
  EXPECT_EQ(device.reads, 1);

  // A refused reply makes the call return 0 after its write and read.
  device.ack = 0;
  EXPECT_EQ(Run(session.LeaveBootLoader()), 0);
  device.ack = 1;
  // Writes 1 and 2 were used by the two calls above, so this call's own write fails and it must
  // return without reading.
  device.failWriteAt = 3;
  EXPECT_EQ(Run(session.LeaveBootLoader()), 0);
  EXPECT_EQ(device.reads, 2) << "a reply was awaited for an exit request that never went out";
}

TEST_F(FramingTest, SetAdapterModeSendsModeFormAndReadsOneReply) {
  // SetAdapterMode does not examine the ack, so even a refusing device leaves one write and one
  // read.
  device.ack = 0;  // not examined
  Run(session.SetAdapterMode(0x13));
  ASSERT_EQ(device.written.size(), 1u);
  EXPECT_EQ(device.written[0][0], REPORT_ID);
  EXPECT_EQ(device.written[0][1], CMD_WRITE_ADAPTER);
  EXPECT_EQ(device.written[0][2], 0x13);
  EXPECT_EQ(device.reads, 1);
  EXPECT_TRUE(clock.pauses.empty());
}

// The session reuses one outgoing report and each form sets only its own bytes, so leftovers from
// earlier transfers remain.
TEST_F(FramingTest, OutReportKeepsBytesBeyondEachForm) {
  std::array<std::uint8_t, 59> fill;
  fill.fill(0xEE);
  ASSERT_TRUE(Run(session.WriteBlock(CMD_WRITE_PARAMS, 0x0A0B, fill.data(), 59)));
  Run(session.SetAdapterMode(0x00));
  std::array<std::uint8_t, 4> id{};
  ASSERT_TRUE(Run(session.ReadBlock(CMD_IDENTIFY, 0, id.data(), 4)));

  ASSERT_EQ(device.written.size(), 3u);
  const Report& mode = device.written[1];
  // SetAdapterMode sets only bytes 0 to 2, so bytes 3 and 4 still hold the WriteBlock's 0x0B and
  // 59.
  EXPECT_EQ(mode[3], 0x0B);  // the write's address low byte
  EXPECT_EQ(mode[4], 59);
  const Report& identify = device.written[2];
  // ReadBlock sets only its header, so the write's 0xEE payload remains in bytes 5 to 63.
  for (std::size_t i = 5; i < 64; ++i) EXPECT_EQ(identify[i], 0xEE) << i;
  EXPECT_EQ(session.OutReport, identify);
  // InReport keeps the last reply, here the identify request's answer for address 0.
  EXPECT_EQ(session.InReport[5], DeviceByte(0));
}

}  // namespace
}  // namespace servoprog::test
