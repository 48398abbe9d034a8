#include "common/SafeFile.h"
#include "common/SafeFilePosix.h"

#include "common/SafeFileShared.h"
#include "common/Signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace servoprog {

namespace fs = std::filesystem;

namespace {

using namespace safefile;

constexpr int MAX_LINK_HOPS = 40;  // as the system's own limit on nested links

// "a FIFO", "a directory", ... for the messages that refuse it.
const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

FileResult NotRegular(const char* verb, const fs::path& path, mode_t mode) {
  return safefile::NotRegular(verb, path, KindOfFile(mode));
}

// Follows symbolic links at the end of `path` to the file they finally name,
// which need not exist, taking only the links the system would follow for this
// user: reading a link and going where it points would otherwise walk through
// links an ordinary open refuses. Failures name `given`.
FileResult ResolveLinks(const fs::path& given, fs::path& path) {
  const uid_t self = ::geteuid();
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return {};
      return SystemFailure(ffCreate, "Cannot create", given, errno);
    }
    if (!S_ISLNK(info.st_mode)) return {};
    const fs::path folder = FolderOf(path);
    struct stat shared {};
    if (::stat(folder.c_str(), &shared) != 0)
      return SystemFailure(ffCreate, "Cannot create", given, errno);
    if (!MayFollowLink(shared.st_mode, shared.st_uid, info.st_uid, self))
      return Failure(ffLink, EACCES,
                     "Cannot write file " + given.string() + ": " + path.string() +
                         " is a link another user made in " + folder.string() +
                         ", a shared folder anyone may write to; such links are not followed");
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
      if (length < 0) return SystemFailure(ffCreate, "Cannot create", given, errno);
      if (static_cast<std::size_t>(length) < link.size()) {
        link.resize(static_cast<std::size_t>(length));
        break;
      }
      link.resize(link.size() * 2);
    }
    const fs::path next(link);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return SystemFailure(ffCreate, "Cannot create", given, ELOOP);
}

// Where an output goes: the file to replace (links resolved), its folder held
// open, and what is there now.
struct Located {
  fs::path target;
  FileDescriptor folder;
  struct stat info {};
  bool replacing = false;  // the target exists
};

FileResult Locate(const fs::path& path, Located& where) {
  if (path.empty()) return Failure(ffNoName, 0, "No output file name given");
  fs::path target = path;
  if (FileResult resolved = ResolveLinks(path, target); !resolved) return resolved;
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return SystemFailure(ffCreate, "Cannot create", path, EISDIR);

  struct stat info {};
  bool replacing = false;
  if (::lstat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return NotRegular("Cannot write", path, info.st_mode);
    replacing = true;
  } else if (errno != ENOENT) {
    return SystemFailure(ffCreate, "Cannot create", path, errno);
  }

  // The folder is held open so the temporary file, the rename and the flush
  // all happen in the same folder, whatever its path does meanwhile.
  FileDescriptor folder(::open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return SystemFailure(ffCreate, "Cannot create", path, errno);
  // Not every file system refuses a name too long for it when it is looked
  // up; the short temporary name would then be created and only the rename
  // fail, after all the work.
  const long longest = ::fpathconf(folder.Get(), _PC_NAME_MAX);
  if (longest > 0 && name.native().size() > static_cast<std::size_t>(longest))
    return SystemFailure(ffCreate, "Cannot create", path, ENAMETOOLONG);

  where.target = std::move(target);
  where.folder = std::move(folder);
  where.info = info;
  where.replacing = replacing;
  return {};
}

}  // namespace

int FileDescriptor::Reset() {
  if (fd_ < 0) return 0;
  return ::close(std::exchange(fd_, -1));
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

ssize_t ReadFull(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

FileResult OpenRegularInput(const fs::path& path, FileDescriptor& input, std::uint64_t& size) {
  if (path.empty()) return Failure(ffNoName, 0, "No input file name given");
  // Examined before it is opened: opening a device can have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return SystemFailure(ffOpen, "Cannot open", path, errno);
  if (!S_ISREG(info.st_mode)) return NotRegular("Cannot open", path, info.st_mode);

  // Non-blocking, in case a FIFO took the name in the meantime.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.Valid()) return SystemFailure(ffOpen, "Cannot open", path, errno);
  if (::fstat(file.Get(), &info) != 0) return SystemFailure(ffOpen, "Cannot open", path, errno);
  if (!S_ISREG(info.st_mode)) return NotRegular("Cannot open", path, info.st_mode);
  const int flags = ::fcntl(file.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return SystemFailure(ffOpen, "Cannot open", path, errno);

  // Files the system generates (under /proc) say they are empty yet hold
  // bytes; whoever trusts the size would read nothing or a cut-off copy.
  char beyond = 0;
  const ssize_t extra = ::pread(file.Get(), &beyond, 1, info.st_size);
  if (extra < 0) return SystemFailure(ffRead, "Cannot read", path, errno);
  if (extra > 0)
    return Failure(ffNotRegular, 0,
                   "Cannot open file " + path.string() +
                       ": it holds more bytes than its size says, not a regular file");

  input = std::move(file);
  size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

bool MayFollowLink(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t follower) {
  const bool shared = (folderMode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || linkOwner == follower || linkOwner == folderOwner;
}

FileResult CheckOutputPath(const fs::path& path) {
  Located where;
  if (FileResult found = Locate(path, where); !found) return found;
  const fs::path folder = FolderOf(where.target);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS)
      return FolderNotWritable(path, folder, error);
    return SystemFailure(ffCreate, "Cannot create", path, error);
  }
  return {};
}

FileResult FileReplacement::Begin(const fs::path& path) {
  Abandon();
  given_ = path;
  Located where;
  if (FileResult found = Locate(path, where); !found) return found;
  const bool replacing = where.replacing;
  const struct stat& info = where.info;

  // A replacement stays private until it has the old file's permissions; a
  // new file is created as an ordinary create would (0666 less the umask).
  const mode_t createMode = replacing ? 0600 : 0666;
  std::random_device seed;
  std::mt19937 random(seed());
  int error = EEXIST;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS && error == EEXIST; ++attempt) {
    const std::string tempName = hooks_.tempName ? hooks_.tempName(attempt) : TempName(random);
    InterruptsHeld held;
    FileDescriptor file(::openat(where.folder.Get(), tempName.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode));
    if (!file.Valid()) {
      error = errno;
      continue;
    }
    const int slot = RegisterTempFile(where.folder.Get(), tempName.c_str());
    if (slot < 0) {
      ::unlinkat(where.folder.Get(), tempName.c_str(), 0);
      return Failure(ffCreate, EMFILE,
                     "Cannot create file " + path.string() + ": too many files being written");
    }
    target_ = where.target;
    folder_ = std::move(where.folder);
    file_ = std::move(file);
    tempName_ = tempName;
    slot_ = slot;
    replacing_ = replacing;
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    return {};
  }
  if (error == EACCES || error == EPERM || error == EROFS)
    return FolderNotWritable(path, FolderOf(where.target), error);
  return SystemFailure(ffCreate, "Cannot create", path, error);
}

FileResult FileReplacement::Commit() {
  if (!file_.Valid()) return WriteFailed(EBADF);
  auto fail = [this](FileResult result) {
    Abandon();
    return result;
  };

  const int fd = file_.Get();
  if (replacing_) {
    // Root replacing someone's file gives it back to them; anyone else keeps
    // it, which the system decides.
    struct stat own {};
    if (::fstat(fd, &own) != 0) return fail(WriteFailed(errno));
    if (own.st_uid != owner_ || own.st_gid != group_) {
      [[maybe_unused]] const int ignored = ::fchown(fd, owner_, group_);
      if (::fstat(fd, &own) != 0) return fail(WriteFailed(errno));
    }
    // Set-user and set-group bits only ever go to the owner they belonged to.
    const mode_t keep = own.st_uid == owner_ && own.st_gid == group_ ? 07777 : 0777;
    if (::fchmod(fd, mode_ & keep) != 0) return fail(WriteFailed(errno));
  }
  if (::fsync(fd) != 0) return fail(WriteFailed(errno));

  // Only the file written here may take the target's place: another program
  // that swapped the temporary name for something else gets nothing renamed.
  struct stat written {}, named {};
  if (::fstat(fd, &written) != 0) return fail(WriteFailed(errno));
  if (::fstatat(folder_.Get(), tempName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != written.st_dev || named.st_ino != written.st_ino)
    return fail(Failure(ffReplace, 0,
                        "Cannot replace file " + given_.string() +
                            ": its temporary file was replaced by another program"));
  if (hooks_.beforeRename) hooks_.beforeRename();

  {
    InterruptsHeld held;
    if (::renameat(folder_.Get(), tempName_.c_str(), folder_.Get(),
                   target_.filename().c_str()) != 0) {
      const int error = errno;
      return fail(SystemFailure(ffReplace, "Cannot replace", given_, error));
    }
    UnregisterTempFile(std::exchange(slot_, -1));
    tempName_.clear();
  }

  // The name can still be swapped between that check and the rename, so the
  // rename's result is checked too. The file stays open until then, so its
  // number cannot pass to another file meanwhile. What the rename put in
  // place cannot be taken back: the old file is gone either way, and the
  // name may by now hold another writer's good file.
  const bool renamedOurs =
      ::fstatat(folder_.Get(), target_.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == written.st_dev && named.st_ino == written.st_ino;
  const int closed = file_.Reset();
  if (!renamedOurs) {
    folder_.Reset();
    return Failure(ffReplace, 0,
                   "Cannot replace file " + given_.string() +
                       ": another program swapped its temporary file just before the rename, "
                       "so the file may not hold what was written");
  }
  if (closed != 0) {
    const int error = errno;
    folder_.Reset();
    return WriteFailed(error);
  }

  // Makes the rename itself durable; the data is safe either way by now.
  FileDescriptor sync(::openat(folder_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sync.Valid()) ::fsync(sync.Get());
  folder_.Reset();
  return {};
}

void FileReplacement::Abandon() {
  file_.Reset();
  if (!tempName_.empty()) {
    InterruptsHeld held;
    ::unlinkat(folder_.Get(), tempName_.c_str(), 0);
    UnregisterTempFile(std::exchange(slot_, -1));
    tempName_.clear();
  }
  folder_.Reset();
}

}  // namespace servoprog
