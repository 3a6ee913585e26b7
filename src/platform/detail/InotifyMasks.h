// What an inotify event mask means for a folder notice.
#pragma once

#include "platform/FolderWatcher.h"

#include <sys/inotify.h>

#include <cstdint>

namespace lumo::platform::detail {

// The events every watched folder asks for: enough to see each file made, written, renamed or
// removed, and the folder itself going away. Reads are not asked for.
inline constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                            IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                            IN_EXCL_UNLINK;

struct MaskMeaning {
  ChangeKind kind = ChangeKind::Other;
  bool rescan = false;  // the kernel's queue overflowed: notices were lost
  bool report = true;   // false for bookkeeping events that concern no file (a watch removed)
};

inline MaskMeaning mask_meaning(std::uint32_t mask) {
  if (mask & IN_Q_OVERFLOW) return {ChangeKind::Other, true, true};
  if (mask & IN_IGNORED) return {ChangeKind::Other, false, false};
  if (mask & (IN_CREATE | IN_MOVED_TO)) return {ChangeKind::Create};
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) return {ChangeKind::Remove};
  if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) return {ChangeKind::Modify};
  if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) return {ChangeKind::Access};
  return {ChangeKind::Other};
}

}  // namespace lumo::platform::detail
