// Helpers of the container tests: a scratch folder, whole-file reads and writes, and
// OpenSSL as the independent AES implementation that builds and opens containers.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace servoprog::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  // mkdtemp replaces the XXXXXX inside templ's own buffer, so templ names the created folder
  // afterwards; on failure the constructor throws and no folder is left to remove.
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "servoprog-test.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copies are deleted because two owners would both remove the same folder.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Gives the path of a name inside the folder as a string, as in dir / "c.sfw".
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The ASSERT macros end only this helper on failure, not the calling test; empty data skips fwrite
// and leaves an empty file.
inline void WriteFile(const std::string& name, const Bytes& data) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  }
  ASSERT_EQ(std::fclose(f), 0);
}

// A file that cannot be opened gives the same empty result as an empty file; reads go in 64 KiB
// chunks until fread returns 0.
inline Bytes ReadFile(const std::string& name) {
  Bytes data;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return data;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

// Seeded generator: the same seed always gives the same bytes, so failures repeat; each byte is
// the low 8 bits of one draw.
inline Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

// Takes the text two digits at a time; an odd last digit is ignored, so "abc" gives the single
// byte 0xab.
inline Bytes Hex(const std::string& text) {
  Bytes data;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    data.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return data;
}

// Any length other than 16 or 24 gets the 256-bit cipher.
inline const EVP_CIPHER* OsslCipher(std::size_t keyLen, bool cbc) {
  switch (keyLen) {
    case 16:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
      return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  }
}

// AES through OpenSSL without padding: ECB when `iv` is null, else CBC.
inline Bytes Ossl(bool encrypt, const Bytes& key, const Bytes& data, const std::uint8_t* iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // 32 spare bytes beyond the input for the update and final steps; the vector is trimmed to n + m
  // afterwards.
  Bytes out(data.size() + 32);
  int n = 0, m = 0;
  // Padding is off, so input that is not whole blocks makes the final step fail and the helper
  // throws instead of returning a short result.
  bool ok =
      EVP_CipherInit_ex(ctx, OsslCipher(key.size(), iv != nullptr), nullptr, key.data(), iv,
                        encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("OpenSSL refused the operation");
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// Length in bytes 0-3, least significant first, then 12 copies of checkByte: Header(40, b) is 28
// 00 00 00 followed by b twelve times.
inline Bytes Header(std::int32_t length, std::uint8_t checkByte) {
  Bytes h(16, checkByte);
  for (int i = 0; i < 4; ++i)
    h[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> (8 * i));
  return h;
}

// A container built by OpenSSL from a header plaintext and the data to put behind it.
inline Bytes OsslContainer(const Bytes& key, const Bytes& headerPlain, const Bytes& plain) {
  // The header is encrypted alone in ECB, the zero-filled data in CBC under an all-zero IV: 40
  // bytes pad to 48 and give a 64-byte container, empty data gives the 16-byte header only.
  static const std::uint8_t zeroIv[16] = {};
  Bytes padded = plain;
  padded.resize((plain.size() + 15) / 16 * 16, 0);
  Bytes out = Ossl(true, key, headerPlain, nullptr);
  if (!padded.empty()) {
    Bytes body = Ossl(true, key, padded, zeroIv);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

inline Bytes OsslContainer(const Bytes& key, std::uint8_t checkByte, const Bytes& plain) {
  return OsslContainer(key, Header(static_cast<std::int32_t>(plain.size()), checkByte), plain);
}

}  // namespace servoprog::test
