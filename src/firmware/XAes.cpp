/*
 * Implements TXAes: wrappers over the Aes.h key and block routines, CBC over caller buffers,
 * hexadecimal text, and the firmware container, which is one header block encrypted alone followed
 * by the plaintext in CBC. Encryption goes through EncryptContainer, fed by read and write
 * callbacks over stdio streams or descriptors. Decryption goes through DecryptContainer, which
 * pulls ciphertext from a Source (file, descriptor or memory) and pushes plaintext into a Sink, at
 * most BATCH_BYTES per step. Every public operation builds its own aes_ctx from keyLen_, so
 * between calls only the key length and check byte persist.
 */
#include "firmware/XAes.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "common/SafeFile.h"

namespace servoprog {
namespace {

// One AES block: the first 4 bytes carry the length and the remaining 12 carry copies of the check
// byte.
constexpr std::size_t HEADER_SIZE = AES_BLOCK_SIZE;
// Blocks moved per read and write: large enough that the stdio calls vanish next to
// the cipher work, small enough to live comfortably on any heap.
constexpr std::size_t BATCH_BLOCKS = 4096;
// With 16-byte blocks this is 64 KiB. Because it is a whole number of blocks, only the final batch
// of a container can end mid-block.
constexpr std::size_t BATCH_BYTES = BATCH_BLOCKS * AES_BLOCK_SIZE;

const char* const KEY_LEN_MESSAGE = "密钥长度只能为16，24，32";

// Lets early returns close streams without checking the result; CloseChecked is used where that
// result decides success.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes the file and reports whether everything written reached it.
bool CloseChecked(File& file) {
  // Releasing first keeps the unique_ptr from closing the stream a second time. A failing fclose
  // also reports buffered output that could not be flushed.
  return std::fclose(file.release()) == 0;
}

// Seeks to the end and back, using off_t so that files beyond 2 GiB are measured before callers
// apply their 32-bit limits. Returns -1 if any tell or seek fails.
std::int64_t FileSize64(std::FILE* file) {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0) return -1;
  return end;
}

// Little-endian, for example 261 becomes 05 01 00 00. A negative value passes through as its
// two's-complement bit pattern.
void PutLength(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Four bytes with the top bit set come back negative, which DecryptContainer rejects as
// AES_DEC_BAD_SIZE.
std::int32_t GetLength(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{p[i]} << (8 * i);
  return static_cast<std::int32_t>(v);
}

// Where the container's bytes come from: Read hands out up to `want` bytes and returns
// how many there are; fewer means the container ended.
class FileSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file), buffer_(new std::uint8_t[BATCH_BYTES]) {}
  // `data` points into the owned buffer and stays valid until the next Read. Requests are capped
  // at one batch.
  std::size_t Read(const std::uint8_t*& data, std::size_t want) {
    data = buffer_.get();
    return std::fread(buffer_.get(), 1, std::min(want, BATCH_BYTES), file_);
  }

 private:
  std::FILE* file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// Reads a descriptor; a read error ends the container early and is kept.
class FdSource {
 public:
  explicit FdSource(int fd) : fd_(fd), buffer_(new std::uint8_t[BATCH_BYTES]) {}
  std::size_t Read(const std::uint8_t*& data, std::size_t want) {
    data = buffer_.get();
    // On a failed read errno is kept and 0 bytes are reported, so DecryptContainer stops early;
    // AESDecFd then turns `error` into AES_DEC_OPEN_FAILED.
    const ssize_t got = ReadFull(fd_, buffer_.get(), std::min(want, BATCH_BYTES));
    if (got >= 0) return static_cast<std::size_t>(got);
    error = errno;
    return 0;
  }

  int error = 0;

 private:
  int fd_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

class MemorySource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  // Hands out pointers into the caller's container without copying. With 20 bytes left and `want`
  // 32, it returns 20.
  std::size_t Read(const std::uint8_t*& data, std::size_t want) {
    const std::size_t n = std::min(want, left_);
    data = data_;
    data_ += n;
    left_ -= n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

// Where the plaintext goes: Space gives room for `n` bytes (n <= BATCH_BYTES), Commit
// keeps the first `n` of them; false when they could not be stored.
class FileSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file), buffer_(new std::uint8_t[BATCH_BYTES]) {}
  void Expect(std::int32_t) {}
  // `n` is ignored because callers never ask for more than BATCH_BYTES.
  std::uint8_t* Space(std::size_t) { return buffer_.get(); }
  bool Commit(std::size_t n) { return std::fwrite(buffer_.get(), 1, n, file_) == n; }

 private:
  std::FILE* file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

class FdSink {
 public:
  explicit FdSink(int fd) : fd_(fd), buffer_(new std::uint8_t[BATCH_BYTES]) {}
  void Expect(std::int32_t) {}
  std::uint8_t* Space(std::size_t) { return buffer_.get(); }
  // errno is recorded only when WriteAll fails, so `error` stays 0 on success.
  bool Commit(std::size_t n) {
    if (WriteAll(fd_, buffer_.get(), n)) return true;
    error = errno;
    return false;
  }

  int error = 0;

 private:
  int fd_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// The bytes of a descriptor's file from its position to its end; -1 with errno set
// when unknown.
std::int64_t BytesLeft(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return -1;
  return info.st_size > here ? info.st_size - here : 0;
}

// Always returns false, so callers can write `return Stopped(...)`. `fault` is optional.
bool Stopped(StreamFault* fault, int error, bool writing) {
  if (fault != nullptr) *fault = StreamFault{error, writing};
  return false;
}

// Decrypts straight into the caller's vector. Space grows the vector by whole blocks, and the
// destructor trims it to the committed bytes. For a length of 20, Space(32) then Commit(20) leaves
// 20 bytes.
class MemorySink {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& out) : out_(out) { out_.clear(); }
  ~MemorySink() { out_.resize(used_); }
  void Expect(std::int32_t length) {
    // The extra block covers the zero fill of the last block, so the final Space call does not
    // reallocate.
    out_.reserve(static_cast<std::size_t>(length) + AES_BLOCK_SIZE);
  }
  std::uint8_t* Space(std::size_t n) {
    out_.resize(used_ + n);
    return out_.data() + used_;
  }
  bool Commit(std::size_t n) {
    used_ += n;
    return true;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t used_ = 0;
};

// The container of `length` plaintext bytes: the header block, then the plaintext
// in CBC, batch by batch. `read(data, n)` must deliver exactly n bytes and
// `write(data, n)` take them all; false when either fails, which ends it.
template <class ReadExactly, class WriteAll>
bool EncryptContainer(const aes_ctx& ctx, std::uint8_t checkByte, std::int32_t length,
                      ReadExactly read, WriteAll write) {
  // For a length of 20 the header is 14 00 00 00 followed by twelve check bytes, encrypted as one
  // block with no chaining.
  std::uint8_t header[HEADER_SIZE];
  PutLength(header, length);
  std::memset(header + 4, checkByte, HEADER_SIZE - 4);
  AesEncryptBlocks(ctx, header, header, 1);
  if (!write(header, HEADER_SIZE)) return false;

  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[BATCH_BYTES]);
  // The all-zero IV. The same array is passed to every batch call.
  std::uint8_t chain[AES_BLOCK_SIZE] = {};
  // A length of 0 writes only the header.
  auto remaining = static_cast<std::size_t>(length);
  while (remaining > 0) {
    const std::size_t n = std::min(remaining, BATCH_BYTES);
    if (!read(buffer.get(), n)) return false;
    // Rounds up to whole blocks, so n = 20 gives padded = 32 with 12 zero bytes. padded never
    // exceeds BATCH_BYTES, because n is at most BATCH_BYTES and BATCH_BYTES is a whole number of
    // blocks.
    const std::size_t padded = (n + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE * AES_BLOCK_SIZE;
    std::memset(buffer.get() + n, 0, padded - n);
    AesCbcEncrypt(ctx, chain, buffer.get(), buffer.get(), padded / AES_BLOCK_SIZE);
    if (!write(buffer.get(), padded)) return false;
    remaining -= n;
  }
  return true;
}

// The container decryption shared by the file and memory entries. `size` is the whole
// container's size in bytes, header included.
template <class Source, class Sink>
std::int32_t DecryptContainer(const aes_ctx& ctx, std::uint8_t checkByte, Source& source,
                              std::int64_t size, Sink& sink) {
  const std::uint8_t* data = nullptr;
  // The header is read by itself; fewer than 16 bytes means there is no header.
  if (source.Read(data, HEADER_SIZE) < HEADER_SIZE) return AES_DEC_BAD_HEADER;
  std::uint8_t header[HEADER_SIZE];
  // Decrypted alone, matching how EncryptContainer encrypted it.
  AesDecryptBlocks(ctx, data, header, 1);
  // Two copies decide; the other ten are not examined.
  if (header[4] != checkByte || header[5] != checkByte) return AES_DEC_BAD_HEADER;

  const std::int32_t length = GetLength(header);
  // The size test is deliberately loose (the header counts towards it): a container
  // missing its last block passes here and fails with AES_DEC_TRUNCATED below.
  if (length < 0 || size < length || size % static_cast<std::int64_t>(AES_BLOCK_SIZE) != 0)
    return AES_DEC_BAD_SIZE;
  // Only MemorySink acts on this call.
  sink.Expect(length);

  std::uint8_t chain[AES_BLOCK_SIZE] = {};
  std::size_t remaining = static_cast<std::size_t>(length);
  while (remaining > 0) {
    // With 20 bytes remaining, blocksLeft is 2 and want is 32.
    const std::size_t blocksLeft = (remaining + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE;
    const std::size_t want = std::min(blocksLeft, BATCH_BLOCKS) * AES_BLOCK_SIZE;
    const std::size_t got = source.Read(data, want);
    // A trailing partial block is never decrypted. Its bytes are dropped, and the short-read check
    // below reports the truncation.
    const std::size_t whole = got / AES_BLOCK_SIZE * AES_BLOCK_SIZE;
    if (whole > 0) {
      std::uint8_t* out = sink.Space(whole);
      AesCbcDecrypt(ctx, chain, data, out, whole / AES_BLOCK_SIZE);
      // The zero fill of the last block is not part of the plaintext.
      const std::size_t keep = std::min(whole, remaining);
      // A sink that cannot store its bytes maps to AES_DEC_OPEN_FAILED, the code for output not
      // written.
      if (!sink.Commit(keep)) return AES_DEC_OPEN_FAILED;
      remaining -= keep;
    }
    // Checked after committing the whole blocks that did arrive, so on -3 the output holds the
    // decrypted prefix.
    if (got < want) return AES_DEC_TRUNCATED;
  }
  return AES_DEC_OK;
}

}  // namespace

std::array<std::uint8_t, 16> PackageKey(std::uint8_t fillByte) {
  std::array<std::uint8_t, 16> key;
  key.fill(fillByte);
  return key;
}

TXAes::TXAes(MessageBoxFn showMessage, std::uint8_t checkByte)
    : showMessage_(std::move(showMessage)), checkByte_(checkByte) {}

void TXAes::SetKeyLen(std::int32_t keyLen) {
  // Only these three lengths are stored; any other value keeps the previous keyLen_.
  if (keyLen == 16 || keyLen == 24 || keyLen == 32) {
    keyLen_ = keyLen;
    return;
  }
  if (showMessage_) showMessage_("Error", KEY_LEN_MESSAGE);
}

int TXAes::aes_enc_key(const std::uint8_t* key, std::uint32_t keyLen, aes_ctx* ctx) {
  return AesEncKey(key, keyLen, *ctx);
}

int TXAes::aes_dec_key(const std::uint8_t* key, std::uint32_t keyLen, aes_ctx* ctx) {
  return AesDecKey(key, keyLen, *ctx);
}

int TXAes::aes_enc_blk(const std::uint8_t* in, std::uint8_t* out, const aes_ctx* ctx) {
  // Rejects a context built for the other direction, and one whose key setup failed and left
  // rounds at 0.
  if ((ctx->info & AES_CTX_ENCRYPT) == 0 || ctx->rounds == 0) return 0;
  AesEncryptBlocks(*ctx, in, out, 1);
  return 1;
}

int TXAes::aes_dec_blk(const std::uint8_t* in, std::uint8_t* out, const aes_ctx* ctx) {
  if ((ctx->info & AES_CTX_DECRYPT) == 0 || ctx->rounds == 0) return 0;
  AesDecryptBlocks(*ctx, in, out, 1);
  return 1;
}

bool TXAes::AESEncBlk(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* key) const {
  aes_ctx ctx;
  // The key setup result is not checked here; a failed setup leaves rounds at 0, and aes_enc_blk
  // then returns 0.
  aes_enc_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);
  return aes_enc_blk(in, out, &ctx) == 1;
}

bool TXAes::AESDecBlk(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* key) const {
  aes_ctx ctx;
  aes_dec_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);
  return aes_dec_blk(in, out, &ctx) == 1;
}

bool TXAes::AESEncBuf(const std::uint8_t* in, std::uint32_t len, std::uint8_t* out,
                      const std::uint8_t* key, const std::uint8_t* iv) const {
  // `len & 15` is len % 16, so only whole, non-empty blocks are accepted.
  if (len == 0 || (len & 15) != 0) return false;
  aes_ctx ctx;
  aes_enc_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);
  std::uint8_t chain[AES_BLOCK_SIZE];
  // Working on a copy leaves the caller's IV unchanged.
  std::memcpy(chain, iv, AES_BLOCK_SIZE);
  AesCbcEncrypt(ctx, chain, in, out, len / AES_BLOCK_SIZE);
  return true;
}

bool TXAes::AESDecBuf(const std::uint8_t* in, std::uint32_t len, std::uint8_t* out,
                      const std::uint8_t* key, const std::uint8_t* iv) const {
  if (len == 0 || (len & 15) != 0) return false;
  aes_ctx ctx;
  aes_dec_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);
  std::uint8_t chain[AES_BLOCK_SIZE];
  std::memcpy(chain, iv, AES_BLOCK_SIZE);
  AesCbcDecrypt(ctx, chain, in, out, len / AES_BLOCK_SIZE);
  return true;
}

std::int32_t TXAes::GetFileSize(std::FILE* file) {
  const std::int64_t size = FileSize64(file);
  // The 32-bit limit matches the int32 length stored in the container header.
  if (size < 0 || size > INT32_MAX) return -1;
  return static_cast<std::int32_t>(size);
}

bool TXAes::AESEncFile(const std::string& inName, const std::string& outName,
                       const std::uint8_t* key) const {
  // Read-only: encrypting must not need write access to the plaintext.
  File in(std::fopen(inName.c_str(), "rb"));
  if (!in) return false;
  // The output is opened only after the input, so an unreadable input creates no output file.
  File out(std::fopen(outName.c_str(), "w+b"));
  if (!out) return false;

  aes_ctx ctx;
  aes_enc_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);

  // EncryptContainer reads exactly this many bytes, so a file that shrinks meanwhile fails the
  // read.
  const std::int32_t length = GetFileSize(in.get());
  if (length < 0) return false;
  // A short read means the file changed or failed under us: never encrypt filler.
  const bool written = EncryptContainer(
      ctx, checkByte_, length,
      [&](std::uint8_t* data, std::size_t n) { return std::fread(data, 1, n, in.get()) == n; },
      [&](const std::uint8_t* data, std::size_t n) {
        return std::fwrite(data, 1, n, out.get()) == n;
      });
  if (!written) return false;
  // A flush failure at close turns success into false.
  return CloseChecked(out);
}

std::int32_t TXAes::AESDecFile(const std::string& inName, const std::string& outName,
                               const std::uint8_t* key) const {
  File in(std::fopen(inName.c_str(), "rb"));
  if (!in) return AES_DEC_OPEN_FAILED;
  File out(std::fopen(outName.c_str(), "w+b"));
  if (!out) return AES_DEC_OPEN_FAILED;

  aes_ctx ctx;
  aes_dec_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);
  // The whole container size, header included, which DecryptContainer's size checks expect.
  const std::int64_t size = FileSize64(in.get());
  if (size < 0) return AES_DEC_OPEN_FAILED;

  std::int32_t result;
  {
    // Both the source and the sink hold the raw FILE*, so they are scoped to end before the stream
    // is closed.
    FileSource source(in.get());
    FileSink sink(out.get());
    result = DecryptContainer(ctx, checkByte_, source, size, sink);
  }
  // A close failure replaces only a success; an earlier error code is kept.
  if (!CloseChecked(out) && result == AES_DEC_OK) return AES_DEC_OPEN_FAILED;
  return result;
}

bool TXAes::AESEncFd(int in, int out, const std::uint8_t* key, StreamFault* fault) const {
  const std::int64_t size = BytesLeft(in);
  // BytesLeft leaves errno set when it fails.
  if (size < 0) return Stopped(fault, errno, false);
  if (size > INT32_MAX) return Stopped(fault, EFBIG, false);
  const auto length = static_cast<std::int32_t>(size);

  aes_ctx ctx;
  aes_enc_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);
  bool readFailed = false;
  int error = 0;
  const bool written = EncryptContainer(
      ctx, checkByte_, length,
      [&](std::uint8_t* data, std::size_t n) {
        const ssize_t got = ReadFull(in, data, n);
        // A short read means the file changed under us: never encrypt filler.
        readFailed = got < 0 || static_cast<std::size_t>(got) != n;
        error = got < 0 ? errno : 0;
        return !readFailed;
      },
      [&](const std::uint8_t* data, std::size_t n) {
        if (WriteAll(out, data, n)) return true;
        error = errno;
        return false;
      });
  // A failure that was not a read failure is reported as a write failure.
  if (!written) return Stopped(fault, error, !readFailed);
  // More bytes than the header announces would be silently dropped.
  std::uint8_t beyond = 0;
  // After exactly `length` bytes the input must be at its end. A returned byte is reported with
  // error 0, meaning the size did not match.
  const ssize_t extra = ReadFull(in, &beyond, 1);
  if (extra != 0) return Stopped(fault, extra < 0 ? errno : 0, false);
  return true;
}

std::int32_t TXAes::AESDecFd(int in, int out, const std::uint8_t* key,
                             StreamFault* fault) const {
  const std::int64_t size = BytesLeft(in);
  if (size < 0) {
    Stopped(fault, errno, false);
    return AES_DEC_OPEN_FAILED;
  }
  aes_ctx ctx;
  aes_dec_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);
  FdSource source(in);
  FdSink sink(out);
  const std::int32_t result = DecryptContainer(ctx, checkByte_, source, size, sink);
  // A read error reaches DecryptContainer as a short container (-1 or -3); this check overrides
  // that code.
  if (source.error != 0) {
    Stopped(fault, source.error, false);
    return AES_DEC_OPEN_FAILED;
  }
  // A write failure has already produced AES_DEC_OPEN_FAILED in DecryptContainer; this only fills
  // `fault`.
  if (sink.error != 0) Stopped(fault, sink.error, true);
  return result;
}

std::int32_t TXAes::AESDecMem(const std::uint8_t* container, std::size_t size,
                              const std::uint8_t* key, std::vector<std::uint8_t>& plain) const {
  aes_ctx ctx;
  aes_dec_key(key, static_cast<std::uint32_t>(keyLen_), &ctx);
  MemorySource source(container, size);
  MemorySink sink(plain);
  // MemorySink::Commit never fails, so 0 cannot be returned. The sink trims `plain` when this
  // function returns.
  return DecryptContainer(ctx, checkByte_, source, static_cast<std::int64_t>(size), sink);
}

char* TXAes::HexToStr(const std::uint8_t* bytes, char* text, std::uint32_t count) {
  static const char DIGITS[] = "0123456789ABCDEF";
  for (std::uint32_t i = 0; i < count; ++i) {
    // 0x3C becomes '3' then 'C'.
    text[2 * i] = DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
  }
  text[2 * std::size_t{count}] = '\0';
  return text;
}

bool TXAes::StrToHex(const char* text, std::uint32_t length, std::uint8_t* bytes,
                     std::uint32_t count) {
  // The number of leading zero digits: with count 2 and length 3, pad is 1, so "ABC" gives 0A BC.
  const std::int64_t pad = 2 * std::int64_t{count} - std::int64_t{length};
  if (pad < 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Validate everything first so a bad character leaves the output untouched.
  std::vector<std::uint8_t> values(2 * std::size_t{count}, 0);
  for (std::uint32_t i = 0; i < length; ++i) {
    const int v = digit(text[i]);
    if (v < 0) return false;
    values[static_cast<std::size_t>(pad) + i] = static_cast<std::uint8_t>(v);
  }
  // Each byte combines a high and a low digit from the zero-filled sequence.
  for (std::uint32_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(values[2 * i] * 16 + values[2 * i + 1]);
  return true;
}

}  // namespace servoprog
