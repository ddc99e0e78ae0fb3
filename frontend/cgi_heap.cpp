/* A request that reads the whole wiki (a search, what links here) touches
 * several megabytes of fresh memory: the index's stamps, the page list, a
 * state for every page file.  The kernel hands memory out a 4 KB page at a
 * time, one fault each; on a virtual machine a fault costs about 12 µs, and
 * a search on a 10,000-page wiki took some 1,800 of them (over 20 ms, a
 * third of its time).  A 2 MB page costs one fault.  So the heap is grown
 * once, up front, by more than a request uses, advised to take huge pages,
 * and kept: every allocation, large ones and those of other threads
 * included, then comes from it. */
#include "cgi_heap.h"

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

/* What the heap grows by at once: more than a search on a large wiki uses
 * (about 9 MB), and only address space until touched. */
constexpr size_t k_heap_step = size_t{16} << 20;

/* The size of a huge page; the advice holds on whole ones. */
constexpr uintptr_t k_huge_page = uintptr_t{2} << 20;

} // namespace

void cgi_heap_init()
{
    /* One arena: a thread's own arena would be mapped apart from the heap.
     * Blocks up to the largest threshold the allocator takes come from the
     * heap rather than a mapping each, and a free never shrinks it. */
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    auto *const start = static_cast<char *>(sbrk(0));
    /* volatile: a block freed unused may otherwise never be asked for. */
    void *volatile grow = malloc(k_heap_step);
    free(grow);
    auto *const end = static_cast<char *>(sbrk(0));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + k_huge_page - 1) & ~(k_huge_page - 1);
    if (start == reinterpret_cast<char *>(-1) || end == reinterpret_cast<char *>(-1) ||
        from >= reinterpret_cast<uintptr_t>(end))
        return;
    madvise(reinterpret_cast<void *>(from), reinterpret_cast<uintptr_t>(end) - from, MADV_HUGEPAGE);
}
