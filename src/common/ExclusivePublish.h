// Putting a finished file in place under a name nobody else holds: the
// publish never replaces a file that is already there, so two programs that
// pick the same name cannot overwrite each other; the loser is told and
// picks another.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace servoprog {

// Gives the file `from` the name `to` (both in one folder), only when `to`
// does not exist yet. Returns 0 on success, EEXIST
// when `to` is taken (`from` is untouched then), or another system error
// number. A file system that cannot rename without replacing is served by
// a hard link and the removal of the old name.
int PublishExclusive(const std::filesystem::path& from, const std::filesystem::path& to);

// The fallback alone (hard link, then removal of `from`), for the systems
// and file systems without a non-replacing rename; same results.
int PublishExclusiveByLink(const std::filesystem::path& from, const std::filesystem::path& to);

// A finished file in a folder under a temporary name of its own, its content
// flushed to disk, waiting to be published under the name it is meant for.
// Removed when it goes unpublished.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes the `size` bytes at `data` to a new file in `folder`. Returns 0, or
  // the system's error number (nothing is left behind then).
  int Create(const std::filesystem::path& folder, const void* data, std::size_t size);
  // PublishExclusive to `name` in the folder: 0, EEXIST (the file stays,
  // ready for another name) or another error number.
  int Publish(const std::string& name);
  // The temporary file, for messages.
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path folder_, path_;
};

// Flushes the folder's names to disk: the names published in it survive a
// crash.
void FlushFolder(const std::filesystem::path& folder);

}  // namespace servoprog
