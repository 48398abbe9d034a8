#include "common/ExclusivePublish.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace servoprog {

namespace {

// The folder's entry must reach the disk, or a crash could lose the name.
void FlushFolder(const std::filesystem::path& name) {
  const std::filesystem::path folder = name.has_parent_path() ? name.parent_path() : ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

int PublishExclusiveByLink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // Both names now hold the file; dropping the old one cannot fail for a
  // reason the link did not already meet, and the new name is in place.
  (void)::unlink(from.c_str());
  FlushFolder(to);
  return 0;
}

int PublishExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(SYS_renameat2)
  constexpr unsigned NO_REPLACE = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), NO_REPLACE) == 0) {
    FlushFolder(to);
    return 0;
  }
  const int error = errno;
  // Not offered by this kernel or this file system: the link does the same.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
#endif
  return PublishExclusiveByLink(from, to);
}

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8);

InterruptsDeferred::InterruptsDeferred() {
  sigset_t held;
  sigemptyset(&held);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, number);
  pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(previous_));
}

InterruptsDeferred::~InterruptsDeferred() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_), nullptr);
}

}  // namespace servoprog
