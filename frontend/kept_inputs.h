/* kept_inputs: what a host that answers request after request remembers
 * of the files every request reads before it can answer at all: the
 * configuration (wiki_cfg_load) and the files a view's entity tag is made
 * of (http_cache_validators).  Opening and looking at them again is most
 * of what a 304 costs such a host.
 *
 * Everything remembered is valid while an inotify watch on the folders of
 * those files stays quiet: the configuration's two folders, and for each
 * wiki root met, its .git folder, the folders of its refs and its pages
 * tree.  The kernel queues an event before the call that changed a file
 * returns, so a change made before a request arrived is seen by it; the
 * request then drops everything and reads the files afresh.  A file that
 * is a symbolic link, or a folder that cannot be watched, is never
 * remembered: the files are read for each request as a CGI program reads
 * them.  Changes the kernel does not report (a network file system's,
 * made on another machine) are out of its sight.
 *
 * Ownership: the host owns one for its life; requests borrow it.
 */
#ifndef HALBRIN_KEPT_INPUTS_H
#define HALBRIN_KEPT_INPUTS_H

#include <cstdint>
#include <memory>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wiki_db.h"

class change_watch;

/* The part of an entity tag that the files of a view give: a 128-bit hash,
 * the newest modification time among them, and whether there was a tag at
 * all (a root without git's HEAD has none). */
struct kept_tag_part {
    uint64_t hash[2] = {0, 0};
    time_t newest = 0;
    bool found = false;
};

class kept_inputs {
public:
    kept_inputs();
    ~kept_inputs();
    kept_inputs(const kept_inputs &) = delete;
    kept_inputs &operator=(const kept_inputs &) = delete;

    /* Starts a request whose configuration is read from config_dir: drops
     * what was remembered when the watch saw a change since the last
     * request (or was never armed), and arms it afresh on config_dir and
     * its parent. */
    void begin_request(const char *config_dir);

    /* The configuration remembered for the request variables key, or null. */
    const wiki_cfg *config(std::string_view key) const;
    /* Remembers cfg, read from the files begin_request watches, for key;
     * nothing when the watch is not armed. */
    void keep_config(std::string key, const wiki_cfg &cfg);

    /* Watches root's folders too, once while the watch holds.  True when
     * what is read of root from now on may be remembered. */
    bool watch_root(const char *root);

    /* The tag part remembered under key (a root and a title), or null. */
    const kept_tag_part *tag_part(std::string_view key) const;
    /* Remembers part under key, after watch_root said true. */
    void keep_tag_part(std::string key, const kept_tag_part &part);

private:
    void forget();

    std::unique_ptr<change_watch> watch_;
    bool armed_ = false;
    /* The configuration folder the watch was armed for. */
    std::string config_dir_;
    /* The roots met since the watch was armed, and whether each is
     * watched. */
    std::vector<std::pair<std::string, bool>> roots_;
    std::unordered_map<std::string, wiki_cfg> configs_;
    std::unordered_map<std::string, kept_tag_part> tag_parts_;
};

#endif
