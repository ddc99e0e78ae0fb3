/* Uploaded files: files/NAME in the working tree, changed through the same
 * change machinery as pages (the intent record, the backup, the collision
 * rule and the commit step), so that a killed upload is mended as a killed
 * save is.  Only the path differs: file_path_make in place of
 * page_path_make. */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_history.h"
#include "wikidb_pages.h"
#include "wikidb_paths.h"
#include "wikidb_records.h"
#include "wikidb_sha1.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

namespace {

constexpr std::string_view k_files_folder = "files/";

/* Fills pp for name; false with the error text (and kind) of a refused
 * name, which the caller reports as the operation's. */
bool file_path_checked(wikidb_handle *h, const char *name, page_path *pp, const char *operation)
{
    if (!h) {
        set_error("Invalid handle");
        return false;
    }
    if (file_path_make(h->root, name, pp) != 0) {
        set_error("Invalid parameters to %s", operation);
        set_error_kind(error_kind::bad_title);
        return false;
    }
    return true;
}

} // namespace

const char *wikidb_root(wikidb_handle *h)
{
    return h ? h->root : "";
}

int wikidb_file_exists(wikidb_handle *h, const char *name, wikidb_file_stamp *stamp)
{
    clear_error();
    page_path pp;
    if (!file_path_checked(h, name, &pp, "wikidb_file_exists")) return -1;
    std::string_view leaf;
    const unique_fd dir = page_dir_open(h->root, pp.rel, false, &leaf);
    struct stat st;
    if (!dir || fstatat(dir.get(), leaf.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0;
    if (stamp) {
        stamp->size = static_cast<long long>(st.st_size);
        stamp->mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        stamp->inode = static_cast<long long>(st.st_ino);
    }
    return 1;
}

int wikidb_save_file(wikidb_handle *h, const char *name, const void *data, size_t size,
                     const char *author, const char *summary, const char *base,
                     wikidb_save_outcome *out)
{
    clear_error();
    page_path pp;
    if (!file_path_checked(h, name, &pp, "wikidb_save_file")) return -1;
    if (!data && size) {
        set_error("Invalid parameters to wikidb_save_file");
        return -1;
    }
    const std::string_view bytes(data ? static_cast<const char *>(data) : "", size);
    if (base && out) {
        h->merge_text.reset();
        return save_at_base(h, name, pp, bytes, author, summary, base, 0, out, "Upload");
    }
    page_change change;
    if (change.begin(h->root, pp, true) != 0) return -1;
    return save_in_change(h, name, pp, change, bytes, author, summary, "Upload") != 0
               ? -1
               : WIKIDB_SAVED;
}

int wikidb_get_file(wikidb_handle *h, const char *name, const char *hash, wikidb_file_bytes *out)
{
    clear_error();
    if (out) *out = wikidb_file_bytes{"", 0, ""};
    page_path pp;
    if (!file_path_checked(h, name, &pp, "wikidb_get_file")) return -1;
    const bool past = hash && hash[0];
    if (!out || (past && !is_hash(hash))) {
        set_error("Invalid parameters to wikidb_get_file");
        return -1;
    }
    strbuf bytes;
    if (past) {
        std::string object;
        try {
            object = std::string(hash) + ":" + pp.rel;
        } catch (const std::bad_alloc &) {
            set_error("Memory allocation failed");
            return -1;
        }
        const char *argv[] = {"cat-file", "blob", object.c_str()};
        const int rc = run_git(h->root, argv, &bytes);
        if (rc < 0) return -1;
        if (rc != 0) {
            set_error("File not found: %s at %s", name, hash);
            return 1;
        }
    } else {
        /* A file reached through a symbolic link is no file of the wiki. */
        unique_fd fd = page_file_open(h->root, pp.rel);
        struct stat st;
        if (!fd || fstat(fd.get(), &st) != 0) {
            set_error("File not found: %s", name);
            return 1;
        }
        /* Half a picture is no picture: a read that fails is a failure. */
        if (strbuf_read_fd(&bytes, fd.get(), static_cast<uint64_t>(st.st_size)) != 0) {
            set_error("Failed to read the file %s", name);
            return -1;
        }
    }
    h->file_bytes = std::move(bytes);
    out->data = h->file_bytes.data ? h->file_bytes.data : "";
    out->size = static_cast<size_t>(h->file_bytes.len);
    blob_object_name(h->file_bytes.view(), out->blob);
    clear_error();
    return 0;
}

const char *wikidb_file_revision(wikidb_handle *h, const char *name)
{
    clear_error();
    page_path pp;
    if (!file_path_checked(h, name, &pp, "wikidb_file_revision")) return nullptr;
    return hand_out_revision(h, pp.rel);
}

int wikidb_delete_file(wikidb_handle *h, const char *name, const char *author, const char *summary)
{
    clear_error();
    page_path pp;
    if (!file_path_checked(h, name, &pp, "wikidb_delete_file")) return -1;
    /* Its description page goes with it, in the same commit.  A name one
     * short of the longest has none: "File:" makes its title too long. */
    page_path page;
    const bool described = file_page_path_make(h->root, name, &page) == 0;
    clear_error();
    return delete_at(h, name, pp, author, summary, described ? &page : nullptr);
}

int wikidb_move_file(wikidb_handle *h, const char *from, const char *to, const char *author,
                     const char *summary)
{
    clear_error();
    page_path src, dst;
    if (!file_path_checked(h, from, &src, "wikidb_move_file") ||
        !file_path_checked(h, to, &dst, "wikidb_move_file"))
        return -1;
    if (strcmp(src.rel, dst.rel) == 0) {
        set_error("Invalid parameters to wikidb_move_file");
        return -1;
    }
    /* Its description page moves with it, in the same commit: a name whose
     * description page's title would be too long has none, and takes none
     * along. */
    page_path page, page_to;
    const bool described = file_page_path_make(h->root, from, &page) == 0;
    const bool described_to = file_page_path_make(h->root, to, &page_to) == 0;
    clear_error();
    return move_at(h, from, src, to, dst, author, summary, 0, described ? &page : nullptr,
                   described_to ? &page_to : nullptr);
}

int wikidb_restore_file(wikidb_handle *h, const char *name, const char *hash, const char *author)
{
    clear_error();
    page_path pp;
    if (!file_path_checked(h, name, &pp, "wikidb_restore_file")) return -1;
    if (!is_hash(hash)) {
        set_error("Invalid parameters to wikidb_restore_file");
        return -1;
    }
    return rollback_at(h, name, pp, hash, author);
}

int wikidb_get_file_history(wikidb_handle *h, const char *name, wikidb_changes *out)
{
    clear_error();
    empty_changes(out);
    page_path pp;
    if (!file_path_checked(h, name, &pp, "wikidb_get_file_history")) return -1;
    if (!out) {
        set_error("Invalid parameters to wikidb_get_file_history");
        return -1;
    }
    try {
        std::vector<index_revision> revs;
        if (history_revisions(h, &pp, 0, -1, revs, nullptr) != 0) return -1;
        h->file_history.clear();
        for (const index_revision &r : revs)
            h->file_history.add(r.hash, r.author, r.date, r.summary, name, r.size, 0);
        h->file_history.hand_out(static_cast<long>(revs.size()), out);
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        empty_changes(out);
        set_error("Memory allocation failed");
        return -1;
    }
}

int wikidb_list_files(wikidb_handle *h, wikidb_titles *out)
{
    clear_error();
    if (out) *out = wikidb_titles{nullptr, 0};
    if (!h || !out) {
        set_error("Invalid parameters to wikidb_list_files");
        return -1;
    }
    /* git's list, not the folder's: a file someone dropped there by hand
     * and never committed is no file of the wiki. */
    const char *argv[] = {"ls-files", "-z", "--", "files/"};
    strbuf listing;
    if (run_git(h->root, argv, &listing) != 0) return -1;
    try {
        h->file_list.clear();
        std::string_view rest = listing.view();
        while (!rest.empty()) {
            const size_t end = rest.find('\0');
            const std::string_view path = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (path.starts_with(k_files_folder) && path.size() > k_files_folder.size())
                h->file_list.add(path.substr(k_files_folder.size()));
        }
        h->file_list.hand_out(out);
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
}
