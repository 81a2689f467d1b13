#include "run/large_blocks.h"

#include <malloc.h>

namespace {

// glibc's own starting threshold: a block of at least this size gets a mapping of its own,
// which its free unmaps.
constexpr int kLargeBlockBytes = 128 * 1024;

}  // namespace

void ReturnLargeBlocksWhenFreed() {
#ifdef M_MMAP_THRESHOLD
  // By default glibc raises this threshold to the size of each mapped block it frees (up to
  // 32 MiB); blocks under it then come from its heap, where up to twice the threshold of freed
  // memory stays resident. After large pages, the growing answer buffers of the next page stayed
  // there, some 30 MiB on top of a full list and a 64 MiB page. Setting the threshold keeps it
  // (and the trimming of the heap) where glibc starts.
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}
