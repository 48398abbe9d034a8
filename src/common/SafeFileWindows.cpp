// Safe file replacement on Windows. The new content goes to a temporary file
// created exclusively (CREATE_NEW, no sharing) beside the target, written
// through its handle and flushed with FlushFileBuffers; ReplaceFileW then
// puts it in the target's place, keeping the replaced file's attributes (a
// new output is moved in with MoveFileExW, write-through). Which file the
// name holds is checked before and after the rename. Symbolic links are
// followed as the system follows them; Windows has no shared sticky folders
// whose links need refusing. Paths go through the wide APIs.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <random>
#include <utility>

#include "common/SafeFile.h"
#include "common/SafeFileShared.h"
#include "common/Signals.h"
#include "common/WindowsErrors.h"

namespace servoprog {

namespace fs = std::filesystem;

int ErrnoOfWindowsError(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

namespace {

using namespace safefile;

constexpr std::size_t LONGEST_NAME = 255;  // NTFS, FAT32 and exFAT alike
// Attributes a replaced file keeps; the rest belong to how it is stored.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

int LastErrno() {
  return ErrnoOfWindowsError(GetLastError());
}

// A handle closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset() {
    if (Valid()) CloseHandle(Release());
  }

 private:
  HANDLE handle_;
};

// Opens `path` only to look at it (no access to its content, so no sharing
// conflicts), following links; directories too.
HANDLE OpenToExamine(const fs::path& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What kind of file the handle is open on: nullptr for a regular file, else
// the words for the messages that refuse it.
const char* KindOfHandle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      return "a pipe";
    case FILE_TYPE_CHAR:
      return "a character device";
    default:
      return "something else";
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a directory";
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return "a device";
  return nullptr;
}

struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The identity of the file `path` names now; false when there is none.
bool IdAt(const fs::path& path, FileId& id) {
  Handle file(OpenToExamine(path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)) return false;
  id = IdOf(info);
  return true;
}

// A path without the \\?\ prefix GetFinalPathNameByHandleW puts before it.
fs::path FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(),
                                                   static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length + 1);
  }
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

struct Located {
  fs::path target;
  bool replacing = false;
  DWORD attributes = 0;
};

FileResult Locate(const fs::path& path, Located& where) {
  if (path.empty()) return Failure(ffNoName, 0, "No output file name given");
  fs::path target = path;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // Opened to see what it is and, for a link, which file it names.
    Handle existing(OpenToExamine(path));
    if (!existing.Valid()) {
      const DWORD error = GetLastError();
      // A link whose file is missing names the file to create.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
          (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND))
        return SystemFailure(ffCreate, "Cannot create", path, ErrnoOfWindowsError(error));
      return SystemFailure(ffCreate, "Cannot create", path, ENOENT);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(existing.Get(), &info))
      return SystemFailure(ffCreate, "Cannot create", path, LastErrno());
    if (const char* kind = KindOfHandle(existing.Get(), info))
      return NotRegular("Cannot write", path, kind);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      target = FinalPath(existing.Get());
      if (target.empty()) return SystemFailure(ffCreate, "Cannot create", path, LastErrno());
    }
    where.replacing = true;
    where.attributes = info.dwFileAttributes;
  } else {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND)
      return SystemFailure(ffCreate, "Cannot create", path, ErrnoOfWindowsError(error));
  }
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return SystemFailure(ffCreate, "Cannot create", path, EISDIR);
  if (name.native().size() > LONGEST_NAME)
    return SystemFailure(ffCreate, "Cannot create", path, ENAMETOOLONG);
  const DWORD folder = GetFileAttributesW(FolderOf(target).c_str());
  if (folder == INVALID_FILE_ATTRIBUTES)
    return SystemFailure(ffCreate, "Cannot create", path, LastErrno());
  if ((folder & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return SystemFailure(ffCreate, "Cannot create", path, ENOTDIR);
  where.target = std::move(target);
  return {};
}

// A C runtime descriptor for `handle`, which it then owns; -1 (and the
// handle closed) when the runtime has no room.
int DescriptorOf(HANDLE handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

int FileDescriptor::Reset() {
  if (fd_ < 0) return 0;
  return _close(std::exchange(fd_, -1));
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    const int written = _write(fd, bytes, chunk);
    if (written < 0) return false;
    if (written == 0) {
      errno = ENOSPC;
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
    const std::size_t left = size - done;
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    const int got = _read(fd, bytes + done, chunk);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

FileResult OpenRegularInput(const fs::path& path, FileDescriptor& input, std::uint64_t& size) {
  if (path.empty()) return Failure(ffNoName, 0, "No input file name given");
  // Examined before it is opened for reading: opening a device can have
  // effects of its own.
  {
    Handle examined(OpenToExamine(path));
    if (!examined.Valid()) return SystemFailure(ffOpen, "Cannot open", path, LastErrno());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(examined.Get(), &info))
      return SystemFailure(ffOpen, "Cannot open", path, LastErrno());
    if (const char* kind = KindOfHandle(examined.Get(), info))
      return NotRegular("Cannot open", path, kind);
  }
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemFailure(ffOpen, "Cannot open", path, LastErrno());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    const int error = LastErrno();
    CloseHandle(handle);
    return SystemFailure(ffOpen, "Cannot open", path, error);
  }
  if (const char* kind = KindOfHandle(handle, info)) {
    CloseHandle(handle);
    return NotRegular("Cannot open", path, kind);
  }
  FileDescriptor file(DescriptorOf(handle, _O_RDONLY | _O_BINARY));
  if (!file.Valid()) return SystemFailure(ffOpen, "Cannot open", path, EMFILE);
  input = std::move(file);
  size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {};
}

FileResult CheckOutputPath(const fs::path& path) {
  Located where;
  if (FileResult found = Locate(path, where); !found) return found;
  const fs::path folder = FolderOf(where.target);
  // Only a read-only folder can be told without creating anything; a folder
  // whose access rules forbid it is found out by Begin.
  if ((GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_READONLY) != 0 &&
      _waccess(folder.c_str(), 2) != 0)
    return FolderNotWritable(path, folder, EACCES);
  return {};
}

FileResult FileReplacement::Begin(const fs::path& path) {
  Abandon();
  given_ = path;
  Located where;
  if (FileResult found = Locate(path, where); !found) return found;
  const fs::path folderPath = FolderOf(where.target);

  // The folder is held open (and so cannot be renamed or removed) while the
  // temporary file lives; the interrupt handling finds it through it.
  HANDLE folderHandle = CreateFileW(folderPath.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folderHandle == INVALID_HANDLE_VALUE)
    return SystemFailure(ffCreate, "Cannot create", path, LastErrno());
  FileDescriptor folder(DescriptorOf(folderHandle, _O_RDONLY));
  if (!folder.Valid()) return SystemFailure(ffCreate, "Cannot create", path, EMFILE);

  std::random_device seed;
  std::mt19937 random(seed());
  int error = EEXIST;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS && error == EEXIST; ++attempt) {
    const std::string tempName = hooks_.tempName ? hooks_.tempName(attempt) : TempName(random);
    InterruptsHeld held;
    // Nobody else may read or write it while it is written; removing it
    // stays possible, for the interrupt handling's thread.
    HANDLE handle = CreateFileW((folderPath / tempName).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = LastErrno();
      continue;
    }
    FileDescriptor file(DescriptorOf(handle, _O_WRONLY | _O_BINARY));
    if (!file.Valid()) {
      DeleteFileW((folderPath / tempName).c_str());
      return SystemFailure(ffCreate, "Cannot create", path, EMFILE);
    }
    const int slot = RegisterTempFile(folder.Get(), tempName.c_str());
    if (slot < 0) {
      file.Reset();
      DeleteFileW((folderPath / tempName).c_str());
      return Failure(ffCreate, EMFILE,
                     "Cannot create file " + path.string() + ": too many files being written");
    }
    target_ = where.target;
    folder_ = std::move(folder);
    file_ = std::move(file);
    tempName_ = tempName;
    slot_ = slot;
    replacing_ = where.replacing;
    mode_ = where.attributes;
    return {};
  }
  if (error == EACCES || error == EROFS) return FolderNotWritable(path, folderPath, error);
  return SystemFailure(ffCreate, "Cannot create", path, error);
}

FileResult FileReplacement::Commit() {
  if (!file_.Valid()) return WriteFailed(EBADF);
  auto fail = [this](FileResult result) {
    Abandon();
    return result;
  };
  const fs::path temp = FolderOf(target_) / tempName_;

  const HANDLE handle = HandleOf(file_.Get());
  BY_HANDLE_FILE_INFORMATION own{};
  if (!FlushFileBuffers(handle) || !GetFileInformationByHandle(handle, &own))
    return fail(WriteFailed(LastErrno()));
  const FileId written = IdOf(own);
  // Closed before the rename, which opens it again.
  if (file_.Reset() != 0) return fail(WriteFailed(errno));

  // Only the file written here may take the target's place.
  FileId named;
  if (!IdAt(temp, named) || !(named == written))
    return fail(Failure(ffReplace, 0,
                        "Cannot replace file " + given_.string() +
                            ": its temporary file was replaced by another program"));
  if (hooks_.beforeRename) hooks_.beforeRename();

  {
    InterruptsHeld held;
    bool renamed = false;
    DWORD error = ERROR_SUCCESS;
    if (replacing_) {
      // A read-only file is replaced as on POSIX systems, where only the
      // folder's permissions matter; it is read-only again afterwards.
      if ((mode_ & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(target_.c_str(), mode_ & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      renamed = ReplaceFileW(target_.c_str(), temp.c_str(), nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
      if (!renamed) error = GetLastError();
    }
    if (!renamed) {
      // A new output, or a file system without ReplaceFileW.
      renamed = MoveFileExW(temp.c_str(), target_.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      if (!renamed && error == ERROR_SUCCESS) error = GetLastError();
    }
    if (!renamed) {
      if (replacing_ && (mode_ & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(target_.c_str(), mode_);
      return fail(SystemFailure(ffReplace, "Cannot replace", given_, ErrnoOfWindowsError(error)));
    }
    UnregisterTempFile(std::exchange(slot_, -1));
    tempName_.clear();
  }

  // The name can be swapped between the check and the rename: the rename's
  // result is checked too. What it put in place cannot be taken back.
  FileId placed;
  if (!IdAt(target_, placed) || !(placed == written)) {
    folder_.Reset();
    return Failure(ffReplace, 0,
                   "Cannot replace file " + given_.string() +
                       ": another program swapped its temporary file just before the rename, "
                       "so the file may not hold what was written");
  }
  if (replacing_) {
    const DWORD now = GetFileAttributesW(target_.c_str());
    const DWORD wanted = (now & ~KEPT_ATTRIBUTES) | (mode_ & KEPT_ATTRIBUTES);
    if (now != INVALID_FILE_ATTRIBUTES && now != wanted) SetFileAttributesW(target_.c_str(), wanted);
  }
  folder_.Reset();
  return {};
}

void FileReplacement::Abandon() {
  file_.Reset();
  if (!tempName_.empty()) {
    InterruptsHeld held;
    DeleteFileW((FolderOf(target_) / tempName_).c_str());
    UnregisterTempFile(std::exchange(slot_, -1));
    tempName_.clear();
  }
  folder_.Reset();
}

}  // namespace servoprog
