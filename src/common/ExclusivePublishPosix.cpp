#include "common/ExclusivePublish.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "common/ExclusivePublishShared.h"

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

namespace publish {

unsigned long ProcessNumber() {
  return static_cast<unsigned long>(::getpid());
}

int WriteNewFile(const std::filesystem::path& path, const void* data, std::size_t size,
                 bool& taken) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    taken = errno == EEXIST;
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
  if (error != 0) (void)::unlink(path.c_str());
  return error;
}

}  // namespace publish

}  // namespace servoprog
