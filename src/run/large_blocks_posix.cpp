#include "run/large_blocks.h"

#include <malloc.h>

namespace {

// glibc's own starting threshold: a block of at least this size gets a mapping of its own,
// which its free unmaps.
constexpr int kLargeBlockBytes = 128 * 1024;

}  // namespace

void ReturnLargeBlocksWhenFreed() {
#ifdef M_MMAP_THRESHOLD
  // By default glibc raises the threshold to the size of each mapped block it frees, up to
  // 32 MiB, and then keeps up to twice that of freed memory at the top of its heap: after one
  // page of 16 MiB, the next page's growing answer buffers would stay resident, some 30 MiB,
  // while the list is full and the next page is read. Setting the threshold fixes it (and the
  // trimming) where it starts.
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}
