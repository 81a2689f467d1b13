#include "run/large_blocks.h"

// The Windows heap already gives every block larger than about half a MiB its own virtual
// memory, released when the block is freed.
void ReturnLargeBlocksWhenFreed() {}
