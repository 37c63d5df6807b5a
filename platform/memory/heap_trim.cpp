/*
 * Asks glibc to return free heap memory; elsewhere does nothing.
 */
#include "platform/memory/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvanta::platform {

void trimHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace korvanta::platform
