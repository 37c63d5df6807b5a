#pragma once
// Gives the heap's free pages back to the system. After a large read whose
// pieces were freed on the workers: their arenas would keep the pages.
// Call it off the event loop; it holds the allocator's locks while it runs.

namespace korvanta::platform {

void trimHeap();

}  // namespace korvanta::platform
