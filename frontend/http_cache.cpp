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

#include "hb_cgi.h"

namespace {

/* FNV-1a over 64 bits, twice with different bases: a tag is compared, not
 * trusted against an adversary, and 128 bits keep chance matches away.
 * Alongside, the newest change time of the files added. */
class tag_hash {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            a_ = (a_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
            b_ = (b_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
        /* A separator, so that "ab"+"c" and "a"+"bc" differ. */
        a_ = (a_ ^ 0xff) * 0x100000001b3ULL;
        b_ = (b_ ^ 0xfe) * 0x100000001b3ULL;
    }
    /* A file's state, as stat gave it (false: there is no such file). */
    void add_stat(bool found, const struct stat &st) {
        if (!found) {
            add("-");
            return;
        }
        char text[128];
        std::snprintf(text, sizeof text, "%lld.%ld %lld %llu", static_cast<long long>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec, static_cast<long long>(st.st_size),
                      static_cast<unsigned long long>(st.st_ino));
        add(text);
        add_time(st.st_mtim.tv_sec);
    }
    void add_path(const char *path) {
        struct stat st;
        const bool found = lstat(path, &st) == 0;
        add_stat(found, st);
    }
    void add_time(time_t t) { newest_ = std::max(newest_, t); }
    time_t newest() const { return newest_; }
    std::string quoted() const {
        char text[40];
        std::snprintf(text, sizeof text, "\"%016llx%016llx\"", static_cast<unsigned long long>(a_),
                      static_cast<unsigned long long>(b_));
        return text;
    }

private:
    uint64_t a_ = 0xcbf29ce484222325ULL;
    uint64_t b_ = 0x84222325cbf29ce4ULL;
    time_t newest_ = 0;
};

/* The first bytes of a small file (at most 255) into text, its state into
 * st; false when it cannot be read. */
bool s_small_file(const std::string &path, std::string &text, struct stat &st) {
    char buf[256];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = fstat(fd, &st) == 0 ? ::read(fd, buf, sizeof buf - 1) : -1;
    ::close(fd);
    if (n <= 0) return false;
    text.assign(buf, static_cast<size_t>(n));
    return true;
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

}  // namespace

http_validators http_cache_validators(const request &req) {
    http_validators v;
    tag_hash h;
    h.add(HALBRIN_VERSION);
    h.add_stat(true, s_program_stat());
    const std::string git = std::string(req.cfg.wiki_root) + "/.git/";
    std::string head;
    struct stat st;
    if (!s_small_file(git + "HEAD", head, st)) return v;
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
    const std::string pages = std::string(req.cfg.wiki_root) + "/pages";
    h.add_path(pages.c_str());
    if (req.title[0]) h.add_path((pages + "/" + req.title + ".wiki").c_str());
    h.add(std::string_view(reinterpret_cast<const char *>(&req.cfg), sizeof req.cfg));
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
    struct tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

const char *http_cache_control(const request &req) {
    const std::string oldid = request_param(req, "oldid");
    const bool fixed = !oldid.empty() && (std::string_view(cgi_path_info(req.cgi)).starts_with("/wiki/") ||
                                          !request_param(req, "diff").empty());
    if (fixed) return req.user[0] ? "private, max-age=31536000, immutable" : "public, max-age=31536000, immutable";
    return req.user[0] ? "private, no-cache" : "no-cache";
}
