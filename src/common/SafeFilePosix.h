// The part of safe file replacement that only POSIX systems have: which
// symbolic links may be followed.
#pragma once

#include <sys/types.h>

namespace servoprog {

// Whether a symbolic link may be followed, as the system decides it for an
// ordinary open where links in shared folders are protected: a link in a
// folder that is both sticky and writable by anyone (such as /tmp) is
// followed only by the user who owns the link, or when the link belongs to
// the folder's owner. Anywhere else every link is followed. Otherwise another
// user could plant a link there and have, say, root write through it.
bool MayFollowLink(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t follower);

}  // namespace servoprog
