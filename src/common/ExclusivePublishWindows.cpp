// The history's exclusive publish on Windows: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING renames only when the new name is free, in one
// step; the fallback is a hard link and the removal of the old name.
#include <windows.h>

#include <cerrno>

#include "common/ExclusivePublish.h"
#include "common/ExclusivePublishShared.h"
#include "common/WindowsErrors.h"

namespace servoprog {

namespace {

int LastErrno() {
  return ErrnoOfWindowsError(GetLastError());
}

}  // namespace

void FlushFolder(const std::filesystem::path& folder) {
  // Flushing a folder's names needs write access to it, which ordinary users
  // may not have; the rename was written through already.
  const HANDLE handle =
      CreateFileW(folder.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(handle);
  CloseHandle(handle);
}

int PublishExclusiveByLink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return LastErrno();
  // Both names now hold the file; the new one is in place.
  DeleteFileW(from.c_str());
  return 0;
}

int PublishExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return EEXIST;
  // A file system that cannot rename this way may still link.
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
    return PublishExclusiveByLink(from, to);
  return ErrnoOfWindowsError(error);
}

StagedFile::~StagedFile() {
  if (!path_.empty()) DeleteFileW(path_.c_str());
}

namespace publish {

unsigned long ProcessNumber() {
  return static_cast<unsigned long>(GetCurrentProcessId());
}

int WriteNewFile(const std::filesystem::path& path, const void* data, std::size_t size,
                 bool& taken) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int error = LastErrno();
    taken = error == EEXIST;
    return error;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  int error = 0;
  while (done < size && error == 0) {
    const std::size_t left = size - done;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(file, bytes + done, chunk, &wrote, nullptr))
      error = LastErrno();
    else if (wrote == 0)
      error = ENOSPC;
    done += wrote;
  }
  if (error == 0 && !FlushFileBuffers(file)) error = LastErrno();
  if (!CloseHandle(file) && error == 0) error = LastErrno();
  if (error != 0) DeleteFileW(path.c_str());
  return error;
}

}  // namespace publish

}  // namespace servoprog
