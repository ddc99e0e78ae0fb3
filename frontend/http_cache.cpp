#include "http_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "hb_cgi.h"
#include "kept_inputs.h"

namespace {

/* A 128-bit hash of 64-bit words, two multiply-and-shift lanes of
 * different constants: a tag is compared, not trusted against an
 * adversary, and 128 bits keep chance matches away, while a word at a time
 * keeps the configuration's few kilobytes cheap on every request.
 * Alongside, the newest change time of the files added. */
class tag_hash {
public:
    void add(std::string_view bytes) {
        while (bytes.size() >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data(), 8);
            mix(word);
            bytes.remove_prefix(8);
        }
        uint64_t tail = 0;
        std::memcpy(&tail, bytes.data(), bytes.size());
        mix(tail);
        /* The length closes each part, so that "ab"+"c" and "a"+"bc"
         * differ. */
        mix(0xff00000000000000ULL | bytes.size());
    }
    /* A file's state, as stat gave it (false: there is no such file). */
    void add_stat(bool found, const struct stat &st) {
        if (!found) {
            add("-");
            return;
        }
        const uint64_t state[] = {static_cast<uint64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_mtim.tv_nsec),
                                  static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
        for (const uint64_t word : state) mix(word);
        add_time(st.st_mtim.tv_sec);
    }
    void add_path(const char *path) {
        struct stat st;
        const bool found = lstat(path, &st) == 0;
        add_stat(found, st);
    }
    /* Another hash's state, as if its parts were added here. */
    void add_hash(const tag_hash &other) {
        mix(other.a_);
        mix(other.b_);
    }
    /* The files' part of a tag, as files_part made it. */
    void add_part(const kept_tag_part &part) {
        mix(part.hash[0]);
        mix(part.hash[1]);
        add_time(part.newest);
    }
    kept_tag_part part() const { return {{a_, b_}, newest_, true}; }
    void add_time(time_t t) { newest_ = std::max(newest_, t); }
    time_t newest() const { return newest_; }
    std::string quoted() const {
        char text[40];
        std::snprintf(text, sizeof text, "\"%016llx%016llx\"", static_cast<unsigned long long>(finish(a_)),
                      static_cast<unsigned long long>(finish(b_)));
        return text;
    }

private:
    void mix(uint64_t word) {
        a_ = (a_ ^ word) * 0x9e3779b97f4a7c15ULL;
        a_ ^= a_ >> 29;
        b_ = (b_ ^ word) * 0xc2b2ae3d27d4eb4fULL;
        b_ ^= b_ >> 32;
    }
    static uint64_t finish(uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        return h ^ (h >> 33);
    }
    uint64_t a_ = 0xcbf29ce484222325ULL;
    uint64_t b_ = 0x84222325cbf29ce4ULL;
    time_t newest_ = 0;
};

/* The text of a small file (its first 255 bytes) and its state; false
 * when it cannot be read.  A process that answers request after request
 * reads git's HEAD and branch files for each of them: the text is
 * remembered, and taken again while stat finds the file as it was (inode,
 * size, modification and change time).  Only a file last changed more
 * than a second before is remembered: any change after that gives it
 * another change time, which a second change within the same tick of the
 * file system's clock would not. */
bool s_small_file(const std::string &path, std::string &text, struct stat &st) {
    struct remembered {
        std::string path, text;
        struct stat st;
    };
    /* HEAD and a branch for each wiki a process serves: a handful. */
    static std::vector<remembered> kept;
    constexpr size_t kept_most = 16;
    if (stat(path.c_str(), &st) != 0) return false;
    for (const remembered &r : kept) {
        if (r.path == path && r.st.st_ino == st.st_ino && r.st.st_dev == st.st_dev && r.st.st_size == st.st_size &&
            r.st.st_mtim.tv_sec == st.st_mtim.tv_sec && r.st.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
            r.st.st_ctim.tv_sec == st.st_ctim.tv_sec && r.st.st_ctim.tv_nsec == st.st_ctim.tv_nsec) {
            text = r.text;
            return true;
        }
    }
    char buf[256];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = fstat(fd, &st) == 0 ? ::read(fd, buf, sizeof buf - 1) : -1;
    ::close(fd);
    if (n <= 0) return false;
    text.assign(buf, static_cast<size_t>(n));
    std::erase_if(kept, [&](const remembered &r) { return r.path == path; });
    if (st.st_ctim.tv_sec < std::time(nullptr) - 1) {
        if (kept.size() >= kept_most) kept.erase(kept.begin());
        kept.push_back({path, text, st});
    }
    return true;
}

/* The configuration's share of a tag.  Its few kilobytes are the same
 * request after request in a process that answers many: they are hashed
 * once for each configuration met, and compared after. */
const tag_hash &s_config_hash(const wiki_cfg &cfg) {
    static wiki_cfg seen;
    static tag_hash hashed;
    static bool have = false;
    if (!have || std::memcmp(&seen, &cfg, sizeof cfg) != 0) {
        std::memcpy(&seen, &cfg, sizeof cfg);
        hashed = tag_hash();
        hashed.add(std::string_view(reinterpret_cast<const char *>(&cfg), sizeof cfg));
        have = true;
    }
    return hashed;
}

/* The running program's own file: it cannot change under the process, so
 * it is looked at once. */
const struct stat &s_program_stat() {
    static const struct stat st = [] {
        struct stat s{};
        if (stat("/proc/self/exe", &s) != 0) s = {};
        return s;
    }();
    return st;
}

/* An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") as seconds; -1 for
 * anything else (the obsolete forms included: a date not understood is a
 * copy that is not known fresh). */
time_t s_parse_http_date(const char *text) {
    struct tm tm{};
    const char *end = strptime(text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end) return -1;
    return timegm(&tm);
}

/* What the files of a view give its tag: git's HEAD, the branch it names
 * and packed-refs (a commit anywhere), the pages folder and title's page
 * file.  found is false when root has no HEAD to read. */
kept_tag_part s_files_part(const std::string &root, const char *title) {
    tag_hash h;
    const std::string git = root + "/.git/";
    std::string head;
    struct stat st;
    if (!s_small_file(git + "HEAD", head, st)) return {};
    h.add(head);
    h.add_time(st.st_mtim.tv_sec);
    /* The branch HEAD names, loose or packed. */
    if (head.starts_with("ref: ")) {
        std::string ref = head.substr(5);
        while (!ref.empty() && (ref.back() == '\n' || ref.back() == '\r')) ref.pop_back();
        std::string commit;
        if (s_small_file(git + ref, commit, st)) h.add_time(st.st_mtim.tv_sec);
        h.add(commit);
        h.add_path((git + "packed-refs").c_str());
    }
    const std::string pages = root + "/pages";
    h.add_path(pages.c_str());
    if (title[0]) h.add_path((pages + "/" + title + ".wiki").c_str());
    return h.part();
}

}  // namespace

http_validators http_cache_validators(const request &req) {
    http_validators v;
    tag_hash h;
    h.add(HALBRIN_VERSION);
    h.add_stat(true, s_program_stat());
    const std::string root = req.cfg.wiki_root;
    /* A host that keeps what it read while nothing changed looks at the
     * files once for all the requests in between. */
    kept_tag_part part;
    if (req.inputs && req.inputs->watch_root(root.c_str())) {
        std::string key = root;
        key += '\0';
        key += req.title;
        if (const kept_tag_part *kept = req.inputs->tag_part(key)) {
            part = *kept;
        } else {
            part = s_files_part(root, req.title);
            req.inputs->keep_tag_part(std::move(key), part);
        }
    } else {
        part = s_files_part(root, req.title);
    }
    if (!part.found) return v;
    h.add_part(part);
    h.add_hash(s_config_hash(req.cfg));
    h.add_time(req.cfg.config_changed);
    h.add(req.user);
    h.add(req.json ? "json" : "html");
    v.tag = h.quoted();
    v.settled = h.newest() < std::time(nullptr) - 1;
    if (!req.user[0] && v.settled) v.modified = h.newest();
    return v;
}

bool http_cache_fresh(const request &req, const http_validators &v) {
    if (v.tag.empty()) return false;
    const char *none_match = cgi_env(req.cgi, "HTTP_IF_NONE_MATCH", nullptr);
    if (!none_match) {
        /* A date says only as much as the second it names. */
        const char *since = cgi_env(req.cgi, "HTTP_IF_MODIFIED_SINCE", nullptr);
        if (!since || !v.modified) return false;
        const time_t date = s_parse_http_date(since);
        return date >= 0 && v.modified <= date;
    }
    std::string_view list = none_match;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view one = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        while (one.starts_with(' ') || one.starts_with('\t')) one.remove_prefix(1);
        while (one.ends_with(' ') || one.ends_with('\t')) one.remove_suffix(1);
        /* If-None-Match compares weakly: a weak form of the tag matches. */
        if (one.starts_with("W/")) one.remove_prefix(2);
        if (one == "*" || one == v.tag) return true;
    }
    return false;
}

std::string http_cache_date(time_t t) {
    /* The same page's date, request after request, in a kept process. */
    static time_t last = -1;
    static char text[64];
    if (t != last) {
        struct tm tm{};
        gmtime_r(&t, &tm);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        last = t;
    }
    return text;
}

const char *http_cache_control(const request &req) {
    const std::string oldid = request_param(req, "oldid");
    const bool fixed = !oldid.empty() && (std::string_view(cgi_path_info(req.cgi)).starts_with("/wiki/") ||
                                          !request_param(req, "diff").empty());
    if (fixed) return req.user[0] ? "private, max-age=31536000, immutable" : "public, max-age=31536000, immutable";
    return req.user[0] ? "private, no-cache" : "no-cache";
}
