/* Page files reached without following symbolic links: the walk from the
 * wiki root, one openat per component. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "wikidb_paths.h"
#include "wikidb_util.h"

/* openat retried on EINTR, close-on-exec. */
static unique_fd open_at(int dir, const char *name, int flags)
{
    int fd;
    do {
        fd = openat(dir, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return unique_fd(fd);
}

/* One folder below dir, not followed when it is a link; made first when
 * create is set and it is missing.  errno ELOOP for a link, ENOTDIR for
 * anything else that is no folder. */
static unique_fd open_subdir(int dir, const char *name, bool create)
{
    unique_fd fd = open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd && errno == ENOENT && create) {
        /* Another writer may make it first; either way it is opened again
         * below, still without following links. */
        if (mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return fd;
        fd = open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    }
    if (!fd && errno == ENOTDIR) {
        /* O_NOFOLLOW with O_DIRECTORY reports a link as ENOTDIR on Linux:
         * tell the two apart so that callers can say which it was. */
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return fd;
}

unique_fd page_root_open(const char *root)
{
    return open_at(AT_FDCWD, root, O_RDONLY | O_DIRECTORY);
}

unique_fd page_dir_walk(int root_fd, const char *rel, bool create, std::string_view *leaf)
{
    unique_fd dir;
    std::string_view rest = rel;
    for (;;) {
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) break;
        /* The component is NUL-terminated in a copy: rel runs on past it. */
        char name[256];
        const std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part.size() >= sizeof name) {
            errno = ENAMETOOLONG;
            return unique_fd();
        }
        memcpy(name, part.data(), part.size());
        name[part.size()] = '\0';
        unique_fd next = open_subdir(dir ? dir.get() : root_fd, name, create);
        if (!next) return next;
        dir = std::move(next);
    }
    if (rest.empty() || rest == "." || rest == "..") {
        errno = EINVAL;
        return unique_fd();
    }
    /* A leaf right under the root: the caller owns what it gets back. */
    if (!dir) dir = unique_fd(fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (dir) *leaf = rest;
    return dir;
}

unique_fd page_dir_open(const char *root, const char *rel, bool create, std::string_view *leaf)
{
    /* A file right in one folder ("pages/T.wiki"), as most pages are: the
     * folder is opened by its whole path, which follows the root as the
     * walk does and, with O_NOFOLLOW, not the folder itself.  One call
     * where the walk takes three; a page view asks it of every link. */
    const std::string_view path(rel);
    const size_t slash = path.find('/');
    if (root[0] && slash != std::string_view::npos && slash > 0 &&
        path.find('/', slash + 1) == std::string_view::npos) {
        const std::string_view part = path.substr(0, slash), rest = path.substr(slash + 1);
        char folder[2048];
        const int n = snprintf(folder, sizeof folder, "%s/%.*s", root, static_cast<int>(part.size()),
                               part.data());
        if (part != "." && !rest.empty() && rest != "." && rest != ".." && n > 0 &&
            static_cast<size_t>(n) < sizeof folder) {
            unique_fd dir = open_subdir(AT_FDCWD, folder, create);
            if (dir) *leaf = rest;
            return dir;
        }
    }
    unique_fd root_fd = page_root_open(root);
    if (!root_fd) return root_fd;
    return page_dir_walk(root_fd.get(), rel, create, leaf);
}

/* page_dir_holds_nothing at a depth below the first folder. */
static bool holds_nothing(int dir, const char *name, bool remove, int depth)
{
    /* A page path has fewer components than this; deeper is not the
     * store's. */
    constexpr int k_max_depth = 300;
    if (depth > k_max_depth) return false;
    unique_fd sub = open_subdir(dir, name, false);
    if (!sub) return false;
    /* The stream owns a descriptor of its own: sub stays for the walk. */
    const int fd = fcntl(sub.get(), F_DUPFD_CLOEXEC, 0);
    DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool empty = true;
    while (const struct dirent *e = readdir(stream)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (!holds_nothing(sub.get(), e->d_name, remove, depth + 1)) {
            empty = false;
            break;
        }
    }
    closedir(stream);
    return empty && (!remove || unlinkat(dir, name, AT_REMOVEDIR) == 0);
}

bool page_dir_holds_nothing(int dir, const char *name, bool remove)
{
    return holds_nothing(dir, name, remove, 0);
}

int page_path_collision(const char *root, const char *rel, std::string &reason)
{
    reason.clear();
    unique_fd dir = page_root_open(root);
    if (!dir) return 0; /* the writer reports the root itself */
    std::string_view rest = rel;
    /* Where a name is, relative to pages/, for the reason. */
    const std::string_view pages = "pages/";
    size_t done = 0;
    for (;;) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (part.empty() || part.size() >= 256) return 0; /* title_problem refuses these */
        char name[256];
        memcpy(name, part.data(), part.size());
        name[part.size()] = '\0';
        struct stat st;
        if (fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        if (S_ISLNK(st.st_mode)) return ELOOP;
        if (done < pages.size()) {
            /* pages/ itself: a writer reports it as it finds it. */
            if (!S_ISDIR(st.st_mode)) return 0;
        }
        const std::string_view spot = std::string_view(rel).substr(
            pages.size(), std::max(done + part.size(), pages.size()) - pages.size());
        if (last) {
            if (S_ISDIR(st.st_mode) && !page_dir_holds_nothing(dir.get(), name, false))
                reason = std::string(spot) + " is a folder of subpages";
            return 0;
        }
        if (!S_ISDIR(st.st_mode)) {
            reason = std::string(spot);
            if (spot.ends_with(".wiki"))
                reason += " is the file of page " + std::string(spot.substr(0, spot.size() - 5)) +
                          ", so it holds no subpages";
            else
                reason += " is a file, not a folder of subpages";
            return 0;
        }
        unique_fd next = open_subdir(dir.get(), name, false);
        if (!next) return errno == ELOOP ? ELOOP : 0;
        dir = std::move(next);
        done += part.size() + 1;
        rest.remove_prefix(slash + 1);
    }
}

unique_fd page_file_open(const char *root, const char *rel)
{
    std::string_view leaf;
    unique_fd dir = page_dir_open(root, rel, false, &leaf);
    if (!dir) return dir;
    /* O_NONBLOCK: a FIFO planted as a page must not hang the reader. */
    unique_fd fd = open_at(dir.get(), leaf.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        errno = EINVAL;
        return unique_fd();
    }
    if (fd) {
        /* Reads of a regular file never block; the flag only guarded the
         * open. */
        int flags = fcntl(fd.get(), F_GETFL);
        if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool page_file_is_plain(int root_fd, std::string_view rel)
{
    /* The walk wants a C string; rel is a span of git's output. */
    char path[600];
    if (rel.size() >= sizeof path) return false;
    memcpy(path, rel.data(), rel.size());
    path[rel.size()] = '\0';
    std::string_view leaf;
    unique_fd dir = page_dir_walk(root_fd, path, false, &leaf);
    struct stat st;
    return dir && fstatat(dir.get(), leaf.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

std::unordered_set<std::string> page_dir_plain_files(int root_fd, const char *name)
{
    std::unordered_set<std::string> files;
    unique_fd dir = open_subdir(root_fd, name, false);
    if (!dir) return files;
    /* The stream owns a descriptor of its own: dir stays for fstatat. */
    const int fd = fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0) close(fd);
        return files;
    }
    while (const struct dirent *e = readdir(stream)) {
        bool plain = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            /* Some file systems leave the type to a stat. */
            struct stat st;
            plain = fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode);
        }
        if (plain) files.emplace(e->d_name);
    }
    closedir(stream);
    return files;
}
