// The Windows side of the platform layer, run under Wine by the test
// command: safe file replacement, the exclusive publish, the event wait, the
// console control handler, the report socket through Winsock and the
// history's folder. What Wine cannot drive is skipped with the reason.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "common/EventWait.h"
#include "common/ExclusivePublish.h"
#include "common/Net.h"
#include "common/SafeFile.h"
#include "common/Signals.h"
#include "device/Commands.h"
#include "device/HidapiTransport.h"
#include "device/SocketTransport.h"
#include "session/History.h"
#include "sim/ReportServer.h"
#include "sim/VirtualAdapter.h"

namespace servoprog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder whose name has accents, removed afterwards.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() /
           fs::path(u8"servoprog-J\u00e9r\u00f4me-" + std::u8string(1, u8'a') +
                    reinterpret_cast<const char8_t*>(std::to_string(random()).c_str()));
    ASSERT_TRUE(fs::create_directories(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(dir_, ec);
  }
  // The temporary files left in the folder.
  int Leftovers() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
      count += entry.path().filename().wstring().rfind(L".sp-", 0) == 0;
    return count;
  }
  fs::path dir_;
};

TEST_F(PlatformTest, ReplacingKeepsTheAttributesAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / u8"r\u00e9glages.svo";
  Put(target, "old");
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), kept));

  const FileResult result = ReplaceFileContents(target, "new content", 11);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(Slurp(target), "new content");
  EXPECT_EQ(GetFileAttributesW(target.c_str()) & kept, kept);
  EXPECT_EQ(Leftovers(), 0);

  const fs::path fresh = dir_ / "new.svo";
  ASSERT_TRUE(ReplaceFileContents(fresh, "x", 1));
  EXPECT_EQ(Slurp(fresh), "x");
  EXPECT_EQ(GetFileAttributesW(fresh.c_str()) & kept, 0u) << "a new file gets no old attributes";
}

TEST_F(PlatformTest, AnAbandonedOrFailedReplacementLeavesTheOldFileAlone) {
  const fs::path target = dir_ / "out.svo";
  Put(target, "old");
  {
    FileReplacement output;
    ASSERT_TRUE(output.Begin(target));
    ASSERT_TRUE(output.Write("half", 4));
    EXPECT_EQ(Leftovers(), 1);
  }  // abandoned
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(Leftovers(), 0);

  // Another program puts its own file under the temporary name just before
  // the rename: it takes the target's place, which is reported.
  FileReplacement output;
  output.SetHooksForTesting({[](int) { return std::string(".sp-fixed.tmp"); }, [&] {
                               const fs::path intruder = dir_ / "intruder";
                               Put(intruder, "theirs");
                               MoveFileExW(intruder.c_str(), (dir_ / ".sp-fixed.tmp").c_str(),
                                           MOVEFILE_REPLACE_EXISTING);
                             }});
  ASSERT_TRUE(output.Begin(target));
  ASSERT_TRUE(output.Write("ours", 4));
  const FileResult committed = output.Commit();
  EXPECT_FALSE(committed);
  EXPECT_EQ(committed.fault, ffReplace);
  EXPECT_NE(committed.error.find("swapped"), std::string::npos) << committed.error;
}

TEST_F(PlatformTest, OnlyRegularFilesAreReadOrReplaced) {
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  FileDescriptor input;
  std::uint64_t size = 0;
  const FileResult asInput = OpenRegularInput(folder, input, size);
  EXPECT_EQ(asInput.fault, ffNotRegular) << asInput.error;
  const FileResult asOutput = ReplaceFileContents(folder, "x", 1);
  EXPECT_EQ(asOutput.fault, ffNotRegular) << asOutput.error;
  const FileResult device = OpenRegularInput("NUL", input, size);
  EXPECT_FALSE(device) << "the null device is not a file to read";

  Put(dir_ / "in.svo", "12345");
  ASSERT_TRUE(OpenRegularInput(dir_ / "in.svo", input, size));
  EXPECT_EQ(size, 5u);
  char bytes[8] = {};
  EXPECT_EQ(ReadFull(input.Get(), bytes, sizeof bytes), 5);
}

TEST_F(PlatformTest, APublishNeverReplacesAnotherWritersEntry) {
  StagedFile first, second;
  ASSERT_EQ(first.Create(dir_, "first", 5), 0);
  ASSERT_EQ(second.Create(dir_, "second", 6), 0);
  EXPECT_EQ(first.Publish("entry"), 0);
  EXPECT_EQ(second.Publish("entry"), EEXIST);
  EXPECT_EQ(Slurp(dir_ / "entry"), "first");
  EXPECT_EQ(second.Publish("entry-2"), 0) << "the loser publishes under another name";
  EXPECT_EQ(Slurp(dir_ / "entry-2"), "second");
  EXPECT_EQ(Leftovers(), 0);
}

TEST(EventWaitWindowsTest, ANotifyAReadableSocketOrTheDeadlineEndsTheWait) {
  EventWait wait;
  const auto soon = [] { return std::chrono::steady_clock::now() + 5s; };
  std::thread notifier([&] {
    std::this_thread::sleep_for(50ms);
    wait.Notify();
  });
  EXPECT_EQ(wait.WaitUntil(soon()), EventWait::ewNotified);
  notifier.join();

  int ends[2];
  ASSERT_TRUE(NetWakePair(ends));
  NetWake(ends[1]);
  EXPECT_EQ(wait.WaitUntil(soon(), ends[0]), EventWait::ewReadable);
  NetDrain(ends[0]);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait.WaitUntil(start + 100ms, ends[0]), EventWait::ewDeadline);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  NetCloseWakePair(ends);
}

// Ctrl-C while interrupts are deferred is recorded and wakes the waiters,
// the program goes on. Ctrl-Break and a console's close take the same path.
// Wine run headless (as by the test command) gives the test no console to
// send any of them through: then it says so and is skipped.
TEST(ConsoleControlTest, CtrlCIsRecordedWhileDeferred) {
  InstallInterruptHandling();
  InterruptsDeferred deferred;
  ClearInterrupt();
  // Run without a console (as by ctest), the test gets one of its own.
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) &&
      (!AllocConsole() || !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)))
    GTEST_SKIP() << "no console to send Ctrl-C through (error " << GetLastError() << ")";
  if (!WaitForInterrupt(5s)) GTEST_SKIP() << "this system did not deliver the Ctrl-C sent";
  EXPECT_EQ(InterruptSignal(), SIGINT);
  EventWait wait;
  EXPECT_EQ(wait.WaitUntil(std::chrono::steady_clock::now() + 5s), EventWait::ewInterrupted);
  ClearInterrupt();
  EXPECT_EQ(InterruptSignal(), 0);
}

TEST(ConsoleControlTest, CtrlBreakAndCloseAreNotDrivableHere) {
  GTEST_SKIP() << "Ctrl-Break and the console's close need a console window to come from, "
                  "which Wine run headless does not have";
}

TEST(ReportSocketWindowsTest, AReportGoesOverTcpToTheSimulatorAndItsReplyComesBack) {
  SocketAddress address;
  address.Tcp = true;
  address.Host = "127.0.0.1";
  address.Port = 0;  // any free port; the server says which
  std::string error;
  auto server = ReportServer::Listen(address, error);
  ASSERT_TRUE(server) << error;
  ASSERT_NE(server->Address().Port, 0);
  VirtualAdapter adapter{SimConfig{}};
  std::thread serving([&] { server->Serve(adapter); });

  std::unique_ptr<SocketTransport> transport;
  ASSERT_EQ(SocketTransport::Connect(server->Address(), 5s, 5s, transport, error),
            SocketTransport::crConnected)
      << error;
  ASSERT_TRUE(transport->Write(Report{REPORT_ID, CMD_IDENTIFY, 0, 0, 4}));
  EventWait wait;
  Report reply{};
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (transport->TakeInput(reply).Status == ioTimedOut &&
         wait.WaitUntil(deadline, transport->InputDescriptor()) != EventWait::ewDeadline) {
  }
  EXPECT_EQ(reply[3], CMD_IDENTIFY);
  transport.reset();
  server->Stop();
  serving.join();
}

TEST(ReportSocketWindowsTest, UnixSocketsAreRefusedPlainlyWhereTheSystemHasNone) {
  std::string why;
  if (NetUnixSocketsAvailable(why)) GTEST_SKIP() << "this system offers Unix-domain sockets";
  SocketAddress address;
  std::string error;
  EXPECT_FALSE(ParseSocketUri("unix:C:/servoprog.sock", address, error));
  EXPECT_NE(error.find("not available"), std::string::npos) << error;
  EXPECT_NE(error.find("tcp:127.0.0.1:PORT"), std::string::npos) << error;
}

// hidapi's Windows backend is built and linked in; enumerating needs the
// system's HID and device-configuration functions, and an adapter to find.
TEST(HidapiWindowsTest, TheBackendEnumeratesWhereTheSystemOffersIt) {
  std::vector<HidapiDeviceInfo> devices;
  std::string error;
  const bool listed = HidapiEnumerate(devices, error);
  if (!listed && error.find("could not be initialised") != std::string::npos)
    GTEST_SKIP() << "this system's hid.dll/cfgmgr32.dll lack functions the backend needs (Wine "
                    "8 does); there is no HID device here either: "
                 << error;
  EXPECT_TRUE(listed) << error;
}

TEST(HistoryFolderWindowsTest, TheHistoryLivesUnderLocalAppData) {
  const char* saved = std::getenv("LOCALAPPDATA");
  const std::string before = saved != nullptr ? saved : "";
  ASSERT_EQ(_putenv_s("LOCALAPPDATA", "C:\\Users\\someone\\AppData\\Local"), 0);
  EXPECT_EQ(DefaultHistoryFolder(),
            fs::path("C:\\Users\\someone\\AppData\\Local") / "servoprog" / "history");
  ASSERT_EQ(_putenv_s("LOCALAPPDATA", ""), 0);
  EXPECT_TRUE(DefaultHistoryFolder().empty()) << "no folder rather than a relative one";
  _putenv_s("LOCALAPPDATA", before.c_str());
}

}  // namespace
}  // namespace servoprog
