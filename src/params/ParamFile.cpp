#include "params/ParamFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace servoprog {

namespace {

FileResult Failure(std::string text) {
  return FileResult{false, std::move(text)};
}

std::string Reason(int error) {
  return std::strerror(error);
}

std::string OpenError(const std::filesystem::path& path, const std::string& reason) {
  return "Cannot open file " + path.string() + ": " + reason;
}

std::string CreateError(const std::filesystem::path& path, const std::string& reason) {
  return "Cannot create file " + path.string() + ": " + reason;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    int result = ::close(fd);
    fd = -1;
    return result;
  }
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Mode for a newly created file: what an ordinary create would give.
mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

FileResult OpenParamFile(const std::filesystem::path& path, ParamBlock& image, ParamPages& pages,
                         TServoKind kind) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Failure(OpenError(path, Reason(errno)));

  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return Failure(OpenError(path, Reason(errno)));
  if (!S_ISREG(info.st_mode)) return Failure(OpenError(path, "not a regular file"));
  // A file of any other size is not a parameter block (a firmware package, a
  // truncated copy); loading part of it would later reach the servo.
  if (info.st_size != static_cast<off_t>(PARAM_BLOCK_SIZE))
    return Failure("Cannot open file " + path.string() + ": it holds " +
                   std::to_string(info.st_size) + " bytes; a parameter file holds exactly " +
                   std::to_string(PARAM_BLOCK_SIZE));

  ParamBlock block{};
  std::size_t done = 0;
  while (done < block.size()) {
    ssize_t got = ::read(file.fd, block.data() + done, block.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failure(OpenError(path, Reason(errno)));
    }
    if (got == 0) return Failure(OpenError(path, "the file became shorter while being read"));
    done += static_cast<std::size_t>(got);
  }

  image = block;
  if (kind == skType3)
    pages.ShowParameters(image);
  else if (kind == skType4)
    pages.ShowParametersType4(image);
  return {};
}

FileResult SaveParamFile(const std::filesystem::path& path, ParamBlock& image,
                         const ParamPages& pages, TServoKind kind) {
  ParamBlock merged = image;
  if (kind == skType3)
    pages.CollectParameters(merged);
  else if (kind == skType4)
    pages.CollectParametersType4(merged);

  // Write through a symbolic link to the file it names, as a plain create would.
  std::filesystem::path target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }

  mode_t mode = NewFileMode();
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return Failure(CreateError(path, Reason(EISDIR)));
    mode = existing.st_mode & 07777;
  }

  std::filesystem::path folder = target.parent_path();
  std::string pattern = (folder.empty() ? std::string() : folder.string() + "/") + "." +
                        target.filename().string() + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');

  Descriptor file{::mkstemp(temp.data())};
  if (file.fd < 0) return Failure(CreateError(path, Reason(errno)));

  auto abandon = [&](int error) {
    if (file.fd >= 0) file.Release();
    ::unlink(temp.data());
    return Failure(CreateError(path, Reason(error)));
  };

  if (::fchmod(file.fd, mode) != 0) return abandon(errno);
  if (!WriteAll(file.fd, merged.data(), merged.size())) return abandon(errno);
  if (::fsync(file.fd) != 0) return abandon(errno);
  if (file.Release() != 0) return abandon(errno);
  if (::rename(temp.data(), target.c_str()) != 0) return abandon(errno);

  // Make the rename itself durable; a failure here no longer endangers data.
  Descriptor dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);

  image = merged;
  return {};
}

}  // namespace servoprog
