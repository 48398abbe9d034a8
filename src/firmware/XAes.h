// TXAes: AES blocks, CBC buffers, hexadecimal text, and the encrypted file container
// that carries a firmware package.
//
// Container layout: one 16-byte header block encrypted alone (ECB) holding the
// plaintext length L (signed 32-bit, little-endian) and twelve copies of the check
// byte; then the plaintext in CBC with an all-zero IV, its last block zero-filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "firmware/Aes.h"

namespace servoprog {

// Default check byte of the container header; a setting, never logged.
constexpr std::uint8_t CONTAINER_CHECK_BYTE = 0xA5;
// Default fill byte of the 16-byte firmware package key; a setting, never logged.
constexpr std::uint8_t PACKAGE_KEY_BYTE = 0x5A;

// Result codes of AESDecFile and AESDecMem.
constexpr std::int32_t AES_DEC_OK = 1;           // the whole plaintext was written
constexpr std::int32_t AES_DEC_OPEN_FAILED = 0;  // container not opened, output not created
                                                 // or not written
constexpr std::int32_t AES_DEC_BAD_HEADER = -1;  // wrong key, not a container, or < 16 bytes
constexpr std::int32_t AES_DEC_BAD_SIZE = -2;    // size below L, not whole blocks, or L < 0
constexpr std::int32_t AES_DEC_TRUNCATED = -3;   // a data block was shorter than 16 bytes

// The 16-byte package key: every byte the fill byte.
std::array<std::uint8_t, 16> PackageKey(std::uint8_t fillByte = PACKAGE_KEY_BYTE);

// Where AESEncFd or AESDecFd stopped early: the system's error number (0 when
// the input was not the size it said) and whether writing the output failed
// rather than reading the input.
struct StreamFault {
  int error = 0;
  bool writing = false;
};

// Shows a modal message with an OK button: title and text, UTF-8.
using MessageBoxFn = std::function<void(const std::string& title, const std::string& text)>;

class TXAes {
 public:
  // `showMessage` shows the refusal of a bad key length; empty shows nothing.
  explicit TXAes(MessageBoxFn showMessage = {}, std::uint8_t checkByte = CONTAINER_CHECK_BYTE);

  // Key length in bytes (16, 24 or 32) of every key given to the operations below.
  std::int32_t KeyLen() const { return keyLen_; }
  // Accepts 16, 24 or 32; any other length leaves KeyLen unchanged and shows an error box.
  void SetKeyLen(std::int32_t keyLen);

  // The byte repeated in the container header by AESEncFile and expected by AESDecFile.
  std::uint8_t CheckByte() const { return checkByte_; }
  void SetCheckByte(std::uint8_t checkByte) { checkByte_ = checkByte; }

  // Fill `ctx` from a key of `keyLen` bytes. 1 for 16, 24, 32 (10, 12, 14 rounds);
  // otherwise 0 with round count 0, and no block function will accept `ctx`.
  static int aes_enc_key(const std::uint8_t* key, std::uint32_t keyLen, aes_ctx* ctx);
  static int aes_dec_key(const std::uint8_t* key, std::uint32_t keyLen, aes_ctx* ctx);
  // One 16-byte block. 1 when transformed; 0, output untouched, when `ctx` was not
  // built for this direction.
  static int aes_enc_blk(const std::uint8_t* in, std::uint8_t* out, const aes_ctx* ctx);
  static int aes_dec_blk(const std::uint8_t* in, std::uint8_t* out, const aes_ctx* ctx);

  // One block (ECB) with a key of KeyLen bytes; true when the block was transformed.
  bool AESEncBlk(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* key) const;
  bool AESDecBlk(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* key) const;

  // CBC over `len` bytes. False, output untouched, when `len` is 0 or not a multiple of
  // 16. `in` and `out` may be the same buffer; the caller's 16-byte `iv` is not changed.
  bool AESEncBuf(const std::uint8_t* in, std::uint32_t len, std::uint8_t* out,
                 const std::uint8_t* key, const std::uint8_t* iv) const;
  bool AESDecBuf(const std::uint8_t* in, std::uint32_t len, std::uint8_t* out,
                 const std::uint8_t* key, const std::uint8_t* iv) const;

  // Size in bytes of an open file, its position restored; -1 when it cannot be
  // determined or does not fit in 32 bits.
  static std::int32_t GetFileSize(std::FILE* file);

  // Writes the container of file `inName` to `outName` (created or truncated). True on
  // success; false when the input cannot be opened or read in full, is larger than a
  // signed 32-bit length, or the output cannot be created or written. The input is only
  // read; on failure the output may be left behind, incomplete.
  bool AESEncFile(const std::string& inName, const std::string& outName,
                  const std::uint8_t* key) const;

  // Decrypts container file `inName` into `outName` (created or truncated) and returns an
  // AES_DEC_* code. On any failure after the output was created it is left behind: empty
  // for -1 and -2, holding the blocks decrypted so far for -3; the caller removes it.
  std::int32_t AESDecFile(const std::string& inName, const std::string& outName,
                          const std::uint8_t* key) const;

  // AESEncFile between open descriptors: the regular file `in`, from its position to its
  // end, becomes a container written to `out` at its position. Neither is closed. True on
  // success; false when the input cannot be read in full or holds more than its size says,
  // is larger than a signed 32-bit length, or `out` cannot be written, with `fault` (when
  // given) saying which and why. What was written to `out` before a failure stays there.
  bool AESEncFd(int in, int out, const std::uint8_t* key, StreamFault* fault = nullptr) const;

  // AESDecFile between open descriptors: the container in the regular file `in`, from its
  // position to its end, is decrypted into `out` at its position. Neither is closed.
  // Returns an AES_DEC_* code; AES_DEC_OPEN_FAILED when reading `in` or writing `out`
  // failed, with `fault` (when given) saying which and why. What was written to `out`
  // before a failure stays there, as for AESDecFile.
  std::int32_t AESDecFd(int in, int out, const std::uint8_t* key,
                        StreamFault* fault = nullptr) const;

  // The same decryption from a container in memory (`size` bytes) into `plain`, which is
  // replaced: empty for -1 and -2, the blocks decrypted so far for -3. Never returns 0.
  std::int32_t AESDecMem(const std::uint8_t* container, std::size_t size, const std::uint8_t* key,
                         std::vector<std::uint8_t>& plain) const;

  // Writes 2 x `count` upper-case hexadecimal digits and a terminating zero into `text`
  // (2 x count + 1 characters); returns `text`.
  static char* HexToStr(const std::uint8_t* bytes, char* text, std::uint32_t count);
  // Reads `length` hexadecimal digits, zero-filled on the left to 2 x `count`, into
  // `count` bytes. False, output untouched, when the text is too long or holds a
  // character that is not a hexadecimal digit.
  static bool StrToHex(const char* text, std::uint32_t length, std::uint8_t* bytes,
                       std::uint32_t count);

 private:
  MessageBoxFn showMessage_;
  std::int32_t keyLen_ = 16;
  std::uint8_t checkByte_;
};

}  // namespace servoprog
