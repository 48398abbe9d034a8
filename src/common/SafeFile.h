// Files the program reads and writes on the user's behalf. Inputs are opened
// only when they are regular files, so a FIFO or a device never blocks or feeds
// endless bytes. Outputs are replaced all at once: the new content goes to a
// temporary file created exclusively in the same folder, is written through
// that one descriptor, flushed, and renamed over the target; the folder is
// flushed last. A failure or an interrupt leaves the old file as it was and no
// temporary file behind.
#pragma once

#include <sys/types.h>  // ssize_t

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "common/Signals.h"

namespace servoprog {

// What went wrong in a file operation; ffNone on success.
enum TFileFault {
  ffNone,
  ffNoName,      // an empty file name was given
  ffNotRegular,  // the file exists but is a directory, FIFO, device, socket or the like
  ffOpen,        // an input could not be opened or examined
  ffRead,        // reading an input failed or it changed while being read
  ffCreate,      // the temporary file beside the output could not be created
  ffWrite,       // writing or flushing the new content failed (full disk, size limit, ...)
  ffReplace,     // the finished file could not be renamed over the output
  ffLink,        // a link the system would not follow for this user
};

// Outcome of a file operation. When `ok` is false, `error` is the text to show
// the user (the file name and the reason) and `code` the system's error number
// (0 when the reason is not a system error).
struct FileResult {
  bool ok = true;
  std::string error;
  TFileFault fault = ffNone;
  int code = 0;
  explicit operator bool() const { return ok; }
};

// A descriptor owned by one object and closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives up ownership; returns the descriptor (-1 when none).
  int Release();
  // Closes the descriptor (if any); returns close's result, 0 when there was none.
  int Reset();

 private:
  int fd_ = -1;
};

// Writes all `size` bytes to `fd`, retrying after interrupts and partial
// writes. True when all were written; false with errno set otherwise.
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads up to `size` bytes from `fd`, retrying after interrupts and partial
// reads; fewer only at the end of the file. -1 with errno set on a read error.
ssize_t ReadFull(int fd, void* data, std::size_t size);

// Opens the regular file `path` for reading, without ever blocking: anything
// else (directory, FIFO, device, socket), and a file that holds more bytes than
// its size says (the generated files under /proc), is refused with
// ffNotRegular. On success `input` holds the descriptor, positioned at the
// start, and `size` the file's size in bytes; on failure both are unchanged.
FileResult OpenRegularInput(const std::filesystem::path& path, FileDescriptor& input,
                            std::uint64_t& size);

// Checks, creating nothing, that `path` names an output FileReplacement could
// replace for this user: its links resolve (no loop, none the system would
// refuse to follow for this user), its folder exists and may be written to,
// its name is not too long, and an existing target is a regular file. The
// words are those Begin would fail with, so a command can refuse a bad output
// before it does any work.
FileResult CheckOutputPath(const std::filesystem::path& path);

// The new content of one output file, on its way to replacing it.
//
// Begin resolves a symbolic link to the file it names (a dangling link names
// the file to create), following links only as the system would for this user, refuses
// an existing target that is not a regular file, and creates a short-named
// temporary file (".sp-XXXXXXXX.tmp") beside the target. Write it through
// Descriptor() or Write, then Commit. The temporary file is removed by
// Abandon, by the destructor, or by an interrupt once InstallInterruptCleanup
// ran. The replaced file keeps its permission bits (and, where the system
// allows, its owner); a new file gets 0666 less the umask, as an ordinary
// create would.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement() { Abandon(); }
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Starts replacing `path`, the name used exactly as given. On failure
  // nothing was created and the target is untouched.
  FileResult Begin(const std::filesystem::path& path);
  // The temporary file's descriptor, open for writing; -1 before Begin and
  // after Commit or Abandon.
  int Descriptor() const { return file_.Get(); }
  // The file that Commit will replace: the name given, its links resolved.
  const std::filesystem::path& Target() const { return target_; }
  // Writes all `size` bytes at the descriptor's position. On failure the
  // result names the output and the reason; nothing else changes.
  FileResult Write(const void* data, std::size_t size) const;
  // The result to report when writing through Descriptor() failed with the
  // system error `error`, in the same words Write would use.
  FileResult WriteFailed(int error) const;
  // Flushes the content to disk, gives it the target's permissions, renames
  // it over the target and flushes the folder. On failure the temporary file
  // is removed and the target is untouched, with one exception: when another
  // program swapped the temporary name just before the rename, what it put
  // there took the target's place, and that is reported as a failure.
  FileResult Commit();
  // Removes the temporary file, if any; the target is untouched.
  void Abandon();

  // Moments at which another program could act, for tests to act at; unset in
  // normal use.
  struct Hooks {
    // The temporary name to try at each attempt (counted from 0), in place of
    // a random one.
    std::function<std::string(int attempt)> tempName;
    // Runs in Commit after the temporary file was checked, before the rename.
    std::function<void()> beforeRename;
  };
  void SetHooksForTesting(Hooks hooks) { hooks_ = std::move(hooks); }

 private:
  std::filesystem::path given_;   // the name as the user gave it, for messages
  std::filesystem::path target_;  // the file to replace
  FileDescriptor folder_;         // the target's folder
  FileDescriptor file_;           // the temporary file
  std::string tempName_;          // its name within the folder
  // What the result keeps of the replaced file: POSIX permission bits, owner
  // and group; on Windows its attributes in mode_.
  std::uint32_t mode_ = 0;  // 0 for a new file
  std::uint32_t owner_ = 0;
  std::uint32_t group_ = 0;
  bool replacing_ = false;  // the target exists
  int slot_ = -1;           // its entry in the interrupt registry
  Hooks hooks_;
};

// Replaces the file at `path` with the `size` bytes at `data`, as
// FileReplacement does. On failure the old file, if any, is left as it was.
FileResult ReplaceFileContents(const std::filesystem::path& path, const void* data,
                               std::size_t size);

}  // namespace servoprog
