#include "http_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "hb_cgi.h"

namespace {

/* FNV-1a over 64 bits, twice with different bases: a tag is compared, not
 * trusted against an adversary, and 128 bits keep chance matches away. */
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
    /* A file's state; follow for a link's target rather than the link. */
    void add_stat(const char *path, bool follow = false) {
        struct stat st;
        if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
            add("-");
            return;
        }
        char text[128];
        std::snprintf(text, sizeof text, "%lld.%ld %lld %llu", static_cast<long long>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec, static_cast<long long>(st.st_size),
                      static_cast<unsigned long long>(st.st_ino));
        add(text);
    }
    std::string quoted() const {
        char text[40];
        std::snprintf(text, sizeof text, "\"%016llx%016llx\"", static_cast<unsigned long long>(a_),
                      static_cast<unsigned long long>(b_));
        return text;
    }

private:
    uint64_t a_ = 0xcbf29ce484222325ULL;
    uint64_t b_ = 0x84222325cbf29ce4ULL;
};

/* The first bytes of a small file (at most 255), or "" when it cannot be
 * read. */
std::string s_small_file(const std::string &path) {
    char buf[256];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string http_cache_tag(const request &req) {
    tag_hash h;
    h.add(HALBRIN_VERSION);
    h.add_stat("/proc/self/exe", true);
    const std::string git = std::string(req.cfg.wiki_root) + "/.git/";
    const std::string head = s_small_file(git + "HEAD");
    if (head.empty()) return {};
    h.add(head);
    /* The branch HEAD names, loose or packed. */
    if (head.starts_with("ref: ")) {
        std::string ref = head.substr(5);
        while (!ref.empty() && (ref.back() == '\n' || ref.back() == '\r')) ref.pop_back();
        h.add(s_small_file(git + ref));
        h.add_stat((git + "packed-refs").c_str());
    }
    const std::string pages = std::string(req.cfg.wiki_root) + "/pages";
    h.add_stat(pages.c_str());
    if (req.title[0]) h.add_stat((pages + "/" + req.title + ".wiki").c_str());
    h.add(std::string_view(reinterpret_cast<const char *>(&req.cfg), sizeof req.cfg));
    h.add(req.user);
    h.add(req.json ? "json" : "html");
    return h.quoted();
}

bool http_cache_fresh(const request &req, const std::string &tag) {
    if (tag.empty()) return false;
    std::string_view list = cgi_env(req.cgi, "HTTP_IF_NONE_MATCH", "");
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view one = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        while (one.starts_with(' ') || one.starts_with('\t')) one.remove_prefix(1);
        while (one.ends_with(' ') || one.ends_with('\t')) one.remove_suffix(1);
        /* If-None-Match compares weakly: a weak form of the tag matches. */
        if (one.starts_with("W/")) one.remove_prefix(2);
        if (one == "*" || one == tag) return true;
    }
    return false;
}

const char *http_cache_control(const request &req) {
    const std::string oldid = request_param(req, "oldid");
    const bool fixed = !oldid.empty() && (std::string_view(cgi_path_info(req.cgi)).starts_with("/wiki/") ||
                                          !request_param(req, "diff").empty());
    if (fixed) return req.user[0] ? "private, max-age=31536000, immutable" : "public, max-age=31536000, immutable";
    return req.user[0] ? "private, no-cache" : "no-cache";
}
