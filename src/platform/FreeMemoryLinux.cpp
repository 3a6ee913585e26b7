#include "platform/FreeMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumo::platform {

void return_free_memory() {
#if defined(__GLIBC__)
  // Whether anything was given back changes nothing for the caller.
  (void)::malloc_trim(0);
#endif
}

}  // namespace lumo::platform
