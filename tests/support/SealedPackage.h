// A firmware package for tests: the package text sealed in the container with
// the default key and check byte, as the update run and `flash` read it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "firmware/XAes.h"

namespace servoprog::test {

// Writes `text` sealed to `dir`/`name` and returns that path.
inline std::string SealPackage(const std::filesystem::path& dir, const std::string& text,
                               const std::string& name = "package.sfw") {
  const auto plain = dir / (name + ".txt");
  const auto sealed = dir / name;
  std::FILE* f = std::fopen(plain.string().c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const auto key = PackageKey();
  const bool done = TXAes().AESEncFile(plain.string(), sealed.string(), key.data());
  std::filesystem::remove(plain);
  return done ? sealed.string() : std::string();
}

}  // namespace servoprog::test
