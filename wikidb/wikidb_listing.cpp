/* The page list without a process.
 *
 * git's ls-files answers from two sources: the repository's index file for
 * the tracked files, in its order, and a walk of the folder for the files
 * it does not track (listed first).  Starting git and reading its answer
 * costs more than the question on a wiki of thousands of pages, so the
 * usual case is answered here: the index file is read as git writes it,
 * and the pages folder is walked only to see that every page file in it is
 * tracked.  Whatever this reader does not follow (a file git does not
 * track, a merge in progress, a split or sparse index, a repository of
 * another hash, a path git would quote with a line break) is left to git,
 * whose answer is the same list. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_git.h"
#include "wikidb_listing.h"
#include "wikidb_paths.h"
#include "wikidb_stat.h"
#include "wikidb_util.h"

namespace {

/* Folders below pages/ walked at most, however deep: beyond it git decides.
 * Subpages nest a few levels; a deeper tree is no wiki's page layout. */
constexpr int k_max_depth = 32;

constexpr std::string_view k_folder = "pages/";

uint32_t be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

/* What git's index file records of a tracked file's state when it last
 * looked at it: what tells a file changed since without reading it. */
struct index_stamp {
    uint32_t ctime_s, ctime_ns, mtime_s, mtime_ns, ino, size;
};

/* Appends to listing the paths below folder ("pages/") that the index
 * file text lists, in its order, each followed by a line feed, to tracked
 * where each lies in listing, and to stamps, when given, each one's
 * stamp; false when the file is not one this reader follows.  Throws
 * std::bad_alloc. */
bool read_index_file(std::string_view text, std::string_view folder, std::string &listing,
                     std::vector<std::pair<size_t, size_t>> &tracked,
                     std::vector<index_stamp> *stamps = nullptr)
{
    constexpr size_t hash_size = 20; /* SHA-1: a SHA-256 repository is left to git */
    constexpr size_t fixed = 40 + hash_size + 2; /* stat fields, object name, flags */
    const auto *data = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    if (size < 12 + hash_size || memcmp(data, "DIRC", 4) != 0) return false;
    const uint32_t version = be32(data + 4);
    if (version < 2 || version > 4) return false;
    const uint32_t count = be32(data + 8);
    size_t at = 12;
    std::string name; /* the previous name, which version 4 names build on */
    for (uint32_t i = 0; i < count; i++) {
        if (size - hash_size < at || size - hash_size - at < fixed) return false;
        const size_t entry = at;
        const uint32_t mode = be32(data + at + 24);
        const unsigned flags = static_cast<unsigned>(data[at + 60]) << 8 | data[at + 61];
        const bool extended = (flags & 0x4000) != 0;
        if (extended && version < 3) return false;
        /* A conflict's stages, or a folder of a sparse index. */
        if ((flags & 0x3000) != 0 || (mode & S_IFMT) == S_IFDIR) return false;
        size_t p = at + fixed + (extended ? 2 : 0);
        if (p >= size - hash_size) return false;
        size_t strip = 0;
        if (version == 4) {
            /* The name drops that many bytes of the previous one. */
            strip = data[p] & 127;
            while (data[p] & 128) {
                if (++p >= size - hash_size || strip > (SIZE_MAX >> 8)) return false;
                strip = ((strip + 1) << 7) | (data[p] & 127);
            }
            p++;
            if (strip > name.size()) return false;
        }
        const void *nul = memchr(data + p, '\0', size - hash_size - p);
        if (!nul) return false;
        const size_t end = static_cast<size_t>(static_cast<const unsigned char *>(nul) - data);
        std::string_view full(text.data() + p, end - p);
        if (version == 4) {
            name.resize(name.size() - strip);
            name.append(full);
            full = name;
            at = end + 1;
        } else {
            at += (end - at + 8) & ~static_cast<size_t>(7);
        }
        if (!full.starts_with(folder)) continue;
        /* git would quote such a path; a line break would also split it. */
        if (std::ranges::any_of(full, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            return false;
        if (stamps) {
            const unsigned char *e = data + entry;
            stamps->push_back({be32(e), be32(e + 4), be32(e + 8), be32(e + 12), be32(e + 20),
                               be32(e + 36)});
        }
        tracked.emplace_back(listing.size(), full.size());
        listing.append(full).push_back('\n');
    }
    /* Extensions: a split index keeps its entries in another file. */
    while (at + 8 <= size - hash_size) {
        if (memcmp(data + at, "link", 4) == 0 || memcmp(data + at, "sdir", 4) == 0) return false;
        const uint32_t len = be32(data + at + 4);
        if (len > size - hash_size - at - 8) return false;
        at += 8 + len;
    }
    return at == size - hash_size;
}

/* True when every file below the folder dir (at rel, "pages/...") that
 * could be a page (with every_file, any file) is among tracked (sorted);
 * false at the first that is not, or when the folder cannot be walked.
 * Symbolic links are not followed, as git does not follow them. */
bool all_tracked(int dir, std::string &rel, const std::vector<std::string_view> &tracked, int depth,
                 bool every_file = false)
{
    if (depth > k_max_depth) return false;
    const int fd = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok = true;
    const size_t base = rel.size();
    while (ok) {
        const struct dirent *e = readdir(stream);
        if (!e) break;
        const std::string_view leaf = e->d_name;
        if (leaf == "." || leaf == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ok = false;
                break;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        rel.resize(base);
        rel.append(leaf);
        if (type == DT_DIR) {
            rel.push_back('/');
            const unique_fd sub(openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            ok = sub && all_tracked(sub.get(), rel, tracked, depth + 1, every_file);
        } else if (every_file || rel.ends_with(".wiki")) {
            ok = std::ranges::binary_search(tracked, std::string_view(rel));
        }
    }
    closedir(stream);
    rel.resize(base);
    return ok;
}

/* A file mapped for reading; empty when it cannot be. */
class mapped_file {
public:
    explicit mapped_file(const std::string &path)
    {
        unique_fd fd = open_fd(path.c_str(), O_RDONLY);
        struct stat st;
        if (!fd || fstat(fd.get(), &st) != 0 || st.st_size <= 0) return;
        void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (p == MAP_FAILED) return;
        data_ = p;
        size_ = static_cast<size_t>(st.st_size);
    }
    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;
    ~mapped_file()
    {
        if (data_) munmap(data_, size_);
    }
    std::string_view view() const { return {static_cast<const char *>(data_), size_}; }

private:
    void *data_ = nullptr;
    size_t size_ = 0;
};

/* Whether the index file of the git folder git (ending in '/') is one this
 * reader knows: object names of another length (extensions.objectformat)
 * are left to git.  Throws std::bad_alloc. */
bool index_readable(const std::string &git)
{
    const mapped_file config(git + "config");
    std::string keys(config.view());
    for (char &c : keys)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return keys.find("objectformat") == std::string::npos;
}

/* The listing read without git, or false when git must be asked.  Throws
 * std::bad_alloc. */
bool list_without_git(const char *root, strbuf *out)
{
    /* git replaces the index file whole (it writes a new one and renames
     * it), so the mapping stays one version of it. */
    const std::string git = std::string(root) + "/.git/";
    if (!index_readable(git)) return false;
    const mapped_file index(git + "index");
    std::string listing;
    std::vector<std::pair<size_t, size_t>> at;
    if (index.view().empty() || !read_index_file(index.view(), k_folder, listing, at)) return false;
    std::vector<std::string_view> tracked;
    tracked.reserve(at.size());
    for (const auto &[start, len] : at) tracked.emplace_back(listing.data() + start, len);
    /* git keeps its index sorted so; checked rather than trusted. */
    if (!std::ranges::is_sorted(tracked)) std::ranges::sort(tracked);
    const unique_fd root_fd = page_root_open(root);
    if (!root_fd) return false;
    const unique_fd pages(openat(root_fd.get(), "pages", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    /* No pages folder: git has nothing untracked to add either. */
    if (!pages && errno != ENOENT) return false;
    std::string rel(k_folder);
    if (pages && !all_tracked(pages.get(), rel, tracked, 0)) return false;
    if (strbuf_append(out, listing.data(), listing.size()) != 0) throw std::bad_alloc();
    return true;
}

/* Whether every file below folder ("pages/") of the open root is one the
 * index file text tracks, with the stamp it records there, and was
 * changed before the index file was written (at index_mtime): git's own
 * test for a file it need not read again.  Throws std::bad_alloc. */
bool folder_as_indexed(int root_fd, std::string_view text, const struct timespec &index_mtime,
                       std::string_view folder)
{
    std::string listing;
    std::vector<std::pair<size_t, size_t>> at;
    std::vector<index_stamp> stamps;
    if (!read_index_file(text, folder, listing, at, &stamps)) return false;
    std::vector<std::string> paths;
    paths.reserve(at.size());
    for (const auto &[start, len] : at) paths.emplace_back(listing, start, len);
    std::vector<std::string_view> tracked(paths.begin(), paths.end());
    if (!std::ranges::is_sorted(tracked)) std::ranges::sort(tracked);
    const std::string name(folder.substr(0, folder.size() - 1));
    const unique_fd dir(openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return errno == ENOENT && paths.empty();
    std::string rel(folder);
    if (!all_tracked(dir.get(), rel, tracked, 0, true)) return false;
    /* A file right in the folder is looked up from it: one name to
     * resolve instead of two. */
    std::vector<int> dirs(paths.size());
    std::vector<const char *> names(paths.size());
    for (size_t i = 0; i < paths.size(); i++) {
        const bool in_top = paths[i].find('/', folder.size()) == std::string::npos;
        dirs[i] = in_top ? dir.get() : root_fd;
        names[i] = paths[i].c_str() + (in_top ? folder.size() : 0);
    }
    std::vector<file_state> now(paths.size());
    stat_files(dirs, names, now);
    for (size_t i = 0; i < paths.size(); i++) {
        const index_stamp &was = stamps[i];
        const file_state &f = now[i];
        if (!f.exists) return false;
        /* Changed in the second the index was written, or later: git
         * itself would read it again (a racily clean entry). */
        if (static_cast<int64_t>(was.mtime_s) * 1000000000 + was.mtime_ns >=
            static_cast<int64_t>(index_mtime.tv_sec) * 1000000000 + index_mtime.tv_nsec)
            return false;
        if (static_cast<uint32_t>(f.size) != was.size || static_cast<uint32_t>(f.ino) != was.ino ||
            static_cast<uint32_t>(f.mtime_ns / 1000000000) != was.mtime_s ||
            static_cast<uint32_t>(f.mtime_ns % 1000000000) != was.mtime_ns ||
            static_cast<uint32_t>(f.ctime_ns / 1000000000) != was.ctime_s ||
            static_cast<uint32_t>(f.ctime_ns % 1000000000) != was.ctime_ns)
            return false;
    }
    return true;
}

} // namespace

bool tree_as_indexed(const char *root)
{
    try {
        const std::string git = std::string(root) + "/.git/";
        if (!index_readable(git)) return false;
        /* Its time before its text: an index file replaced in between
         * makes more entries look racy, never fewer. */
        struct stat st;
        if (stat((git + "index").c_str(), &st) != 0) return false;
        const mapped_file index(git + "index");
        if (index.view().empty()) return false;
        const unique_fd root_fd = page_root_open(root);
        return root_fd && folder_as_indexed(root_fd.get(), index.view(), st.st_mtim, "pages/") &&
               folder_as_indexed(root_fd.get(), index.view(), st.st_mtim, "files/");
    } catch (const std::bad_alloc &) {
        return false;
    }
}

int list_page_files(const char *root, strbuf *out)
{
    try {
        strbuf fast;
        if (list_without_git(root, &fast)) {
            *out = std::move(fast);
            return 0;
        }
    } catch (const std::bad_alloc &) {
    }
    return run_git(root, k_page_list_command, out);
}
