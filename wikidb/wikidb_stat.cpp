/* The states of many files at once.
 *
 * A search compares every page file with the index's record of it: ten
 * thousand stat calls on a large wiki.  Where a system call is dear (on a
 * virtual machine it can cost as much as the look-up it asks for), one
 * io_uring submission carries a batch of them instead; the kernel runs them
 * on its own worker threads.  Without io_uring (an old kernel, a sandbox
 * that forbids it) the files are looked at one by one. */
#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "wikidb_stat.h"
#include "wikidb_util.h"

namespace {

/* Requests in flight at once: enough to keep the kernel's workers busy,
 * few enough that the buffers they fill stay in the cache. */
constexpr unsigned k_ring_entries = 256;

/* What the caller learns of each file. */
constexpr unsigned k_statx_mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME |
                                  STATX_CTIME;

/* One mapping of the ring, unmapped when it goes. */
class mapping {
public:
    mapping() noexcept = default;
    mapping(const mapping &) = delete;
    mapping &operator=(const mapping &) = delete;
    ~mapping()
    {
        if (addr_ != MAP_FAILED) munmap(addr_, size_);
    }
    bool map(int fd, size_t size, off_t offset) noexcept
    {
        size_ = size;
        addr_ = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
        return addr_ != MAP_FAILED;
    }
    char *bytes() const noexcept { return static_cast<char *>(addr_); }

private:
    void *addr_ = MAP_FAILED;
    size_t size_ = 0;
};

/* An io_uring instance with its submission and completion rings mapped.
 * Declared fields in this order: the ring's descriptor is closed last. */
class uring {
public:
    /* False when the kernel offers no io_uring here. */
    bool open() noexcept
    {
        io_uring_params p;
        memset(&p, 0, sizeof p);
        fd_.reset(static_cast<int>(syscall(__NR_io_uring_setup, k_ring_entries, &p)));
        if (!fd_ || !(p.features & IORING_FEAT_SINGLE_MMAP)) return false;
        const size_t sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
        const size_t cq_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
        if (!rings_.map(fd_.get(), std::max(sq_size, cq_size), IORING_OFF_SQ_RING) ||
            !sqe_map_.map(fd_.get(), p.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES))
            return false;
        char *r = rings_.bytes();
        sq_tail_ = reinterpret_cast<unsigned *>(r + p.sq_off.tail);
        sq_mask_ = *reinterpret_cast<unsigned *>(r + p.sq_off.ring_mask);
        sq_array_ = reinterpret_cast<unsigned *>(r + p.sq_off.array);
        cq_head_ = reinterpret_cast<unsigned *>(r + p.cq_off.head);
        cq_tail_ = reinterpret_cast<unsigned *>(r + p.cq_off.tail);
        cq_mask_ = *reinterpret_cast<unsigned *>(r + p.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe *>(r + p.cq_off.cqes);
        sqes_ = reinterpret_cast<io_uring_sqe *>(sqe_map_.bytes());
        entries_ = p.sq_entries;
        return true;
    }
    unsigned entries() const noexcept { return entries_; }

    /* Queues a statx of path in dir into buf (not yet submitted). */
    void queue_statx(int dir, const char *path, struct statx *buf, uint64_t tag) noexcept
    {
        const unsigned tail = *sq_tail_ + queued_;
        io_uring_sqe *s = &sqes_[tail & sq_mask_];
        memset(s, 0, sizeof *s);
        s->opcode = IORING_OP_STATX;
        s->fd = dir;
        s->addr = reinterpret_cast<uint64_t>(path);
        s->len = k_statx_mask;
        s->statx_flags = AT_SYMLINK_NOFOLLOW;
        s->off = reinterpret_cast<uint64_t>(buf);
        s->user_data = tag;
        sq_array_[tail & sq_mask_] = tail & sq_mask_;
        queued_++;
    }

    /* Submits what was queued and waits for at least one completion.
     * False when the kernel refuses. */
    bool submit_and_wait() noexcept
    {
        __atomic_store_n(sq_tail_, *sq_tail_ + queued_, __ATOMIC_RELEASE);
        const unsigned n = queued_;
        queued_ = 0;
        for (;;) {
            const long rc = syscall(__NR_io_uring_enter, fd_.get(), n, 1, IORING_ENTER_GETEVENTS,
                                    nullptr, 0);
            if (rc >= 0) return true;
            if (errno != EINTR && errno != EAGAIN && errno != EBUSY) return false;
        }
    }

    /* Calls done(tag, result) for each completion there is. */
    template <typename F> void reap(F done) noexcept
    {
        unsigned head = *cq_head_;
        const unsigned tail = __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
        for (; head != tail; head++) {
            const io_uring_cqe &c = cqes_[head & cq_mask_];
            done(c.user_data, c.res);
        }
        __atomic_store_n(cq_head_, head, __ATOMIC_RELEASE);
    }

private:
    unique_fd fd_;
    mapping rings_, sqe_map_;
    unsigned *sq_tail_ = nullptr, *sq_array_ = nullptr, *cq_head_ = nullptr, *cq_tail_ = nullptr;
    unsigned sq_mask_ = 0, cq_mask_ = 0, entries_ = 0, queued_ = 0;
    io_uring_sqe *sqes_ = nullptr;
    io_uring_cqe *cqes_ = nullptr;
};

/* The file's state as stat_files reports it. */
file_state state_of(const struct statx &sx)
{
    file_state s;
    s.exists = true;
    s.regular = S_ISREG(sx.stx_mode);
    s.size = static_cast<int64_t>(sx.stx_size);
    s.mtime_ns = static_cast<int64_t>(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
    s.ctime_ns = static_cast<int64_t>(sx.stx_ctime.tv_sec) * 1000000000 + sx.stx_ctime.tv_nsec;
    s.ino = static_cast<int64_t>(sx.stx_ino);
    return s;
}

/* stat_files one file at a time, from file first on. */
void stat_each(std::span<const int> dirs, std::span<const char *const> paths, size_t first,
               std::span<file_state> out)
{
    for (size_t i = first; i < paths.size(); i++) {
        struct statx sx;
        out[i] = statx(dirs[i], paths[i], AT_SYMLINK_NOFOLLOW, k_statx_mask, &sx) == 0
                     ? state_of(sx)
                     : file_state();
    }
}

} // namespace

void stat_files(std::span<const int> dirs, std::span<const char *const> paths,
                std::span<file_state> out)
{
    uring ring;
    if (paths.empty() || !ring.open()) {
        stat_each(dirs, paths, 0, out);
        return;
    }
    /* The requests' buffers, the call's own.  Should the kernel fail the
     * ring with requests still in flight, their late answers must land
     * somewhere harmless: the buffers are then let go of, never freed. */
    std::unique_ptr<struct statx[]> buffers(new (std::nothrow) struct statx[k_ring_entries]);
    if (!buffers) {
        stat_each(dirs, paths, 0, out);
        return;
    }
    bool ring_failed = false;
    /* Each request in flight owns one buffer; a completion frees it. */
    unsigned free_buffers[k_ring_entries];
    unsigned n_free = 0;
    for (unsigned b = 0; b < std::min(ring.entries(), k_ring_entries); b++)
        free_buffers[n_free++] = b;
    size_t next = 0, done = 0;
    while (done < paths.size()) {
        while (next < paths.size() && n_free > 0) {
            const unsigned b = free_buffers[--n_free];
            ring.queue_statx(dirs[next], paths[next], &buffers[b],
                             static_cast<uint64_t>(next) << 16 | b);
            next++;
        }
        if (!ring.submit_and_wait()) {
            ring_failed = true;
            break;
        }
        ring.reap([&](uint64_t tag, int res) {
            const unsigned b = static_cast<unsigned>(tag & 0xffff);
            out[tag >> 16] = res == 0 ? state_of(buffers[b]) : file_state();
            free_buffers[n_free++] = b;
            done++;
        });
    }
    /* A ring the kernel gave up on: the files it had not yet reported are
     * looked at directly. */
    if (ring_failed) (void)buffers.release();
    if (done < paths.size()) stat_each(dirs, paths, 0, out);
}
