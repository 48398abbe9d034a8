// servoprog package encrypt IN OUT / servoprog package decrypt IN OUT: the encrypted
// container in both directions. IN must be a regular file; OUT is replaced all at once
// (FileReplacement), so a failure or an interrupt never leaves a half-written OUT behind
// and never destroys an existing one.
// servoprog package check PACKAGE: decrypts in memory and validates the whole package as
// the firmware update would before its first erase, then summarises it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "common/SafeFile.h"
#include "firmware/Package.h"
#include "firmware/XAes.h"

namespace servoprog::cli {
namespace {

int Fail(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  return EXIT_FAILED;
}

// An input that is missing, unreadable or not a regular file is a bad input file
// (exit 2), refused before anything is created.
FileDescriptor OpenInput(const std::string& name, std::uint64_t& size) {
  FileDescriptor input;
  if (FileResult opened = OpenRegularInput(name, input, size); !opened)
    throw UsageError(opened.error);
  return input;
}

// Starts replacing OUT. An output that could never be written (no name, a
// directory, FIFO, device or socket, a missing or unwritable folder, a link
// loop, a name too long) is bad usage; anything else is a failure.
int BeginOutput(FileReplacement& output, const std::string& name) {
  if (FileResult checked = CheckOutputPath(name); !checked) throw UsageError(checked.error);
  FileResult begun = output.Begin(name);
  if (begun) return EXIT_OK;
  if (begun.fault == ffNoName || begun.fault == ffNotRegular) throw UsageError(begun.error);
  return Fail(begun.error);
}

std::string ReadFailure(const std::string& in, const StreamFault& fault) {
  return "Cannot read file " + in + ": " +
         (fault.error != 0 ? std::string(std::strerror(fault.error))
                           : std::string("it changed size while being read"));
}

TXAes MakeAes(ConsoleView& view, std::uint8_t checkByte) {
  return TXAes([&view](const std::string& t, const std::string& m) { view.ShowMessageBox(t, m); },
               checkByte);
}

int Encrypt(const Context& ctx, const std::string& in, const std::string& out) {
  const auto key = PackageKey(ctx.KeyByte());
  const std::uint8_t checkByte = ctx.CheckByte();
  InstallInterruptCleanup();
  std::uint64_t size = 0;
  FileDescriptor input = OpenInput(in, size);
  if (size > INT32_MAX)
    throw UsageError("cannot encrypt " + in + ": larger than a container can hold (" +
                     std::to_string(INT32_MAX) + " bytes)");

  FileReplacement output;
  if (int status = BeginOutput(output, out)) return status;
  ConsoleView view;
  const TXAes aes = MakeAes(view, checkByte);
  StreamFault fault;
  if (!aes.AESEncFd(input.Get(), output.Descriptor(), key.data(), &fault))
    return Fail(fault.writing ? output.WriteFailed(fault.error).error : ReadFailure(in, fault));
  if (FileResult done = output.Commit(); !done) return Fail(done.error);
  std::printf("Encrypted %s into %s\n", in.c_str(), out.c_str());
  return EXIT_OK;
}

std::string DecryptFailure(std::int32_t result, const std::string& in) {
  switch (result) {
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
  InstallInterruptCleanup();
  std::uint64_t size = 0;
  FileDescriptor input = OpenInput(in, size);

  FileReplacement output;
  if (int status = BeginOutput(output, out)) return status;
  ConsoleView view;
  const TXAes aes = MakeAes(view, checkByte);
  StreamFault fault;
  const std::int32_t result = aes.AESDecFd(input.Get(), output.Descriptor(), key.data(), &fault);
  if (result == AES_DEC_OPEN_FAILED)
    return Fail(fault.writing ? output.WriteFailed(fault.error).error : ReadFailure(in, fault));
  if (result != AES_DEC_OK) return Fail(DecryptFailure(result, in));
  if (FileResult done = output.Commit(); !done) return Fail(done.error);
  std::printf("Decrypted %s into %s\n", in.c_str(), out.c_str());
  return EXIT_OK;
}

// A package that cannot be sent is a bad input file: exit 2, in the words
// `flash` uses for the same file.
int Check(const Context& ctx, const std::string& in) {
  const std::uint8_t keyByte = ctx.KeyByte();
  const std::uint8_t checkByte = ctx.CheckByte();
  ConsoleView view;
  const CheckedPackage checked = CheckPackageFile(
      in, keyByte, checkByte,
      [&view](const std::string& t, const std::string& m) { view.ShowMessageBox(t, m); });
  if (!checked.Refusal.empty()) throw UsageError(checked.Refusal);
  const FirmwarePackage& package = checked.Package;
  std::printf("model = %02X %02X\n", package.Model[0], package.Model[1]);
  std::printf("model_name = %s\n", PrintableLatin1(package.ModelName).c_str());
  std::printf("erase_lines = %zu\n", package.EraseLines);
  std::printf("data_lines = %zu\n", package.DataLines);
  std::printf("skipped_lines = %zu\n", package.SkippedLines);
  std::printf("data_bytes = %zu\n", package.DataBytes);
  if (package.EndAddress > package.LowAddress)
    std::printf("address_range = 0x%04X-0x%04X\n", package.LowAddress, package.EndAddress - 1);
  else
    std::printf("address_range = none\n");
  std::fflush(stdout);
  for (const PackageWarning& warning : package.Warnings)
    std::fprintf(stderr, "servoprog: warning: package %s, %s\n", in.c_str(),
                 warning.Text().c_str());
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
      auto checkFile = std::make_shared<std::string>();
      auto* check = package->add_subcommand(
          "check", "Decrypt a package in memory, validate it whole and summarise it");
      check->add_option("PACKAGE", *checkFile, "Firmware package (.sfw)")->required();
      return [&ctx, encrypt, decrypt, check, encryptFiles, decryptFiles, checkFile]() {
        if (encrypt->parsed()) return Encrypt(ctx, encryptFiles->in, encryptFiles->out);
        if (decrypt->parsed()) return Decrypt(ctx, decryptFiles->in, decryptFiles->out);
        if (check->parsed()) return Check(ctx, *checkFile);
        return EXIT_USAGE;
      };
    }};

}  // namespace
}  // namespace servoprog::cli
