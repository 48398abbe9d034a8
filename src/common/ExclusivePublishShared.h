// What each system provides for the staged files of ExclusivePublish.cpp.
#pragma once
#include <cstddef>
#include <filesystem>

namespace servoprog::publish {

// This process's number, which keeps the staged names of programs writing
// in one folder apart.
unsigned long ProcessNumber();
// Creates `path`, which must not exist yet, with the `size` bytes at `data`,
// flushed to disk. Returns 0, or the system's error number with nothing
// left behind; `taken` says the name was already there.
int WriteNewFile(const std::filesystem::path& path, const void* data, std::size_t size,
                 bool& taken);

}  // namespace servoprog::publish
