/* The index built in one go, however long the history: by hand
 * (wikidb-reindex) or by the one background process that a request starts
 * when it finds the index missing or far behind (see wikidb_build.h).
 *
 * A build never makes a half index pass for a whole one: the commits are
 * stored a chunk at a time, each with the tip it reaches, and the page
 * texts a batch at a time, each with the file's stamp, so whatever a
 * killed build leaves is an index behind HEAD and texts missing, which
 * every reader already takes for what it is. */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_build.h"
#include "wikidb_change.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_listing.h"
#include "wikidb_paths.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

namespace {

std::string build_lock_path(const char *root)
{
    return std::string(root) + "/.git/" WIKIDB_BUILD_LOCK_LEAF;
}

/* The build lock, waiting for it or not; empty when it is taken (or its
 * file cannot be made: no repository folder). */
unique_fd take_build_lock(const char *root, bool wait)
{
    unique_fd fd = open_fd(build_lock_path(root).c_str(), O_RDWR | O_CREAT, 0600);
    if (!fd) return fd;
    while (flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return unique_fd();
    return fd;
}

/* The build lock as a started builder finds it: held on its standard
 * input, which is the lock file, else taken here without waiting. */
unique_fd inherited_build_lock(const char *root)
{
    struct stat in, file;
    if (fstat(0, &in) == 0 && stat(build_lock_path(root).c_str(), &file) == 0 &&
        in.st_dev == file.st_dev && in.st_ino == file.st_ino) {
        /* The same open file: the lock it holds is ours already. */
        unique_fd fd(fcntl(0, F_DUPFD_CLOEXEC, 3));
        if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        return unique_fd();
    }
    return take_build_lock(root, false);
}

/* Indexes every commit and reads every page text the index lacks, the
 * caller holding the build lock.  0, or -1 with the error text set.
 * Throws std::bad_alloc. */
int build(wikidb_handle *h)
{
    index_db *db = opened_index(h);
    if (!db) {
        set_error("No index can be kept in %s/.git", h->root);
        return -1;
    }
    if (index_build_commits(*db, h->root) != index_status::current) {
        if (!last_error_text()[0]) set_error("Indexing the history failed");
        return -1;
    }
    strbuf listing;
    if (list_page_files(h->root, &listing) != 0) return -1;
    /* A page file that is a link, or lies beyond one, is no page. */
    const unique_fd root_fd = page_root_open(h->root);
    std::vector<std::string> rels;
    for_each_listed_page(listing.view(), "", [&](std::string_view, std::string_view path) {
        if (page_file_is_plain(root_fd.get(), path)) rels.emplace_back(path);
        return true;
    });
    /* A text the index holds as it is costs a stat and a lookup. */
    for (size_t i = 0; i < rels.size(); i += k_build_batch_texts) {
        const size_t n = std::min(k_build_batch_texts, rels.size() - i);
        if (!index_refresh_texts(*db, h->root, std::span(rels).subspan(i, n))) {
            set_error("Reading the page texts into the index failed");
            return -1;
        }
        test_kill_point("index-build-texts");
    }
    return 0;
}

} // namespace

bool index_build_running(const char *root)
{
    const unique_fd fd = open_fd(build_lock_path(root).c_str(), O_RDONLY);
    return fd && flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool start_index_build(wikidb_handle *h)
{
    if (h->index_builder.empty()) return false;
    const unique_fd lock = take_build_lock(h->root, false);
    if (!lock) return index_build_running(h->root);
    const char *args[] = {h->index_builder.c_str(), "--background", h->root};
    /* Ours goes when we return; the builder's copy keeps the lock. */
    return start_detached(args, {}, lock.get()) == 0;
}

bool texts_left_to_build(wikidb_handle *h, size_t stale)
{
    return stale > k_inline_texts && start_index_build(h);
}

extern "C" int wikidb_reindex(wikidb_handle *h)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    try {
        /* After a build at work, which leaves little to do. */
        const unique_fd lock = take_build_lock(h->root, true);
        return build(h);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

extern "C" int wikidb_build_index(wikidb_handle *h)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    try {
        const unique_fd lock = inherited_build_lock(h->root);
        if (!lock) return 1;
        return build(h);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}

extern "C" int wikidb_set_index_builder(wikidb_handle *h, const char *program)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    try {
        h->index_builder = program ? program : "";
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
    return 0;
}

extern "C" int wikidb_index_catch_up(wikidb_handle *h)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    return current_index(h) ? 0 : 1;
}
