// The block cipher against the published example vectors, the context rules of the
// block functions, CBC buffers, and the hexadecimal text conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ContainerHelpers.h"
#include "firmware/XAes.h"
#include "support/RecordingView.h"

namespace servoprog::test {
namespace {

// One example per key size: the key, one 16-byte plaintext block and its ciphertext, all as hex
// text that Hex turns into bytes; name becomes the suffix of the generated test name.
struct BlockVector {
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};

// The cipher examples of the AES standard's appendix, one per key size.
const BlockVector BLOCK_VECTORS[] = {
    {"aes128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"aes192", "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"aes256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

class BlockVectorTest : public ::testing::TestWithParam<BlockVector> {};

// Each vector goes through two paths, the static key-schedule and block functions and the keyed
// TXAes methods, and both must give the standard's ciphertext and plaintext back.
TEST_P(BlockVectorTest, ContextFunctionsAndKeyedBlocksMatchTheStandard) {
  const BlockVector& v = GetParam();
  const Bytes key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
  const auto keyLen = static_cast<std::uint32_t>(key.size());
  // Expected round count from the key length: 16 bytes give 16/4+6 = 10, 24 give 12, 32 give 14.
  const std::uint32_t rounds = keyLen / 4 + 6;

  aes_ctx enc, dec;
  ASSERT_EQ(TXAes::aes_enc_key(key.data(), keyLen, &enc), 1);
  ASSERT_EQ(TXAes::aes_dec_key(key.data(), keyLen, &dec), 1);
  EXPECT_EQ(enc.rounds, rounds);
  EXPECT_EQ(dec.rounds, rounds);
  // Both contexts are expected to carry 16 in the low byte of info, whatever the key size.
  EXPECT_EQ(enc.info & 0xff, 16u);
  EXPECT_EQ(dec.info & 0xff, 16u);

  // One output block is reused for both directions; each successful call overwrites all 16 bytes,
  // so a stale value cannot pass.
  Bytes out(16);
  ASSERT_EQ(TXAes::aes_enc_blk(plain.data(), out.data(), &enc), 1);
  EXPECT_EQ(out, cipher);
  ASSERT_EQ(TXAes::aes_dec_blk(cipher.data(), out.data(), &dec), 1);
  EXPECT_EQ(out, plain);

  // The keyed methods take the raw key on every call, so the length must be set first; 16, 24 and
  // 32 are the lengths SetKeyLen accepts.
  TXAes aes;
  aes.SetKeyLen(static_cast<std::int32_t>(keyLen));
  ASSERT_TRUE(aes.AESEncBlk(plain.data(), out.data(), key.data()));
  EXPECT_EQ(out, cipher);
  ASSERT_TRUE(aes.AESDecBlk(cipher.data(), out.data(), key.data()));
  EXPECT_EQ(out, plain);
}

// Names the instances by the vector's name, so a failure reads as
// Standard/BlockVectorTest....../aes192.
INSTANTIATE_TEST_SUITE_P(Standard, BlockVectorTest, ::testing::ValuesIn(BLOCK_VECTORS),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The CBC examples of the block-cipher-modes recommendation (encryption and the matching
// decryption for each key size): four blocks under one IV.
struct CbcVector {
  const char* name;
  const char* key;
  // Four ciphertext blocks, 64 bytes, for the shared plaintext and IV below.
  const char* cipher;
};

// One plaintext for all three key sizes: 128 hex digits, the 64 bytes passed as the length below.
const char* const CBC_PLAIN =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const CBC_IV = "000102030405060708090a0b0c0d0e0f";

const CbcVector CBC_VECTORS[] = {
    {"aes128", "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"aes192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"aes256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

class CbcVectorTest : public ::testing::TestWithParam<CbcVector> {};

TEST_P(CbcVectorTest, BuffersMatchTheRecommendationInPlaceAndOut) {
  const CbcVector& v = GetParam();
  const Bytes key = Hex(v.key), plain = Hex(CBC_PLAIN), cipher = Hex(v.cipher), iv = Hex(CBC_IV);
  TXAes aes;
  aes.SetKeyLen(static_cast<std::int32_t>(key.size()));
  // The buffer functions get a copy, so any write they make to the IV shows as a difference from
  // iv afterwards.
  Bytes ivCopy = iv;

  Bytes out(plain.size());
  ASSERT_TRUE(aes.AESEncBuf(plain.data(), 64, out.data(), key.data(), ivCopy.data()));
  EXPECT_EQ(out, cipher);
  ASSERT_TRUE(aes.AESDecBuf(cipher.data(), 64, out.data(), key.data(), ivCopy.data()));
  EXPECT_EQ(out, plain);
  EXPECT_EQ(ivCopy, iv) << "the caller's IV must not change";

  // In place, input and output are the same buffer; CBC decryption passes only if each ciphertext
  // block needed for the next block's XOR is kept before it is overwritten.
  Bytes inPlace = plain;
  ASSERT_TRUE(aes.AESEncBuf(inPlace.data(), 64, inPlace.data(), key.data(), iv.data()));
  EXPECT_EQ(inPlace, cipher);
  ASSERT_TRUE(aes.AESDecBuf(inPlace.data(), 64, inPlace.data(), key.data(), iv.data()));
  EXPECT_EQ(inPlace, plain);
}

INSTANTIATE_TEST_SUITE_P(Recommendation, CbcVectorTest, ::testing::ValuesIn(CBC_VECTORS),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// An encryption context must be refused by the decryption block function and the other way round,
// as must a context no key function has set up; every refusal returns 0 and leaves the 0xEE output
// alone.
TEST(AesContext, BlockFunctionsRefuseTheOtherDirectionAndARefusedKey) {
  const Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
  const Bytes in = Hex("00112233445566778899aabbccddeeff");
  aes_ctx enc, dec, bad, fresh;
  ASSERT_EQ(TXAes::aes_enc_key(key.data(), 16, &enc), 1);
  ASSERT_EQ(TXAes::aes_dec_key(key.data(), 16, &dec), 1);

  Bytes out(16, 0xEE);
  const Bytes untouched = out;
  EXPECT_EQ(TXAes::aes_dec_blk(in.data(), out.data(), &enc), 0);
  EXPECT_EQ(TXAes::aes_enc_blk(in.data(), out.data(), &dec), 0);
  EXPECT_EQ(TXAes::aes_enc_blk(in.data(), out.data(), &fresh), 0);
  EXPECT_EQ(TXAes::aes_dec_blk(in.data(), out.data(), &fresh), 0);
  EXPECT_EQ(out, untouched);

  // None of 0, 15, 20 or 33 is 16, 24 or 32: each refusal must leave rounds at 0, and the block
  // functions must then refuse that context.
  for (std::uint32_t len : {0u, 15u, 20u, 33u}) {
    EXPECT_EQ(TXAes::aes_enc_key(key.data(), len, &bad), 0) << len;
    EXPECT_EQ(bad.rounds, 0u);
    EXPECT_EQ(TXAes::aes_enc_blk(in.data(), out.data(), &bad), 0);
    EXPECT_EQ(TXAes::aes_dec_key(key.data(), len, &bad), 0) << len;
    EXPECT_EQ(bad.rounds, 0u);
    EXPECT_EQ(TXAes::aes_dec_blk(in.data(), out.data(), &bad), 0);
  }
  EXPECT_EQ(out, untouched);
}

// Lengths 0 and 20 are refused by both directions without writing; 32 bytes, two whole blocks,
// must match OpenSSL's CBC and decrypt back.
TEST(AesBuffers, LengthsThatAreNotWholeBlocksAreRefusedAndTwoBlocksRoundTrip) {
  TXAes aes;
  const Bytes key(16, 0x5A);
  const Bytes iv = Hex("0f0e0d0c0b0a09080706050403020100");
  const Bytes input = RandomBytes(32, 7);
  const Bytes sentinel(32, 0xEE);

  for (std::uint32_t len : {0u, 20u}) {
    Bytes out = sentinel;
    EXPECT_FALSE(aes.AESEncBuf(input.data(), len, out.data(), key.data(), iv.data())) << len;
    EXPECT_FALSE(aes.AESDecBuf(input.data(), len, out.data(), key.data(), iv.data())) << len;
    EXPECT_EQ(out, sentinel) << len;
  }

  Bytes cipher(32), back(32);
  ASSERT_TRUE(aes.AESEncBuf(input.data(), 32, cipher.data(), key.data(), iv.data()));
  // A non-null IV makes Ossl use CBC, so the chaining is checked against an independent
  // implementation.
  EXPECT_EQ(cipher, Ossl(true, key, input, iv.data()));
  ASSERT_TRUE(aes.AESDecBuf(cipher.data(), 32, back.data(), key.data(), iv.data()));
  EXPECT_EQ(back, input);
}

// The default length is 16; each refused length (20, then 0 and -16 after 32 was accepted) makes
// one message-box call, three in all, and keeps the length set before.
TEST(AesKeyLen, BadLengthShowsTheMessageAndKeepsTheLength) {
  RecordingView view;
  TXAes aes(view.MessageBox());
  EXPECT_EQ(aes.KeyLen(), 16);
  aes.SetKeyLen(20);
  EXPECT_EQ(aes.KeyLen(), 16);
  ASSERT_EQ(view.calls.size(), 1u);
  EXPECT_EQ(view.calls[0], "message box: Error: 密钥长度只能为16，24，32");
  aes.SetKeyLen(32);
  aes.SetKeyLen(0);
  aes.SetKeyLen(-16);
  EXPECT_EQ(aes.KeyLen(), 32);
  EXPECT_EQ(view.calls.size(), 3u);

  // Built without a message box, so a refused length leaves no call to record.
  TXAes silent;  // no message box: refused quietly, length kept
  silent.SetKeyLen(17);
  EXPECT_EQ(silent.KeyLen(), 16);
}

struct StrToHexCase {
  const char* text;
  std::uint32_t count;
  bool ok;
  // Hex text of the expected bytes; unused when ok is false.
  const char* bytes;  // expected output when ok
};

// The table shows short text filled with leading zeros ("abc" for 2 bytes gives 0a bc, "" gives 00
// 00), both letter cases accepted, text longer than 2*count refused, any non-hex character
// refused, and count 0 accepted only for empty text.
TEST(AesHex, StrToHexFillsOnTheLeftAndRejectsBadText) {
  const StrToHexCase cases[] = {
      {"abc", 2, true, "0abc"},  {"0ABC", 2, true, "0abc"}, {"", 2, true, "0000"},
      {"fF09", 2, true, "ff09"}, {"7", 1, true, "07"},      {"ABCDE", 2, false, ""},
      {"0G", 1, false, ""},      {"g", 2, false, ""},       {"12 4", 2, false, ""},
      {"1-", 1, false, ""},      {"", 0, true, ""},         {"1", 0, false, ""},
  };
  for (const auto& c : cases) {
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(
        TXAes::StrToHex(c.text, static_cast<std::uint32_t>(std::strlen(c.text)), out, c.count),
        c.ok)
        << c.text;
    // A refused text must leave the first count bytes at 0xEE, and the next line checks that
    // nothing past count is touched either.
    const Bytes expected = c.ok ? Hex(c.bytes) : Bytes(c.count, 0xEE);
    EXPECT_EQ(Bytes(out, out + c.count), expected) << c.text;
    EXPECT_EQ(Bytes(out + c.count, out + 4), Bytes(4 - c.count, 0xEE)) << c.text;
  }
}

// HexToStr writes 2*n upper-case digits and one terminator and returns the text pointer: for n = 2
// exactly five characters, so text[5] keeps its '#'; n = 0 writes only the terminator.
TEST(AesHex, HexToStrWritesUpperCaseDigitsAndATerminator) {
  const std::uint8_t bytes[] = {0x0A, 0xBC, 0x00, 0xFF, 0x5a};
  char text[12];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(TXAes::HexToStr(bytes, text, 2), text);
  EXPECT_EQ(std::string(text, 5), std::string("0ABC\0", 5));
  EXPECT_EQ(text[5], '#');
  TXAes::HexToStr(bytes, text, 5);
  EXPECT_STREQ(text, "0ABC00FF5A");
  TXAes::HexToStr(bytes, text, 0);
  EXPECT_STREQ(text, "");

  // Five bytes become ten digits, and StrToHex reads them back to the same bytes.
  std::uint8_t back[5];
  TXAes::HexToStr(bytes, text, 5);
  ASSERT_TRUE(TXAes::StrToHex(text, 10, back, 5));
  EXPECT_EQ(Bytes(back, back + 5), Bytes(bytes, bytes + 5));
}

}  // namespace
}  // namespace servoprog::test
