/*
 * Implements AES block encryption and decryption for 16-, 24- and 32-byte keys, in ECB and CBC
 * modes, with round tables computed at compile time from the S-box. Key setup fills an aes_ctx.
 * AesEncKey stores the expanded key in encryption order, and AesDecKey stores it reversed with its
 * inner words passed through InvMixColumns, the order the table-driven decryption rounds expect. A
 * context therefore serves only the direction it was set up for. Encryption runs one block at a
 * time through EncryptBlock. Decryption picks a template by round count that decrypts two blocks
 * at a time and then any odd one, and the CBC calls leave the caller's chain buffer at the last
 * ciphertext block.
 */
#include "firmware/Aes.h"

#include <array>
#include <cstring>

namespace servoprog {
namespace {

using Table = std::array<std::uint32_t, 256>;

// The substitution box and its inverse.
constexpr std::array<std::uint8_t, 256> SBOX = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Its agreement with SBOX is checked by the static_assert below.
constexpr std::array<std::uint8_t, 256> INV_SBOX = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

// Runs only at compile time, so a wrong entry in either table stops the build; InvMixColumn also
// depends on INV_SBOX[SBOX[x]] == x holding.
constexpr bool IsInverse() {
  for (unsigned x = 0; x < 256; ++x)
    if (INV_SBOX[SBOX[x]] != x) return false;
  return true;
}
static_assert(IsInverse(), "INV_SBOX must invert SBOX");

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr std::uint8_t XTime(std::uint8_t a) {
  // Doubles a by shifting left and, when the top bit was set, reducing by the polynomial's low
  // bits. Example: 0x80 shifts to 0x100, which truncates to 0x00, and XOR 0x1b gives 0x1b.
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0x00));
}
// Shift-and-add: for each set bit of b, XOR in a times that power of two. Example: Mul(0x80, 3)
// sets r = 0x80, then a becomes 0x1b and r = 0x80 ^ 0x1b = 0x9b.
constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  for (; b != 0; b >>= 1, a = XTime(a))
    if (b & 1) r ^= a;
  return r;
}

// Callers pass only whole-byte amounts, 8, 16 or 24.
constexpr std::uint32_t Rotl(std::uint32_t w, int n) {
  return (w << n) | (w >> (32 - n));
}

// b0 becomes the low byte, so the word layout does not depend on the host's byte order.
constexpr std::uint32_t Pack(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return std::uint32_t{b0} | (std::uint32_t{b1} << 8) | (std::uint32_t{b2} << 16) |
         (std::uint32_t{b3} << 24);
}

// Round tables. A column of the state is one word, row 0 in the low byte. TE0[x] is the
// column that byte x in row 0 contributes after SubBytes and MixColumns; TEn is the same
// for row n, which is TE0 rotated by n bytes. TD0..TD3 do the same for InvSubBytes and
// InvMixColumns. Evaluated by the compiler: the tables are constant data in the program.
constexpr Table EncTable(int row) {
  Table t{};
  for (unsigned x = 0; x < 256; ++x) {
    std::uint8_t s = SBOX[x];
    // The MixColumns column for byte x in row 0: 2s, s, s, 3s from the low byte to the high byte.
    std::uint32_t w = Pack(Mul(s, 2), s, s, Mul(s, 3));
    // Row 0 bypasses Rotl, whose shift by 32 - 0 would be undefined.
    t[x] = row == 0 ? w : Rotl(w, 8 * row);
  }
  return t;
}
constexpr Table DecTable(int row) {
  Table t{};
  for (unsigned x = 0; x < 256; ++x) {
    std::uint8_t s = INV_SBOX[x];
    // The InvMixColumns coefficients applied to the inverse-S-box value, in the same row-0 layout.
    std::uint32_t w = Pack(Mul(s, 14), Mul(s, 9), Mul(s, 13), Mul(s, 11));
    t[x] = row == 0 ? w : Rotl(w, 8 * row);
  }
  return t;
}

constexpr Table TE0 = EncTable(0);
constexpr Table TE1 = EncTable(1);
constexpr Table TE2 = EncTable(2);
constexpr Table TE3 = EncTable(3);
constexpr Table TD0 = DecTable(0);
constexpr Table TD1 = DecTable(1);
constexpr Table TD2 = DecTable(2);
constexpr Table TD3 = DecTable(3);

// A wrong generator or table fails the build here rather than at run time.
static_assert(TE0[0x00] == 0xa56363c6 && TE0[0x01] == 0x847c7cf8, "TE0 spot check");
static_assert(TD0[0x00] == 0x50a7f451 && TD0[0x01] == 0x5365417e, "TD0 spot check");

// Round constants of the key expansion.
constexpr std::uint8_t RCON[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// p[0] becomes row 0 of the column, the low byte, whatever the host byte order.
inline std::uint32_t Load32(const std::uint8_t* p) {
  return Pack(p[0], p[1], p[2], p[3]);
}
// The exact inverse of Load32.
inline void Store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// B0 to B3 extract the byte of row 0 to row 3 from a column word.
inline std::uint32_t B0(std::uint32_t w) {
  return w & 0xff;
}
inline std::uint32_t B1(std::uint32_t w) {
  return (w >> 8) & 0xff;
}
inline std::uint32_t B2(std::uint32_t w) {
  return (w >> 16) & 0xff;
}
inline std::uint32_t B3(std::uint32_t w) {
  return w >> 24;
}

// Substitutes each of the four bytes independently.
inline std::uint32_t SubWord(std::uint32_t w) {
  return Pack(SBOX[B0(w)], SBOX[B1(w)], SBOX[B2(w)], SBOX[B3(w)]);
}

// Maps a key length in bytes to its round count: 16, 24 and 32 give 10, 12 and 14. Any other
// length gives 0, the failure value that ExpandKey and the key setup functions test.
int RoundsFor(std::uint32_t keyLen) {
  switch (keyLen) {
    case 16:
      return 10;
    case 24:
      return 12;
    case 32:
      return 14;
    default:
      return 0;
  }
}

// The key expansion in encryption order; returns the round count, 0 for a bad length.
int ExpandKey(const std::uint8_t* key, std::uint32_t keyLen, std::uint32_t* w) {
  int rounds = RoundsFor(keyLen);
  if (rounds == 0) return 0;
  // nk is the key length in words. For a 16-byte key, nk = 4 and total = 44 words; for a 32-byte
  // key, nk = 8 and total = 60.
  const unsigned nk = keyLen / 4;
  const unsigned total = 4 * (static_cast<unsigned>(rounds) + 1);
  for (unsigned i = 0; i < nk; ++i) w[i] = Load32(key + 4 * i);
  for (unsigned i = nk; i < total; ++i) {
    std::uint32_t t = w[i - 1];
    // At each multiple of nk the word is rotated by one byte (row 1 moves to row 0 in this
    // layout), substituted, and given the round constant in its low byte. For nk = 4 the last such
    // i is 40, which reads RCON[9], the last entry. Only 32-byte keys (nk = 8) also substitute the
    // word at i % 8 == 4.
    if (i % nk == 0)
      t = SubWord((t >> 8) | (t << 24)) ^ RCON[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      t = SubWord(t);
    // Each new word depends on the word nk positions back, so the words must be filled in
    // increasing order.
    w[i] = w[i - nk] ^ t;
  }
  return rounds;
}

// InvMixColumns of one column, from the decryption tables: TDn[SBOX[x]] is the column
// that byte x in row n gives after InvMixColumns alone.
inline std::uint32_t InvMixColumn(std::uint32_t w) {
  // The S-box and the inverse S-box inside TDn cancel, which relies on the inverse property
  // asserted above.
  return TD0[SBOX[B0(w)]] ^ TD1[SBOX[B1(w)]] ^ TD2[SBOX[B2(w)]] ^ TD3[SBOX[B3(w)]];
}

inline void EncryptBlock(const std::uint32_t* rk, int rounds, const std::uint8_t* in,
                         std::uint8_t* out) {
  // The initial AddRoundKey, applied before any round.
  std::uint32_t s0 = Load32(in) ^ rk[0];
  std::uint32_t s1 = Load32(in + 4) ^ rk[1];
  std::uint32_t s2 = Load32(in + 8) ^ rk[2];
  std::uint32_t s3 = Load32(in + 12) ^ rk[3];
  // Runs rounds - 1 full rounds. Output column c takes row n from column (c + n) mod 4, which
  // performs ShiftRows through the indexing.
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    std::uint32_t t0 = TE0[B0(s0)] ^ TE1[B1(s1)] ^ TE2[B2(s2)] ^ TE3[B3(s3)] ^ rk[0];
    std::uint32_t t1 = TE0[B0(s1)] ^ TE1[B1(s2)] ^ TE2[B2(s3)] ^ TE3[B3(s0)] ^ rk[1];
    std::uint32_t t2 = TE0[B0(s2)] ^ TE1[B1(s3)] ^ TE2[B2(s0)] ^ TE3[B3(s1)] ^ rk[2];
    std::uint32_t t3 = TE0[B0(s3)] ^ TE1[B1(s0)] ^ TE2[B2(s1)] ^ TE3[B3(s2)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // Moves rk to the last round key.
  rk += 4;
  // Last round without MixColumns: each table holds the plain S-box value in one byte.
  auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (TE2[B0(a)] & 0x000000ff) | (TE3[B1(b)] & 0x0000ff00) | (TE0[B2(c)] & 0x00ff0000) |
           (TE1[B3(d)] & 0xff000000);
  };
  // Uses the same column selection as the full rounds, with no MixColumns, then adds the last
  // round key.
  Store32(out, last(s0, s1, s2, s3) ^ rk[0]);
  Store32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
  Store32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
  Store32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// One block as four column words, `ROUNDS` known at compile time so the rounds unroll.
template <int ROUNDS>
inline void DecryptWords(const std::uint32_t* rk, std::uint32_t& w0, std::uint32_t& w1,
                         std::uint32_t& w2, std::uint32_t& w3) {
  // rk is the schedule from AesDecKey, so rk[0..3] is the encryption schedule's last round key.
  std::uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
#pragma GCC unroll 14
  // Output column c takes row n from column (c - n) mod 4, which performs InvShiftRows through the
  // indexing. The round keys already went through InvMixColumns, so table look-ups plus an XOR
  // make a whole round.
  for (int r = 1; r < ROUNDS; ++r) {
    rk += 4;
    const std::uint32_t t0 = TD0[B0(s0)] ^ TD1[B1(s3)] ^ TD2[B2(s2)] ^ TD3[B3(s1)] ^ rk[0];
    const std::uint32_t t1 = TD0[B0(s1)] ^ TD1[B1(s0)] ^ TD2[B2(s3)] ^ TD3[B3(s2)] ^ rk[1];
    const std::uint32_t t2 = TD0[B0(s2)] ^ TD1[B1(s1)] ^ TD2[B2(s0)] ^ TD3[B3(s3)] ^ rk[2];
    const std::uint32_t t3 = TD0[B0(s3)] ^ TD1[B1(s2)] ^ TD2[B2(s1)] ^ TD3[B3(s0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The final round uses the plain inverse S-box, with no InvMixColumns.
  auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return Pack(INV_SBOX[B0(a)], INV_SBOX[B1(b)], INV_SBOX[B2(c)], INV_SBOX[B3(d)]);
  };
  w0 = last(s0, s3, s2, s1) ^ rk[0];
  w1 = last(s1, s0, s3, s2) ^ rk[1];
  w2 = last(s2, s1, s0, s3) ^ rk[2];
  w3 = last(s3, s2, s1, s0) ^ rk[3];
}

// Two independent blocks round by round, so the table look-ups of one fill the waits of
// the other.
template <int ROUNDS>
inline void DecryptWords2(const std::uint32_t* rk, std::uint32_t* a, std::uint32_t* b) {
  // Does the same arithmetic as DecryptWords on two blocks at once and gives the same results as
  // two separate calls.
  std::uint32_t a0 = a[0] ^ rk[0], a1 = a[1] ^ rk[1], a2 = a[2] ^ rk[2], a3 = a[3] ^ rk[3];
  std::uint32_t b0 = b[0] ^ rk[0], b1 = b[1] ^ rk[1], b2 = b[2] ^ rk[2], b3 = b[3] ^ rk[3];
#pragma GCC unroll 14
  for (int r = 1; r < ROUNDS; ++r) {
    rk += 4;
    const std::uint32_t t0 = TD0[B0(a0)] ^ TD1[B1(a3)] ^ TD2[B2(a2)] ^ TD3[B3(a1)] ^ rk[0];
    const std::uint32_t u0 = TD0[B0(b0)] ^ TD1[B1(b3)] ^ TD2[B2(b2)] ^ TD3[B3(b1)] ^ rk[0];
    const std::uint32_t t1 = TD0[B0(a1)] ^ TD1[B1(a0)] ^ TD2[B2(a3)] ^ TD3[B3(a2)] ^ rk[1];
    const std::uint32_t u1 = TD0[B0(b1)] ^ TD1[B1(b0)] ^ TD2[B2(b3)] ^ TD3[B3(b2)] ^ rk[1];
    const std::uint32_t t2 = TD0[B0(a2)] ^ TD1[B1(a1)] ^ TD2[B2(a0)] ^ TD3[B3(a3)] ^ rk[2];
    const std::uint32_t u2 = TD0[B0(b2)] ^ TD1[B1(b1)] ^ TD2[B2(b0)] ^ TD3[B3(b3)] ^ rk[2];
    const std::uint32_t t3 = TD0[B0(a3)] ^ TD1[B1(a2)] ^ TD2[B2(a1)] ^ TD3[B3(a0)] ^ rk[3];
    const std::uint32_t u3 = TD0[B0(b3)] ^ TD1[B1(b2)] ^ TD2[B2(b1)] ^ TD3[B3(b0)] ^ rk[3];
    a0 = t0;
    a1 = t1;
    a2 = t2;
    a3 = t3;
    b0 = u0;
    b1 = u1;
    b2 = u2;
    b3 = u3;
  }
  rk += 4;
  auto last = [](std::uint32_t w, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return Pack(INV_SBOX[B0(w)], INV_SBOX[B1(x)], INV_SBOX[B2(y)], INV_SBOX[B3(z)]);
  };
  a[0] = last(a0, a3, a2, a1) ^ rk[0];
  a[1] = last(a1, a0, a3, a2) ^ rk[1];
  a[2] = last(a2, a1, a0, a3) ^ rk[2];
  a[3] = last(a3, a2, a1, a0) ^ rk[3];
  b[0] = last(b0, b3, b2, b1) ^ rk[0];
  b[1] = last(b1, b0, b3, b2) ^ rk[1];
  b[2] = last(b2, b1, b0, b3) ^ rk[2];
  b[3] = last(b3, b2, b1, b0) ^ rk[3];
}

// ECB (chained = false) or CBC decryption of `blocks` blocks for one round count.
template <int ROUNDS>
void DecryptRun(const std::uint32_t* rk, std::uint32_t* chain, const std::uint8_t* in,
                std::uint8_t* out, std::size_t blocks, bool chained) {
  // Pairs come first, then at most one leftover block. For blocks = 5, pairs run at i = 0 and i =
  // 2, and a single block at i = 4.
  std::size_t i = 0;
  for (; i + 2 <= blocks; i += 2, in += 2 * AES_BLOCK_SIZE, out += 2 * AES_BLOCK_SIZE) {
    // The ciphertext is kept in c because CBC needs it after decryption. Both loops read a block
    // whole before writing it, so in and out may be the same buffer.
    std::uint32_t c[8];
    for (int k = 0; k < 8; ++k) c[k] = Load32(in + 4 * k);
    std::uint32_t w[8];
    std::memcpy(w, c, sizeof w);
    DecryptWords2<ROUNDS>(rk, w, w + 4);
    // The first block of the pair is XORed with the previous ciphertext in chain and the second
    // with the first block's ciphertext; chain then moves on to the second block's ciphertext.
    if (chained) {
      for (int k = 0; k < 4; ++k) {
        w[k] ^= chain[k];
        w[k + 4] ^= c[k];
        chain[k] = c[k + 4];
      }
    }
    for (int k = 0; k < 8; ++k) Store32(out + 4 * k, w[k]);
  }
  for (; i < blocks; ++i, in += AES_BLOCK_SIZE, out += AES_BLOCK_SIZE) {
    const std::uint32_t c0 = Load32(in), c1 = Load32(in + 4), c2 = Load32(in + 8),
                        c3 = Load32(in + 12);
    std::uint32_t w0 = c0, w1 = c1, w2 = c2, w3 = c3;
    DecryptWords<ROUNDS>(rk, w0, w1, w2, w3);
    // Chaining for the single block: XOR with the previous ciphertext, then keep this block's
    // ciphertext for the next call.
    if (chained) {
      w0 ^= chain[0];
      w1 ^= chain[1];
      w2 ^= chain[2];
      w3 ^= chain[3];
      chain[0] = c0;
      chain[1] = c1;
      chain[2] = c2;
      chain[3] = c3;
    }
    Store32(out, w0);
    Store32(out + 4, w1);
    Store32(out + 8, w2);
    Store32(out + 12, w3);
  }
}

// Chooses the template for the context's round count. Any other count, such as the 0 left by a
// failed key setup, writes nothing to out.
void DecryptAny(const aes_ctx& ctx, std::uint32_t* chain, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks, bool chained) {
  switch (ctx.rounds) {
    case 10:
      DecryptRun<10>(ctx.ks, chain, in, out, blocks, chained);
      break;
    case 12:
      DecryptRun<12>(ctx.ks, chain, in, out, blocks, chained);
      break;
    case 14:
      DecryptRun<14>(ctx.ks, chain, in, out, blocks, chained);
      break;
    default:
      break;
  }
}

}  // namespace

// Returns 1 on success, or 0 for a key length other than 16, 24 or 32 bytes. On failure rounds is
// 0 and info holds the block size without the encrypt flag.
int AesEncKey(const std::uint8_t* key, std::uint32_t keyLen, aes_ctx& ctx) {
  ctx.info = AES_BLOCK_SIZE;
  ctx.rounds = static_cast<std::uint32_t>(ExpandKey(key, keyLen, ctx.ks));
  if (ctx.rounds == 0) return 0;
  ctx.info |= AES_CTX_ENCRYPT;
  return 1;
}

// Expands the key into a local buffer first, because the decryption schedule is a reordered copy.
// The buffer's 64 words cover the 60 words that a 14-round key needs.
int AesDecKey(const std::uint8_t* key, std::uint32_t keyLen, aes_ctx& ctx) {
  ctx.info = AES_BLOCK_SIZE;
  std::uint32_t enc[64];
  int rounds = ExpandKey(key, keyLen, enc);
  ctx.rounds = static_cast<std::uint32_t>(rounds);
  if (rounds == 0) return 0;
  // The equivalent inverse cipher: round keys in reverse order, the inner ones passed
  // through InvMixColumns so each round is four table look-ups per column.
  for (int r = 0; r <= rounds; ++r) {
    const std::uint32_t* src = enc + 4 * (rounds - r);
    std::uint32_t* dst = ctx.ks + 4 * r;
    // The first and last decryption round keys have no InvMixColumns step beside them, so they are
    // copied unchanged.
    for (int c = 0; c < 4; ++c) dst[c] = (r == 0 || r == rounds) ? src[c] : InvMixColumn(src[c]);
  }
  ctx.info |= AES_CTX_DECRYPT;
  return 1;
}

// ECB: each 16-byte block is encrypted on its own, and blocks = 0 does nothing.
void AesEncryptBlocks(const aes_ctx& ctx, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks) {
  const int rounds = static_cast<int>(ctx.rounds);
  for (std::size_t i = 0; i < blocks; ++i)
    EncryptBlock(ctx.ks, rounds, in + i * AES_BLOCK_SIZE, out + i * AES_BLOCK_SIZE);
}

// ECB decryption, which expects a context from AesDecKey because the rounds assume its reversed
// schedule.
void AesDecryptBlocks(const aes_ctx& ctx, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks) {
  DecryptAny(ctx, nullptr, in, out, blocks, false);
}

// chain holds the IV or the previous ciphertext on entry and the last ciphertext block on return,
// so consecutive calls continue one CBC stream.
void AesCbcEncrypt(const aes_ctx& ctx, std::uint8_t* chain, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t blocks) {
  const int rounds = static_cast<int>(ctx.rounds);
  std::uint8_t x[AES_BLOCK_SIZE];
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint8_t* src = in + i * AES_BLOCK_SIZE;
    std::uint8_t* dst = out + i * AES_BLOCK_SIZE;
    for (std::size_t k = 0; k < AES_BLOCK_SIZE; ++k) x[k] = src[k] ^ chain[k];
    // Encrypts straight into chain, which then serves as the next block's chaining value. x is
    // built from src first, so in and out may be the same buffer.
    EncryptBlock(ctx.ks, rounds, x, chain);
    std::memcpy(dst, chain, AES_BLOCK_SIZE);
  }
}

void AesCbcDecrypt(const aes_ctx& ctx, std::uint8_t* chain, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t blocks) {
  // chain is handled as words for DecryptRun and written back at the end, so it ends as the last
  // ciphertext block. With blocks = 0 it is unchanged.
  std::uint32_t words[4] = {Load32(chain), Load32(chain + 4), Load32(chain + 8),
                            Load32(chain + 12)};
  DecryptAny(ctx, words, in, out, blocks, true);
  for (int k = 0; k < 4; ++k) Store32(chain + 4 * k, words[k]);
}

}  // namespace servoprog
