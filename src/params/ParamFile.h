// Parameter files (".svo"): the raw 95-byte parameter block, no header, the
// servo kind not recorded. The file dialogs belong to the front ends; these
// operations take the path the user chose.
#pragma once

#include <filesystem>
#include <string>

#include "common/SafeFile.h"
#include "params/ParamPages.h"
#include "params/ServoKind.h"

namespace servoprog {

// Loads the file at `path` into `image` and decodes it into the page of `kind`
// (ShowParameters for skType3, ShowParametersType4 for skType4; nothing is
// decoded for skType2 and skNone). Only a regular file of exactly 95 bytes is
// accepted, checked without ever blocking on a FIFO or device; on any failure
// (missing, unreadable, not a regular file, other size) `image` and the
// controls are left exactly as they were.
FileResult OpenParamFile(const std::filesystem::path& path, ParamBlock& image, ParamPages& pages,
                         TServoKind kind);

// Merges the page of `kind` into a copy of `image` (CollectParameters /
// CollectParametersType4; skType2 and skNone save `image` as it is) and
// writes those 95 bytes to `path`, the name used exactly as given, through
// ReplaceFileContents: an existing file is never lost or truncated, a link is
// followed to its file, and an existing target that is not a regular file is
// refused (ffNotRegular). On success `image` holds the merged block; on
// failure `image`, the target and the folder are left as they were.
FileResult SaveParamFile(const std::filesystem::path& path, ParamBlock& image,
                         const ParamPages& pages, TServoKind kind);

}  // namespace servoprog
