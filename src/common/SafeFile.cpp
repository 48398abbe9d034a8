// Safe file replacement: what is the same on every system. Opening,
// creating, flushing and renaming files are in SafeFilePosix.cpp and
// SafeFileWindows.cpp.
#include "common/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/SafeFileShared.h"

namespace servoprog {

namespace fs = std::filesystem;

namespace safefile {

namespace {

constexpr char TEMP_PREFIX[] = ".sp-";
constexpr char TEMP_SUFFIX[] = ".tmp";
// ".sp-", eight hex digits and ".tmp" make 16 characters, 17 with the zero.
constexpr std::size_t TEMP_NAME_SIZE = 32;  // with its terminating zero

}  // namespace

// `code` is 0 when the reason is not a system error number.
FileResult Failure(TFileFault fault, int code, std::string text) {
  return FileResult{false, std::move(text), fault, code};
}

FileResult SystemFailure(TFileFault fault, const char* verb, const fs::path& path, int code) {
  return Failure(fault, code,
                 std::string(verb) + " file " + path.string() + ": " + std::strerror(code));
}

FileResult NotRegular(const char* verb, const fs::path& path, const char* kind) {
  return Failure(
      ffNotRegular, 0,
      std::string(verb) + " file " + path.string() + ": it is " + kind + ", not a regular file");
}

// A bare name such as "out.bin" has an empty parent path, so "." stands for the current folder.
fs::path FolderOf(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

FileResult FolderNotWritable(const fs::path& given, const fs::path& folder, int code) {
  return Failure(ffCreate, code,
                 "Cannot create file " + given.string() + ": the folder " + folder.string() +
                     " must be writable to write a file in it (" + std::strerror(code) + ")");
}

// %08x pads the generator's 32-bit draw to eight digits: 0x1a2b gives ".sp-00001a2b.tmp".
std::string TempName(std::mt19937& random) {
  char name[TEMP_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s%08x%s", TEMP_PREFIX, static_cast<unsigned>(random()),
                TEMP_SUFFIX);
  return name;
}

}  // namespace safefile

// Reset closes the descriptor held now before taking the other's; the self check keeps
// self-assignment from closing it.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

// Leaves -1 behind, so the destructor's Reset closes nothing.
int FileDescriptor::Release() {
  return std::exchange(fd_, -1);
}

FileResult FileReplacement::Write(const void* data, std::size_t size) const {
  // Writing before Begin or after Commit or Abandon is reported as EBADF, in the words any write
  // failure uses.
  if (!file_.Valid()) return WriteFailed(EBADF);
  if (!WriteAll(file_.Get(), data, size)) return WriteFailed(errno);
  return {};
}

FileResult FileReplacement::WriteFailed(int error) const {
  return safefile::SystemFailure(ffWrite, "Cannot write", given_, error);
}

// On any early return the destructor of `output` abandons the temporary file, so the target is
// left untouched.
FileResult ReplaceFileContents(const fs::path& path, const void* data, std::size_t size) {
  FileReplacement output;
  if (FileResult begun = output.Begin(path); !begun) return begun;
  if (FileResult written = output.Write(data, size); !written) return written;
  return output.Commit();
}

}  // namespace servoprog
