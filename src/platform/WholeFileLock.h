// An exclusive lock over a whole open file, held against other processes for as long as that
// file stays open (closing it releases the lock, as does the end of the process, however it
// ends). It is how a process shows others that it is working on what the file stands for.
#pragma once

#include "base/Result.h"
#include "platform/FileAccess.h"

namespace lumo::platform {

// Waits until the lock is granted.
Result<void> lock_whole_file(const File& file, std::string_view what);
// Takes the lock only when nobody holds it: false when another open of the file holds it.
Result<bool> try_lock_whole_file(const File& file, std::string_view what);

}  // namespace lumo::platform
