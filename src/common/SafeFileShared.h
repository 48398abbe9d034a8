// The parts of safe file replacement that are the same on every system: the
// messages a failure carries and the temporary file names. What reaches the
// system is in SafeFilePosix.cpp and SafeFileWindows.cpp.
#pragma once
#include <filesystem>
#include <random>
#include <string>

#include "common/SafeFile.h"

namespace servoprog::safefile {

// Temporary names tried before giving up, each new one after a clash.
inline constexpr int TEMP_ATTEMPTS = 100;

FileResult Failure(TFileFault fault, int code, std::string text);
// "<verb> file <path>: <the system's words for code>".
FileResult SystemFailure(TFileFault fault, const char* verb, const std::filesystem::path& path,
                         int code);
// Refuses `path`, which is `kind` ("a directory", "a FIFO", ...).
FileResult NotRegular(const char* verb, const std::filesystem::path& path, const char* kind);
FileResult FolderNotWritable(const std::filesystem::path& given,
                             const std::filesystem::path& folder, int code);
// The folder holding `path`'s last component.
std::filesystem::path FolderOf(const std::filesystem::path& path);
// A fresh temporary file name: ".sp-", eight hex digits, ".tmp". Short and
// of fixed length, so any output name the folder accepts also leaves room
// for the temporary file beside it.
std::string TempName(std::mt19937& random);

}  // namespace servoprog::safefile
