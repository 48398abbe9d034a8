// Files that are not regular files, made in a scratch folder for the tests
// that must refuse them, and a way to tell afterwards that each is unchanged.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace servoprog::test {

// The kinds MakeSpecialFile makes.
inline const char* const SPECIAL_KINDS[] = {"fifo", "directory", "socket", "device"};

// What is at `path`, links not followed: "regular", "link", one of
// SPECIAL_KINDS, or "missing".
inline std::string FileKind(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  if (S_ISREG(info.st_mode)) return "regular";
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (S_ISDIR(info.st_mode)) return "directory";
  if (S_ISSOCK(info.st_mode)) return "socket";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "device";
  return "other";
}

// Makes `path` a file of `kind`. The device is a twin of /dev/null, so a
// write that wrongly reached it would do no harm. False when the system does
// not allow it here (a device node needs privileges).
inline bool MakeSpecialFile(const std::filesystem::path& path, const std::string& kind) {
  if (kind == "fifo") return ::mkfifo(path.c_str(), 0644) == 0;
  if (kind == "directory") return ::mkdir(path.c_str(), 0755) == 0;
  if (kind == "device") return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (kind == "socket") {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);  // the socket file stays behind
    return bound;
  }
  return false;
}

}  // namespace servoprog::test
