// Staged files: naming and publishing, the same on every system. Writing the
// file and the publish itself are in ExclusivePublishPosix.cpp and
// ExclusivePublishWindows.cpp.
#include "common/ExclusivePublish.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "common/ExclusivePublishShared.h"

namespace servoprog {

int StagedFile::Create(const std::filesystem::path& folder, const void* data, std::size_t size) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".sp-%lu-%u-%08x.tmp", publish::ProcessNumber(), ++counter,
                  static_cast<unsigned>(random()));
    const std::filesystem::path path = folder / name;
    bool taken = false;
    if (const int error = publish::WriteNewFile(path, data, size, taken); error != 0) {
      if (taken) continue;
      return error;
    }
    folder_ = folder;
    path_ = path;
    return 0;
  }
  return EEXIST;
}

int StagedFile::Publish(const std::string& name) {
  const int error = PublishExclusive(path_, folder_ / name);
  if (error == 0) path_.clear();
  return error;
}

}  // namespace servoprog
