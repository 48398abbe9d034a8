// Writes the generated seeds of the container target into the folder given:
// containers made by the encryptor itself (so they stay valid when the key
// or the check byte change), as they are and behind the prefix that picks
// another key. Laid out as ContainerFuzz.cpp reads its input.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/XAes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes Text(std::size_t length) {
  Bytes text(length);
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return text;
}

// The container of `plain`, made through the file encryptor.
Bytes Container(const fs::path& folder, const servoprog::TXAes& aes, const std::uint8_t* key,
                const Bytes& plain) {
  const fs::path in = folder / "plain.tmp";
  const fs::path out = folder / "container.tmp";
  Write(in, plain);
  if (!aes.AESEncFile(in.string(), out.string(), key))
    throw std::runtime_error("AESEncFile failed");
  Bytes container = Read(out);
  fs::remove(in);
  fs::remove(out);
  return container;
}

Bytes Join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace servoprog;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    const fs::path folder = argv[1];
    fs::create_directories(folder);

    const TXAes standard;
    const auto key = PackageKey();
    for (std::size_t length : {0u, 1u, 16u, 33u, 200u})
      Write(folder / ("default-" + std::to_string(length)),
            Container(folder, standard, key.data(), Text(length)));

    // Prefix: key-length and form byte (form 0: a container as it is), key fill, check byte.
    TXAes other({}, 0x3c);
    const auto otherKey = PackageKey(0x11);
    Write(folder / "keyed-16",
          Join({0x00, 0x11, 0x3c}, Container(folder, other, otherKey.data(), Text(40))));
    other.SetKeyLen(32);
    const Bytes longKey(32, 0x11);
    Write(folder / "keyed-32",
          Join({0x03, 0x11, 0x3c}, Container(folder, other, longKey.data(), Text(70))));

    // Form 1: a header of length 40 made by the target, then three data blocks.
    Write(folder / "header-40", Join({0x04, 0x5a, 0xa5, 40, 0, 0, 0}, Text(48)));
    // Forms 2 and 3: plaintext length (2 bytes), blocks cut off, plaintext bytes.
    Write(folder / "round-trip-100", Join({0x08, 0x5a, 0xa5, 100, 0, 0}, Text(20)));
    // A long plaintext (65576 bytes) with a trailing block, key length 24, one block cut.
    Write(folder / "round-trip-long-cut", Join({0xfe, 0x22, 0x44, 0x50, 0x08, 1}, Text(9)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
