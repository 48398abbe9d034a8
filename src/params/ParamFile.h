// Parameter files (".svo"): the raw 95-byte parameter block, no header, the
// servo kind not recorded. The file dialogs belong to the front ends; these
// operations take the path the user chose.
#pragma once

#include <filesystem>
#include <string>

#include "params/ParamPages.h"
#include "params/ServoKind.h"

namespace servoprog {

// Outcome of a file operation; `error` is the text to show the user (file name
// and reason) when `ok` is false.
struct FileResult {
  bool ok = true;
  std::string error;
  explicit operator bool() const { return ok; }
};

// Loads the file at `path` into `image` and decodes it into the page of `kind`
// (ShowParameters for skType3, ShowParametersType4 for skType4; nothing is
// decoded for skType2 and skNone). Only a regular file of exactly 95 bytes is
// accepted; on any failure (missing, unreadable, other size) `image` and the
// controls are left exactly as they were.
FileResult OpenParamFile(const std::filesystem::path& path, ParamBlock& image, ParamPages& pages,
                         TServoKind kind);

// Merges the page of `kind` into a copy of `image` (CollectParameters /
// CollectParametersType4; skType2 and skNone save `image` as it is) and
// writes those 95 bytes to `path`, the name used exactly as given. The bytes
// go to a temporary file in the same folder, are flushed to disk and then
// renamed over the target, so an existing file is never lost or truncated.
// On success `image` holds the merged block; on failure `image`, the target
// and the folder are left as they were.
FileResult SaveParamFile(const std::filesystem::path& path, ParamBlock& image,
                         const ParamPages& pages, TServoKind kind);

}  // namespace servoprog
