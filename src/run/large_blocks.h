#pragma once

/// Makes every large block of memory the run frees go back to the system at once, so that what
/// the process holds is what it uses. A run holds a city list of up to 256 MiB and a page of up
/// to 64 MiB at the same time; freed blocks that the allocator kept for later (answer buffers
/// outgrown while a page arrived, the ends of an earlier page's subsites) would come on top of
/// them. Call once, at the start, before any large block is taken.
void ReturnLargeBlocksWhenFreed();
