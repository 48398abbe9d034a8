// Windows only: the POSIX error number that stands for a Windows error code,
// so the platform files report failures in the same numbers and words on
// every system.
#pragma once

namespace servoprog {

int ErrnoOfWindowsError(unsigned long code);

}  // namespace servoprog
