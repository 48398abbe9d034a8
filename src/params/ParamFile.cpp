/*
 * Loads and saves parameter files as the raw block. Opening checks the size before reading, and
 * touches `image` and the pages only once all 95 bytes are in. Saving merges the page into a copy
 * and commits that copy to `image` only after the file was replaced.
 */
#include "params/ParamFile.h"

#include <cerrno>
#include <cstring>

namespace servoprog {

namespace {

FileResult ReadFailure(TFileFault fault, const std::filesystem::path& path, int code,
                       const std::string& reason) {
  // Every read failure carries the same "Cannot open file" prefix; `code` is the errno, or 0 for
  // faults that have none.
  return FileResult{false, "Cannot open file " + path.string() + ": " + reason, fault, code};
}

}  // namespace

FileResult OpenParamFile(const std::filesystem::path& path, ParamBlock& image, ParamPages& pages,
                         TServoKind kind) {
  FileDescriptor file;
  std::uint64_t size = 0;
  if (FileResult opened = OpenRegularInput(path, file, size); !opened) return opened;
  // A file of any other size is not a parameter block (a firmware package, a
  // truncated copy); loading part of it would later reach the servo.
  if (size != PARAM_BLOCK_SIZE)
    return ReadFailure(ffRead, path, 0,
                       "it holds " + std::to_string(size) +
                           " bytes; a parameter file holds exactly " +
                           std::to_string(PARAM_BLOCK_SIZE));

  ParamBlock block{};
  const ssize_t got = ReadFull(file.Get(), block.data(), block.size());
  if (got < 0) return ReadFailure(ffRead, path, errno, std::strerror(errno));
  // A short count after the size check of 95 means the file shrank between the two.
  if (static_cast<std::size_t>(got) < block.size())
    return ReadFailure(ffRead, path, 0, "the file became shorter while being read");

  image = block;
  pages.Show(image, kind);
  return {};
}

FileResult SaveParamFile(const std::filesystem::path& path, ParamBlock& image,
                         const ParamPages& pages, TServoKind kind) {
  ParamBlock merged = image;
  pages.Collect(merged, kind);

  if (FileResult saved = ReplaceFileContents(path, merged.data(), merged.size()); !saved)
    return saved;
  image = merged;
  return {};
}

}  // namespace servoprog
