// The encrypted file container: checked against OpenSSL in both directions, the result
// codes of decryption on damaged containers, the header's check bytes, key lengths and
// the check-byte setting.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ContainerHelpers.h"
#include "firmware/XAes.h"
#include "support/RecordingView.h"

namespace servoprog::test {
namespace {

// The same all-zero IV that OsslContainer uses for the data blocks.
const std::uint8_t ZERO_IV[16] = {};

// Zero-fills to whole blocks: 40 becomes 48, 16 stays 16, 0 stays 0.
Bytes Padded(Bytes data) {
  data.resize((data.size() + 15) / 16 * 16, 0);
  return data;
}

// First n bytes; n must not exceed the size.
Bytes Cut(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}
Bytes Append(Bytes b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

// Each test gets its own scratch folder and the same 16-byte key.
class ContainerFiles : public ::testing::Test {
 protected:
  ScratchDir dir;
  const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
};

// --- OpenSSL as the oracle, over plaintext lengths around the block size --------------

class ContainerOracle : public ContainerFiles, public ::testing::WithParamInterface<std::size_t> {};

// Ours to OpenSSL: the container must be the 16-byte header plus the padded plaintext, the header
// must open in ECB to the length and check bytes, and the body must open in CBC under the zero IV.
TEST_P(ContainerOracle, OurContainerOpensWithOpenSsl) {
  const Bytes plain = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
  WriteFile(dir / "plain.bin", plain);
  TXAes aes;
  ASSERT_TRUE(aes.AESEncFile(dir / "plain.bin", dir / "c.sfw", key.data()));

  const Bytes container = ReadFile(dir / "c.sfw");
  ASSERT_EQ(container.size(), 16 + Padded(plain).size());
  const Bytes header(container.begin(), container.begin() + 16);
  EXPECT_EQ(Ossl(false, key, header, nullptr),
            Header(static_cast<std::int32_t>(plain.size()), CONTAINER_CHECK_BYTE));
  const Bytes body(container.begin() + 16, container.end());
  // A zero-length plaintext gives a header-only container, with no body to check.
  if (!body.empty()) {
    EXPECT_EQ(Ossl(false, key, body, ZERO_IV), Padded(plain));
  }
}

TEST_P(ContainerOracle, OpenSslContainerOpensWithOurs) {
  const Bytes plain = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()) + 1);
  const Bytes container = OsslContainer(key, CONTAINER_CHECK_BYTE, plain);
  WriteFile(dir / "c.sfw", container);
  // Forty bytes already in the output must be gone afterwards, not kept past the plaintext.
  WriteFile(dir / "out.bin", Bytes(40, 0x77));  // an existing output is truncated

  TXAes aes;
  EXPECT_EQ(aes.AESDecFile(dir / "c.sfw", dir / "out.bin", key.data()), AES_DEC_OK);
  EXPECT_EQ(ReadFile(dir / "out.bin"), plain);

  // Starting with three bytes shows that the memory result replaces the vector's contents instead
  // of appending to them.
  Bytes inMemory(3, 0x77);
  EXPECT_EQ(aes.AESDecMem(container.data(), container.size(), key.data(), inMemory), AES_DEC_OK);
  EXPECT_EQ(inMemory, plain);
}

// Descriptors opened by a caller, written at their positions: the same bytes as the
// file entries give.
TEST_P(ContainerOracle, DescriptorEntriesMatchTheFileEntries) {
  const Bytes plain = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()) + 2);
  WriteFile(dir / "plain.bin", plain);
  TXAes aes;
  ASSERT_TRUE(aes.AESEncFile(dir / "plain.bin", dir / "by-name.sfw", key.data()));

  // The output descriptor is opened for appending behind three bytes, so the container must land
  // after them, and fault is preset to show that success leaves it alone.
  const Bytes prefix{'P', 'R', 'E'};
  WriteFile(dir / "by-fd.sfw", prefix);
  {
    const int in = ::open((dir / "plain.bin").c_str(), O_RDONLY);
    const int out = ::open((dir / "by-fd.sfw").c_str(), O_WRONLY | O_APPEND);
    StreamFault fault{99, true};
    EXPECT_TRUE(aes.AESEncFd(in, out, key.data(), &fault));
    EXPECT_EQ(fault.error, 99) << "left alone on success";
    ::close(in);
    ::close(out);
  }
  EXPECT_EQ(ReadFile(dir / "by-fd.sfw"), Append(prefix, ReadFile(dir / "by-name.sfw")));

  // Decrypted from just past the prefix, as far as the container goes.
  const int in = ::open((dir / "by-fd.sfw").c_str(), O_RDONLY);
  const int out = ::open((dir / "back.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Decryption must start at the descriptor's current position, just past the prefix, not at
  // offset 0.
  ASSERT_EQ(::lseek(in, 3, SEEK_SET), 3);
  EXPECT_EQ(aes.AESDecFd(in, out, key.data()), AES_DEC_OK);
  ::close(in);
  ::close(out);
  EXPECT_EQ(ReadFile(dir / "back.bin"), plain);
}

// Lengths on both sides of one and two blocks, plus 1048579 bytes for an input of more than a
// mebibyte.
INSTANTIATE_TEST_SUITE_P(Lengths, ContainerOracle,
                         ::testing::Values(0, 1, 15, 16, 17, 32, 33, (1u << 20) + 3));

// --- Result codes on damaged or foreign containers -------------------------------------

struct DamageCase {
  const char* name;
  // Builds the container under test from the intact one, the key and the plaintext.
  std::function<Bytes(const Bytes& good, const Bytes& key, const Bytes& plain)> make;
  std::int32_t result;
  std::size_t written;  // plaintext bytes found in the output afterwards
};

// 40 bytes pad to 48: a 16-byte header plus three data blocks.
const Bytes PLAIN_40 = RandomBytes(40, 40);  // three data blocks, a 64-byte container


// Expected results as the table sets them: under 16 bytes or a wrong header is a bad header;
// cutting to 48 keeps the two whole blocks, 32 bytes, and reports truncation; one block left, a
// partial block, appended odd bytes or a negative length is a bad size with nothing written; whole
// appended blocks are ignored.
const DamageCase DAMAGE_CASES[] = {
    {"intact", [](auto& good, auto&, auto&) { return good; }, AES_DEC_OK, 40},
    {"wrong_key",
     [](auto&, auto&, auto& plain) {
       // Encrypted under another key, the header opens to other bytes and the check fails.
       return OsslContainer(Bytes(16, 0x11), CONTAINER_CHECK_BYTE, plain);
     },
     AES_DEC_BAD_HEADER, 0},
    {"not_a_container", [](auto&, auto&, auto&) { return RandomBytes(64, 99); }, AES_DEC_BAD_HEADER,
     0},
    {"empty_file", [](auto&, auto&, auto&) { return Bytes{}; }, AES_DEC_BAD_HEADER, 0},
    {"one_byte", [](auto& good, auto&, auto&) { return Cut(good, 1); }, AES_DEC_BAD_HEADER, 0},
    {"fifteen_bytes", [](auto& good, auto&, auto&) { return Cut(good, 15); }, AES_DEC_BAD_HEADER,
     0},
    {"header_only", [](auto& good, auto&, auto&) { return Cut(good, 16); }, AES_DEC_BAD_SIZE, 0},
    {"last_block_missing", [](auto& good, auto&, auto&) { return Cut(good, 48); },
     AES_DEC_TRUNCATED, 32},
    {"two_blocks_missing", [](auto& good, auto&, auto&) { return Cut(good, 32); }, AES_DEC_BAD_SIZE,
     0},
    {"few_bytes_missing", [](auto& good, auto&, auto&) { return Cut(good, 61); }, AES_DEC_BAD_SIZE,
     0},
    {"blocks_appended", [](auto& good, auto&, auto&) { return Append(good, RandomBytes(32, 5)); },
     AES_DEC_OK, 40},
    {"bytes_appended", [](auto& good, auto&, auto&) { return Append(good, Bytes(5, 0)); },
     AES_DEC_BAD_SIZE, 0},
    {"negative_length",
     [](auto&, auto& key, auto& plain) {
       return OsslContainer(key, Header(-16, CONTAINER_CHECK_BYTE), plain);
     },
     AES_DEC_BAD_SIZE, 0},
    {"most_negative_length",
     [](auto&, auto& key, auto&) {
       // The most negative length, with no data blocks behind the header.
       return OsslContainer(key, Header(INT32_MIN, CONTAINER_CHECK_BYTE), Bytes{});
     },
     AES_DEC_BAD_SIZE, 0},
};

class ContainerDamage : public ContainerFiles, public ::testing::WithParamInterface<DamageCase> {};

// File, memory and descriptor entries must agree on both the result and the plaintext kept, and
// the output file must exist even after a failure.
TEST_P(ContainerDamage, FileAndMemoryGiveTheSameResultAndKeepOnlyWholeBlocks) {
  const DamageCase& c = GetParam();
  const Bytes good = OsslContainer(key, CONTAINER_CHECK_BYTE, PLAIN_40);
  const Bytes container = c.make(good, key, PLAIN_40);
  WriteFile(dir / "c.sfw", container);
  const Bytes expected = Cut(PLAIN_40, c.written);

  TXAes aes;
  EXPECT_EQ(aes.AESDecFile(dir / "c.sfw", dir / "out.bin", key.data()), c.result);
  ASSERT_TRUE(std::filesystem::exists(dir / "out.bin")) << "the output is left to the caller";
  EXPECT_EQ(ReadFile(dir / "out.bin"), expected);

  Bytes plain;
  EXPECT_EQ(aes.AESDecMem(container.data(), container.size(), key.data(), plain), c.result);
  EXPECT_EQ(plain, expected);

  const int in = ::open((dir / "c.sfw").c_str(), O_RDONLY);
  const int out = ::open((dir / "fd.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(aes.AESDecFd(in, out, key.data()), c.result);
  ::close(in);
  ::close(out);
  EXPECT_EQ(ReadFile(dir / "fd.bin"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerDamage, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const auto& test) { return std::string(test.param.name); });

// A missing input must not create the output; an output in a folder that does not exist fails the
// same way, for decryption and encryption.
TEST_F(ContainerFiles, FilesThatCannotBeOpenedOrCreatedGiveZero) {
  WriteFile(dir / "c.sfw", OsslContainer(key, CONTAINER_CHECK_BYTE, PLAIN_40));
  TXAes aes;
  EXPECT_EQ(aes.AESDecFile(dir / "missing.sfw", dir / "out.bin", key.data()), AES_DEC_OPEN_FAILED);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
  EXPECT_EQ(aes.AESDecFile(dir / "c.sfw", dir / "no/such/dir/out.bin", key.data()),
            AES_DEC_OPEN_FAILED);

  WriteFile(dir / "plain.bin", PLAIN_40);
  EXPECT_FALSE(aes.AESEncFile(dir / "missing.bin", dir / "out.sfw", key.data()));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.sfw"));
  EXPECT_FALSE(aes.AESEncFile(dir / "plain.bin", dir / "no/such/dir/out.sfw", key.data()));
}

// A caller that writes through its own descriptor must learn which side failed and the
// system's reason, to name the right file.
TEST_F(ContainerFiles, DescriptorFailuresSayWhichSideFailedAndWhy) {
  WriteFile(dir / "plain.bin", PLAIN_40);
  WriteFile(dir / "c.sfw", OsslContainer(key, CONTAINER_CHECK_BYTE, PLAIN_40));
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    bool encrypt;
    StreamFault expected;
  };
  // /dev/full fails every write with ENOSPC, a folder fails reads with EISDIR, and
  // /proc/self/status reports size 0 yet has text, which must fail with error 0 on the reading
  // side.
  const Case cases[] = {
      {"full disk, encrypt", dir / "plain.bin", "/dev/full", true, {ENOSPC, true}},
      {"full disk, decrypt", dir / "c.sfw", "/dev/full", false, {ENOSPC, true}},
      {"unreadable input, encrypt", dir.Path().string(), dir / "o", true, {EISDIR, false}},
      {"unreadable input, decrypt", dir.Path().string(), dir / "o", false, {EISDIR, false}},
      // Says it is empty, yet holds text: nothing of it may be dropped unnoticed.
      {"input longer than its size", "/proc/self/status", dir / "o", true, {0, false}},
  };
  TXAes aes;
  for (const Case& c : cases) {
    const int in = ::open(c.in.c_str(), O_RDONLY);
    const int out = ::open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(in, 0) << c.name;
    ASSERT_GE(out, 0) << c.name;
    // Preset to -1 and the opposite side, so both fields must really be written.
    StreamFault fault{-1, !c.expected.writing};
    if (c.encrypt)
      EXPECT_FALSE(aes.AESEncFd(in, out, key.data(), &fault)) << c.name;
    else
      EXPECT_EQ(aes.AESDecFd(in, out, key.data(), &fault), AES_DEC_OPEN_FAILED) << c.name;
    EXPECT_EQ(fault.error, c.expected.error) << c.name;
    EXPECT_EQ(fault.writing, c.expected.writing) << c.name;
    ::close(in);
    ::close(out);
  }
}

// Each byte 4 to 15 is flipped in turn: only positions 4 and 5 may change the result, and a
// refused container leaves the output empty.
TEST_F(ContainerFiles, OnlyTheFirstTwoCheckBytesAreExamined) {
  for (std::size_t pos = 4; pos < 16; ++pos) {
    Bytes header = Header(40, CONTAINER_CHECK_BYTE);
    header[pos] ^= 0xFF;
    const Bytes container = OsslContainer(key, header, PLAIN_40);
    const std::int32_t expected = pos < 6 ? AES_DEC_BAD_HEADER : AES_DEC_OK;
    Bytes plain;
    TXAes aes;
    EXPECT_EQ(aes.AESDecMem(container.data(), container.size(), key.data(), plain), expected)
        << "check byte at " << pos;
    WriteFile(dir / "c.sfw", container);
    EXPECT_EQ(aes.AESDecFile(dir / "c.sfw", dir / "out.bin", key.data()), expected)
        << "check byte at " << pos;
    EXPECT_EQ(ReadFile(dir / "out.bin"), expected == AES_DEC_OK ? PLAIN_40 : Bytes{});
  }
}

// The check byte comes from the constructor's second argument or SetCheckByte: a 0x3C container is
// refused by a default reader until the reader is set to 0x3C.
TEST_F(ContainerFiles, CheckByteIsASettingOfTheComponent) {
  WriteFile(dir / "plain.bin", PLAIN_40);
  TXAes writer({}, 0x3C);
  EXPECT_EQ(writer.CheckByte(), 0x3C);
  ASSERT_TRUE(writer.AESEncFile(dir / "plain.bin", dir / "c.sfw", key.data()));
  const Bytes container = ReadFile(dir / "c.sfw");
  ASSERT_GE(container.size(), 16u);
  EXPECT_EQ(Ossl(false, key, Cut(container, 16), nullptr), Header(40, 0x3C));

  TXAes reader;
  EXPECT_EQ(reader.CheckByte(), CONTAINER_CHECK_BYTE);
  EXPECT_EQ(reader.AESDecFile(dir / "c.sfw", dir / "out.bin", key.data()), AES_DEC_BAD_HEADER);
  reader.SetCheckByte(0x3C);
  EXPECT_EQ(reader.AESDecFile(dir / "c.sfw", dir / "out.bin", key.data()), AES_DEC_OK);
  EXPECT_EQ(ReadFile(dir / "out.bin"), PLAIN_40);
}

// 20 is refused with one message, 24 accepted without one; 100 bytes pad to 112, so the AES-192
// container is 128 bytes.
TEST_F(ContainerFiles, KeyLengthRefusedAt20ThenAes192ForFiles) {
  RecordingView view;
  TXAes aes(view.MessageBox());
  aes.SetKeyLen(20);
  ASSERT_EQ(view.calls, std::vector<std::string>{"message box: Error: 密钥长度只能为16，24，32"});
  EXPECT_EQ(aes.KeyLen(), 16);
  aes.SetKeyLen(24);
  EXPECT_EQ(aes.KeyLen(), 24);
  EXPECT_EQ(view.calls.size(), 1u);

  const Bytes key24 = RandomBytes(24, 24);
  const Bytes plain = RandomBytes(100, 100);
  WriteFile(dir / "plain.bin", plain);
  ASSERT_TRUE(aes.AESEncFile(dir / "plain.bin", dir / "c.sfw", key24.data()));
  const Bytes container = ReadFile(dir / "c.sfw");
  ASSERT_EQ(container.size(), 16u + 112u);
  EXPECT_EQ(Ossl(false, key24, Cut(container, 16), nullptr), Header(100, CONTAINER_CHECK_BYTE));
  EXPECT_EQ(Ossl(false, key24, Bytes(container.begin() + 16, container.end()), ZERO_IV),
            Padded(plain));

  WriteFile(dir / "theirs.sfw", OsslContainer(key24, CONTAINER_CHECK_BYTE, plain));
  EXPECT_EQ(aes.AESDecFile(dir / "theirs.sfw", dir / "out.bin", key24.data()), AES_DEC_OK);
  EXPECT_EQ(ReadFile(dir / "out.bin"), plain);

  // A 16-byte key in front of the same 24 bytes is a different key.
  TXAes aes128;
  EXPECT_EQ(aes128.AESDecFile(dir / "theirs.sfw", dir / "out.bin", key24.data()),
            AES_DEC_BAD_HEADER);
}

TEST_F(ContainerFiles, Aes256ContainerMatchesOpenSsl) {
  TXAes aes;
  aes.SetKeyLen(32);
  const Bytes key32 = RandomBytes(32, 32);
  const Bytes plain = RandomBytes(33, 33);
  WriteFile(dir / "theirs.sfw", OsslContainer(key32, CONTAINER_CHECK_BYTE, plain));
  EXPECT_EQ(aes.AESDecFile(dir / "theirs.sfw", dir / "out.bin", key32.data()), AES_DEC_OK);
  EXPECT_EQ(ReadFile(dir / "out.bin"), plain);
}

// Position 17 is set first: the size must be the whole file, 1234, and the position must be 17
// again afterwards.
TEST_F(ContainerFiles, GetFileSizeRestoresThePosition) {
  WriteFile(dir / "f.bin", RandomBytes(1234, 1));
  std::FILE* f = std::fopen((dir / "f.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, 17, SEEK_SET), 0);
  EXPECT_EQ(TXAes::GetFileSize(f), 1234);
  EXPECT_EQ(std::ftell(f), 17);
  std::fclose(f);
}

// --- A read-only input ----------------------------------------------------------------

bool OpensForUpdate(const std::string& name) {
  // True when the file can be opened for reading and writing.
  std::FILE* f = std::fopen(name.c_str(), "r+b");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Sets or clears the immutable attribute; false where the file system or the process
// does not allow it.
bool SetImmutable(const std::string& name, bool on) {
  // Reads the flags, sets or clears only the immutable bit, and writes them back; either ioctl
  // failing gives false.
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// The input is made read-only, and immutable as well if it can still be opened for update; where
// even that fails, a child process switched to id 65534 does the encryption.
TEST_F(ContainerFiles, EncryptingNeedsOnlyReadAccessToTheInput) {
  const std::string input = dir / "readonly.bin";
  const std::string output = dir / "c.sfw";
  WriteFile(input, PLAIN_40);
  ASSERT_EQ(::chmod(input.c_str(), 0444), 0);
  // A superuser opens a 0444 file for update anyway: make the refusal real.
  struct Unlock {
    std::string name;
    bool locked;
    // Clears the attribute at the end so the scratch folder can be removed.
    ~Unlock() {
      if (locked) SetImmutable(name, false);
    }
  } unlock{input, OpensForUpdate(input) && SetImmutable(input, true)};

  TXAes aes;
  if (!OpensForUpdate(input)) {
    EXPECT_TRUE(aes.AESEncFile(input, output, key.data()));
  } else {
    // No immutable attribute here: run as an ordinary user in a child process.
    ASSERT_EQ(::geteuid(), 0u);
    // Lets the child's new user create the output in the folder.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // _exit skips the child's copies of the destructors, so the scratch folder is not removed
      // twice; codes 3 and 4 mark failed setup, 0 and 1 the encryption's result.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
      if (OpensForUpdate(input)) _exit(4);
      _exit(aes.AESEncFile(input, output, key.data()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not become an ordinary user";
    ASSERT_NE(WEXITSTATUS(status), 4) << "the input is still writable";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "AESEncFile refused a read-only input";
  }
  // 40 plaintext bytes give a 64-byte container; the input must be unchanged.
  const Bytes container = ReadFile(output);
  ASSERT_EQ(container.size(), 64u);
  EXPECT_EQ(Ossl(false, key, Bytes(container.begin() + 16, container.end()), ZERO_IV),
            Padded(PLAIN_40));
  EXPECT_EQ(ReadFile(input), PLAIN_40);
}

// Every call keeps its header on its own stack: concurrent operations with different
// check bytes and lengths must not see each other's.
TEST_F(ContainerFiles, ConcurrentFileOperationsDoNotInterfere) {
  // Each thread has its own file names, check byte 0x10 + t and plaintext lengths t*37 + r, and
  // counts failures only in its own slot.
  constexpr unsigned THREADS = 4, ROUNDS = 25;
  std::vector<int> failures(THREADS, 0);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      TXAes aes({}, static_cast<std::uint8_t>(0x10 + t));
      const std::string n = std::to_string(t);
      for (unsigned r = 0; r < ROUNDS; ++r) {
        const Bytes plain = RandomBytes(std::size_t{t} * 37 + r, 1000u * t + r);
        std::FILE* f = std::fopen((dir / ("p" + n)).c_str(), "wb");
        if (f == nullptr) {
          ++failures[t];
          continue;
        }
        if (!plain.empty()) std::fwrite(plain.data(), 1, plain.size(), f);
        std::fclose(f);
        if (!aes.AESEncFile(dir / ("p" + n), dir / ("c" + n), key.data()) ||
            aes.AESDecFile(dir / ("c" + n), dir / ("o" + n), key.data()) != AES_DEC_OK ||
            ReadFile(dir / ("o" + n)) != plain)
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
}

}  // namespace
}  // namespace servoprog::test
