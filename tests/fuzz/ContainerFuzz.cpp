// Decryption of the encrypted container from memory (TXAes::AESDecMem).
//
// Every input is first decrypted as it is, with the default key and check
// byte. Inputs of three bytes or more are then read once more as
//   byte 0   bits 0-1: key length (16, 16, 24, 32 bytes); bits 2-3: form;
//            bits 4-7 all set: a long plaintext (forms 2 and 3)
//   byte 1   key fill byte
//   byte 2   check byte
// followed by, for form 0, a container as it is; for form 1, a header length
// (4 bytes, little-endian) that the target encrypts into a header, then the
// data blocks as they are; for forms 2 and 3, a plaintext length (2 bytes,
// little-endian), a count of data blocks to cut off the end, then plaintext
// bytes repeated to that length, which the target encrypts into a whole
// container (form 3 adds a block of trailing bytes). The fuzzer cannot
// forge an encrypted header, so forms 1 to 3 are how it reaches the size
// checks and the data blocks.
//
// Each result is compared with what an independent AES (OpenSSL) says the
// container holds: the result code, the plaintext's size and its bytes.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "firmware/XAes.h"

namespace servoprog::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t BLOCK = 16;
// Plaintext lengths: short ones are cheap and reach every block case; long
// ones lie within a kilobyte of the 64 KiB steps at which decryption
// continues with a fresh batch, once or twice.
constexpr std::size_t SHORT_PLAINTEXT = 2048;
constexpr std::size_t BATCH_STEP = 65536;

const EVP_CIPHER* Cipher(std::size_t keyLen, bool cbc) {
  switch (keyLen) {
    case 24:
      return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
  }
}

// Decrypts whole blocks with OpenSSL: ECB for the header, CBC with a zero IV
// for the data.
Bytes Decrypt(const std::uint8_t* data, std::size_t size, const Bytes& key, bool cbc) {
  FUZZ_CHECK(size % BLOCK == 0);
  Bytes out(size + BLOCK);
  if (size == 0) return {};
  const std::uint8_t iv[BLOCK] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  FUZZ_CHECK(ctx != nullptr);
  int n = 0;
  int tail = 0;
  bool ok = EVP_DecryptInit_ex(ctx, Cipher(key.size(), cbc), nullptr, key.data(),
                               cbc ? iv : nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &n, data, static_cast<int>(size)) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  FUZZ_CHECK(ok && static_cast<std::size_t>(n + tail) == size);
  out.resize(size);
  return out;
}

const char* CodeName(std::int32_t code) {
  switch (code) {
    case AES_DEC_OK:
      return "OK";
    case AES_DEC_OPEN_FAILED:
      return "OPEN_FAILED";
    case AES_DEC_BAD_HEADER:
      return "BAD_HEADER";
    case AES_DEC_BAD_SIZE:
      return "BAD_SIZE";
    case AES_DEC_TRUNCATED:
      return "TRUNCATED";
    default:
      return "unknown";
  }
}

// Decrypts `container` with `aes` and `key` and checks the outcome against
// the container's own header, read with OpenSSL. Returns the plaintext.
Bytes CheckDecryption(const TXAes& aes, const Bytes& key, const std::uint8_t* container,
                      std::size_t size) {
  Bytes plain = {0xde, 0xad};  // must be replaced whatever the outcome
  const std::int32_t code = aes.AESDecMem(container, size, key.data(), plain);

  FUZZ_CHECK(code == AES_DEC_OK || code == AES_DEC_BAD_HEADER || code == AES_DEC_BAD_SIZE ||
                 code == AES_DEC_TRUNCATED,
             "code " + std::to_string(code));
  FUZZ_CHECK(plain.size() <= size,
             std::to_string(plain.size()) + " plain bytes from " + std::to_string(size));

  std::int32_t expected = AES_DEC_OK;
  std::size_t expectedSize = 0;
  std::int64_t length = -1;
  if (size < BLOCK) {
    expected = AES_DEC_BAD_HEADER;
  } else {
    const Bytes header = Decrypt(container, BLOCK, key, false);
    std::uint32_t raw = 0;
    for (std::size_t i = 0; i < 4; ++i) raw |= std::uint32_t{header[i]} << (8 * i);
    length = static_cast<std::int32_t>(raw);
    const std::size_t dataBlocks = (size - BLOCK) / BLOCK;
    if (header[4] != aes.CheckByte() || header[5] != aes.CheckByte()) {
      expected = AES_DEC_BAD_HEADER;
    } else if (length < 0 || static_cast<std::int64_t>(size) < length || size % BLOCK != 0) {
      // The whole container, header included, is measured against the length.
      expected = AES_DEC_BAD_SIZE;
    } else if (dataBlocks * BLOCK < static_cast<std::size_t>(length)) {
      expected = AES_DEC_TRUNCATED;
      expectedSize = dataBlocks * BLOCK;
    } else {
      expectedSize = static_cast<std::size_t>(length);
    }
  }
  const std::string context = "size " + std::to_string(size) + ", header length " +
                              std::to_string(length) + ", check byte " +
                              std::to_string(aes.CheckByte()) + ", key length " +
                              std::to_string(key.size());
  FUZZ_CHECK(code == expected, std::string("got ") + CodeName(code) + ", expected " +
                                   CodeName(expected) + "; " + context);
  FUZZ_CHECK(plain.size() == expectedSize, "plain size " + std::to_string(plain.size()) +
                                               ", expected " + std::to_string(expectedSize) + "; " +
                                               context);
  if (code == AES_DEC_OK) FUZZ_CHECK(static_cast<std::int64_t>(plain.size()) == length);

  if (!plain.empty()) {
    const std::size_t blocks = (plain.size() + BLOCK - 1) / BLOCK;
    const Bytes reference = Decrypt(container + BLOCK, blocks * BLOCK, key, true);
    FUZZ_CHECK(std::equal(plain.begin(), plain.end(), reference.begin()),
               "plaintext differs from OpenSSL's; " + context);
  }
  return plain;
}

// The header block for a plaintext of `length` bytes, encrypted.
Bytes Header(const TXAes& aes, const Bytes& key, std::uint32_t length) {
  Bytes header(BLOCK, aes.CheckByte());
  for (std::size_t i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(length >> (8 * i));
  FUZZ_CHECK(aes.AESEncBlk(header.data(), header.data(), key.data()));
  return header;
}

std::uint32_t Little(const std::uint8_t* p, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= std::uint32_t{p[i]} << (8 * i);
  return value;
}

void FuzzKeyed(const std::uint8_t* data, std::size_t size) {
  static constexpr std::size_t KEY_LENGTHS[4] = {16, 16, 24, 32};
  const std::size_t keyLen = KEY_LENGTHS[data[0] & 3];
  const int form = (data[0] >> 2) & 3;
  const bool longText = (data[0] >> 4) == 0xf;
  const Bytes key(keyLen, data[1]);
  TXAes aes({}, data[2]);
  aes.SetKeyLen(static_cast<std::int32_t>(keyLen));
  FUZZ_CHECK(aes.KeyLen() == static_cast<std::int32_t>(keyLen));
  data += 3;
  size -= 3;

  if (form == 0) {
    CheckDecryption(aes, key, data, size);
    return;
  }
  if (form == 1) {
    if (size < 4) return;
    Bytes container = Header(aes, key, Little(data, 4));
    container.insert(container.end(), data + 4, data + size);
    CheckDecryption(aes, key, container.data(), container.size());
    return;
  }

  if (size < 3) return;
  const std::uint32_t lengthField = Little(data, 2);
  std::size_t length = lengthField % SHORT_PLAINTEXT;
  if (longText)
    length = BATCH_STEP * (1 + (lengthField & 1)) + (lengthField >> 1) % SHORT_PLAINTEXT -
             SHORT_PLAINTEXT / 2;
  const std::size_t cut = data[2];
  data += 3;
  size -= 3;
  // The plaintext bytes repeated, copied in doubling runs: a loop over every
  // byte here would cost more than the decryption it feeds.
  Bytes text(length);
  if (size > 0 && length > 0) {
    std::size_t done = std::min(size, length);
    std::memcpy(text.data(), data, done);
    while (done < length) {
      const std::size_t n = std::min(done, length - done);
      std::memcpy(text.data() + done, text.data(), n);
      done += n;
    }
  }

  Bytes body = text;
  body.resize((length + BLOCK - 1) / BLOCK * BLOCK, 0);
  if (!body.empty())
    FUZZ_CHECK(aes.AESEncBuf(body.data(), static_cast<std::uint32_t>(body.size()), body.data(),
                             key.data(), Bytes(BLOCK, 0).data()));
  const std::size_t blocks = body.size() / BLOCK;
  const std::size_t kept = blocks - std::min(cut, blocks);
  body.resize(kept * BLOCK);
  if (form == 3) body.insert(body.end(), BLOCK, 0xff);

  Bytes container = Header(aes, key, static_cast<std::uint32_t>(length));
  container.insert(container.end(), body.begin(), body.end());
  const Bytes plain = CheckDecryption(aes, key, container.data(), container.size());
  // The blocks that were left in decrypt to the start of the plaintext.
  const std::size_t intact = std::min(plain.size(), kept * BLOCK);
  FUZZ_CHECK(
      plain.size() <= text.size() && std::equal(plain.data(), plain.data() + intact, text.data()),
      "round trip of " + std::to_string(length) + " bytes");
  if (kept == blocks) FUZZ_CHECK(plain == text, "nothing was cut off");
}

}  // namespace
}  // namespace servoprog::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  using namespace servoprog::fuzz;
  static const TXAes defaultAes;
  const std::array<std::uint8_t, 16> packageKey = PackageKey();
  CheckDecryption(defaultAes, Bytes(packageKey.begin(), packageKey.end()), data, size);
  if (size >= 3) FuzzKeyed(data, size);
  return 0;
}
