#include "common/ExclusivePublish.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace servoprog {

void FlushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

int PublishExclusiveByLink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // Both names now hold the file; dropping the old one cannot fail for a
  // reason the link did not already meet, and the new name is in place.
  (void)::unlink(from.c_str());
  return 0;
}

int PublishExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(SYS_renameat2)
  constexpr unsigned NO_REPLACE = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), NO_REPLACE) == 0)
    return 0;
  const int error = errno;
  // Not offered by this kernel or this file system: the link does the same.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
#endif
  return PublishExclusiveByLink(from, to);
}

StagedFile::~StagedFile() {
  if (!path_.empty()) (void)::unlink(path_.c_str());
}

int StagedFile::Create(const std::filesystem::path& folder, const void* data, std::size_t size) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".sp-%ld-%u-%08x.tmp", static_cast<long>(::getpid()),
                  ++counter, static_cast<unsigned>(random()));
    const std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    int error = 0;
    while (done < size && error == 0) {
      const ssize_t wrote = ::write(fd, bytes + done, size - done);
      if (wrote > 0)
        done += static_cast<std::size_t>(wrote);
      else if (wrote < 0 && errno != EINTR)
        error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      (void)::unlink(path.c_str());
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
