// servoprog package encrypt IN OUT / servoprog package decrypt IN OUT: the encrypted
// container in both directions. Both write a temporary file beside OUT and rename it
// over OUT only when complete, so a failure never leaves a half-written OUT behind and
// never destroys an existing one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "cli/Cli.h"
#include "firmware/XAes.h"

namespace servoprog::cli {
namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

// An input that cannot be read is a bad input file (exit 2), reported with the system's
// reason before anything is created.
void RequireReadableFile(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0)
    throw UsageError("cannot open " + name + ": " + Reason(errno));
  if (S_ISDIR(st.st_mode)) throw UsageError("cannot open " + name + ": " + Reason(EISDIR));
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) throw UsageError("cannot open " + name + ": " + Reason(errno));
  std::fclose(f);
}

// A file that exists only while its owner is in scope, unless it was renamed over the
// target by Publish.
class TempOutput {
 public:
  // Creates an empty file with a fresh name in the folder of `target`; on failure `error`
  // holds the system's reason and Path() is empty.
  explicit TempOutput(const std::string& target) : target_(target) {
    namespace fs = std::filesystem;
    const fs::path t(target);
    fs::path dir = t.parent_path();
    if (dir.empty()) dir = ".";
    std::random_device seed;
    std::mt19937_64 rng((std::uint64_t{seed()} << 32) ^ seed() ^ static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                    static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
      const std::string name = (dir / ("." + t.filename().string() + suffix)).string();
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        path_ = name;
        return;
      }
      if (errno != EEXIST) break;
    }
    error = errno;
  }
  ~TempOutput() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  const std::string& Path() const { return path_; }
  // Moves the finished file to the target's name; false with `error` set on failure.
  bool Publish() {
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
      error = errno;
      return false;
    }
    path_.clear();
    return true;
  }

  int error = 0;

 private:
  std::string target_;
  std::string path_;
};

int Fail(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  return EXIT_FAILED;
}

int Encrypt(const Context& ctx, const std::string& in, const std::string& out) {
  const auto key = PackageKey(ctx.KeyByte());
  const std::uint8_t checkByte = ctx.CheckByte();
  RequireReadableFile(in);
  struct stat st {};
  if (::stat(in.c_str(), &st) == 0 && st.st_size > INT32_MAX)
    throw UsageError("cannot encrypt " + in + ": larger than a container can hold (" +
                     std::to_string(INT32_MAX) + " bytes)");

  TempOutput temp(out);
  if (temp.Path().empty()) return Fail("cannot create " + out + ": " + Reason(temp.error));
  ConsoleView view;
  TXAes aes([&view](const std::string& t, const std::string& m) { view.ShowMessageBox(t, m); },
            checkByte);
  errno = 0;
  if (!aes.AESEncFile(in, temp.Path(), key.data())) {
    const int error = errno;
    return Fail("cannot encrypt " + in + " into " + out + ": " +
                (error != 0 ? Reason(error) : "the input could not be read in full"));
  }
  if (!temp.Publish()) return Fail("cannot create " + out + ": " + Reason(temp.error));
  std::printf("Encrypted %s into %s\n", in.c_str(), out.c_str());
  return EXIT_OK;
}

std::string DecryptFailure(std::int32_t result, const std::string& in, const std::string& out,
                           int error) {
  switch (result) {
    case AES_DEC_OPEN_FAILED:
      return "cannot open " + in + " or create " + out + ": " +
             (error != 0 ? Reason(error) : "unknown reason");
    case AES_DEC_BAD_HEADER:
      return "header check failed: wrong key or not a container: " + in;
    case AES_DEC_BAD_SIZE:
      return "size check failed: " + in +
             " is shorter than its header says or not a whole number of 16-byte blocks";
    case AES_DEC_TRUNCATED:
      return "container ends early: " + in + " lacks data blocks its header announces";
    default:
      return "unexpected result " + std::to_string(result) + " decrypting " + in;
  }
}

int Decrypt(const Context& ctx, const std::string& in, const std::string& out) {
  const auto key = PackageKey(ctx.KeyByte());
  const std::uint8_t checkByte = ctx.CheckByte();
  RequireReadableFile(in);

  TempOutput temp(out);
  if (temp.Path().empty()) return Fail("cannot create " + out + ": " + Reason(temp.error));
  ConsoleView view;
  TXAes aes([&view](const std::string& t, const std::string& m) { view.ShowMessageBox(t, m); },
            checkByte);
  errno = 0;
  const std::int32_t result = aes.AESDecFile(in, temp.Path(), key.data());
  if (result != AES_DEC_OK) return Fail(DecryptFailure(result, in, out, errno));
  if (!temp.Publish()) return Fail("cannot create " + out + ": " + Reason(temp.error));
  std::printf("Decrypted %s into %s\n", in.c_str(), out.c_str());
  return EXIT_OK;
}

CommandRegistrar reg{
    80, [](CLI::App& app, Context& ctx) -> Action {
      auto* package = app.add_subcommand("package", "The encrypted container of a package");
      package->require_subcommand(1);
      struct Files {
        std::string in, out;
      };
      auto encryptFiles = std::make_shared<Files>();
      auto decryptFiles = std::make_shared<Files>();
      auto* encrypt = package->add_subcommand("encrypt", "Write IN as an encrypted container OUT");
      encrypt->add_option("IN", encryptFiles->in, "Plain file")->required();
      encrypt->add_option("OUT", encryptFiles->out, "Container to write")->required();
      auto* decrypt = package->add_subcommand("decrypt", "Decrypt the container IN into OUT");
      decrypt->add_option("IN", decryptFiles->in, "Container")->required();
      decrypt->add_option("OUT", decryptFiles->out, "Plain file to write")->required();
      return [&ctx, encrypt, decrypt, encryptFiles, decryptFiles]() {
        if (encrypt->parsed()) return Encrypt(ctx, encryptFiles->in, encryptFiles->out);
        if (decrypt->parsed()) return Decrypt(ctx, decryptFiles->in, decryptFiles->out);
        return EXIT_USAGE;
      };
    }};

}  // namespace
}  // namespace servoprog::cli
