// Putting a finished file in place under a name nobody else holds: the
// publish never replaces a file that is already there, so two programs that
// pick the same name cannot overwrite each other; the loser is told and
// picks another.
#pragma once

#include <filesystem>

namespace servoprog {

// Gives the file `from` the name `to` (both in one folder), only when `to`
// does not exist yet, then flushes the folder. Returns 0 on success, EEXIST
// when `to` is taken (`from` is untouched then), or another system error
// number. A file system that cannot rename without replacing is served by
// a hard link and the removal of the old name.
int PublishExclusive(const std::filesystem::path& from, const std::filesystem::path& to);

// The fallback alone (hard link, then removal of `from`), for the systems
// and file systems without a non-replacing rename; same results.
int PublishExclusiveByLink(const std::filesystem::path& from, const std::filesystem::path& to);

// While one lives, the interrupting signals (SIGINT, SIGTERM, SIGHUP) wait:
// a few steps that must not be cut apart (a file written, then published
// under its name) finish first, and the signal is handled right after.
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

 private:
  // The signal mask before, kept as the platform's own type in the source.
  alignas(8) unsigned char previous_[128] = {};
};

}  // namespace servoprog
