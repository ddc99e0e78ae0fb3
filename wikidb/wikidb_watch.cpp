/*
 * Reduces folder changes to a yes-or-no answer through one non-blocking inotify descriptor. Arming
 * opens the descriptor first and then adds watches to it; each later check makes a single read.
 * The descriptor is the only state, so once it is dropped, checks answer false until the next
 * arming.
 */
#include "wikidb_watch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <string>

namespace {

/* Every change to a file or folder in a watched folder, and the folder
 * itself going. */
constexpr uint32_t k_changes = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_ONLYDIR | IN_DONT_FOLLOW;

/* Watches the folder path and every folder below it (links not followed).
 * False when a watch cannot be added. */
bool watch_tree(int fd, std::string &path)
{
    // Watched before it is listed, so an entry made meanwhile is either listed below or queued as
    // an event.
    if (inotify_add_watch(fd, path.c_str(), k_changes) < 0) return false;
    DIR *dir = opendir(path.c_str());
    if (!dir) return false;
    bool ok = true;
    const size_t base = path.size();
    while (const dirent *e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The recursion shares one string: "pages/a" is cut back to "pages" before "/b" is added.
        path.resize(base);
        path += '/';
        path += name;
        bool folder = e->d_type == DT_DIR;
        // Some file systems do not report the type; lstat keeps a link to a folder from counting
        // as one.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder && !watch_tree(fd, path)) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    path.resize(base);
    return ok;
}

} // namespace

bool change_watch::arm(const char *root)
{
    if (start() && add(std::string(root) + "/.git", false) && add(std::string(root) + "/pages", true)) return true;
    fd_.reset();
    return false;
}

bool change_watch::start()
{
    fd_ = unique_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    return static_cast<bool>(fd_);
}

bool change_watch::add(std::string path, bool tree)
{
    if (!fd_) return false;
    return tree ? watch_tree(fd_.get(), path) : inotify_add_watch(fd_.get(), path.c_str(), k_changes) >= 0;
}

bool change_watch::quiet()
{
    if (!fd_) return false;
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(fd_.get(), events, sizeof events);
    // An empty queue is the only quiet result; events are not parsed, since one is enough to
    // disarm.
    if (n < 0 && errno == EAGAIN) return true;
    fd_.reset();
    return false;
}
