// The AES block cipher (128-, 192- and 256-bit keys) from constant tables, and
// CBC over runs of blocks. Every table is compile-time data: nothing is built at
// start-up or on first use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace servoprog {

constexpr std::size_t AES_BLOCK_SIZE = 16;

// Low byte of aes_ctx::info: the block size; the bits above: the direction the
// schedule was built for.
constexpr std::uint32_t AES_CTX_ENCRYPT = 0x100;
constexpr std::uint32_t AES_CTX_DECRYPT = 0x200;

// The expanded key of one direction. A fresh context holds block size 16,
// round count 0 and no direction, and no block function accepts it.
struct aes_ctx {
  std::uint32_t ks[64] = {};            // round keys, four words per round
  std::uint32_t rounds = 0;             // 10, 12 or 14; 0 after a refused key
  std::uint32_t info = AES_BLOCK_SIZE;  // block size | direction flag
};

// Expand `key` of `keyLen` bytes for encryption or decryption. Return 1 for a length of
// 16, 24 or 32; otherwise 0 with the round count 0 and no direction set.
int AesEncKey(const std::uint8_t* key, std::uint32_t keyLen, aes_ctx& ctx);
int AesDecKey(const std::uint8_t* key, std::uint32_t keyLen, aes_ctx& ctx);

// Transform `blocks` consecutive 16-byte blocks (ECB); `in` and `out` may be the same.
// The context must have been accepted by the matching key function.
void AesEncryptBlocks(const aes_ctx& ctx, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks);
void AesDecryptBlocks(const aes_ctx& ctx, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks);

// CBC over `blocks` blocks with the running chain value `chain` (16 bytes), which is
// left holding the last ciphertext block so a stream can be processed in pieces.
// `in` and `out` may be the same buffer (exactly, not partly overlapping).
void AesCbcEncrypt(const aes_ctx& ctx, std::uint8_t* chain, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t blocks);
void AesCbcDecrypt(const aes_ctx& ctx, std::uint8_t* chain, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t blocks);

}  // namespace servoprog
