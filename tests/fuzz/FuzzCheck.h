// What the fuzz targets share: a check that stops the run with a message
// (the fuzzer keeps the input that caused it), and a scratch folder for
// targets that go through files.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace servoprog::fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline std::string Detail() {
  return {};
}
inline std::string Detail(std::string text) {
  return text;
}

// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, text): aborts when false. The
// text is only built when the check fails.
#define FUZZ_CHECK(condition, ...)                                     \
  do {                                                                 \
    if (!(condition))                                                  \
      ::servoprog::fuzz::Fail(__FILE__, __LINE__, #condition,          \
                              ::servoprog::fuzz::Detail(__VA_ARGS__)); \
  } while (false)

inline std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += DIGITS[data[i] >> 4];
    text += DIGITS[data[i] & 15];
  }
  return text;
}

// A folder of this process's own, made on first use and removed when the
// process exits normally. It is made inside $SERVOPROG_FUZZ_TMP when that is
// set (scripts/fuzz.sh points it at a folder it removes afterwards, crashes
// included); otherwise in /dev/shm when the system has it, since the targets
// write and sync files on every input, or else in the temporary folder.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (const char* chosen = std::getenv("SERVOPROG_FUZZ_TMP"); chosen != nullptr && *chosen)
      base = chosen;
    else if (!std::filesystem::is_directory(base, ec))
      base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "servoprog-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string made;
    made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace servoprog::fuzz
