#include "commands.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "handlers.h"
#include "http_cache.h"
#include "wiki_sync.h"

namespace {

/* Titles of the endpoints that name one: the path after the prefix. */
constexpr unsigned s_titled = REQUEST_TITLE | REQUEST_STORE;
constexpr unsigned s_writes = s_titled | REQUEST_POST;
/* The views of wiki content. */
constexpr unsigned s_shown = REQUEST_STORE | REQUEST_CACHED;

const command s_commands[] = {
    {"index", handle_index, {0, {}, nullptr}},
    {"wiki", handle_wiki, {s_titled | REQUEST_CACHED | REQUEST_KEEPABLE, "/wiki/", nullptr}},
    {"edit", handle_edit, {s_writes, "/edit/", "New_Page"}},
    {"history", handle_history, {s_titled | REQUEST_CACHED | REQUEST_TITLE_MAY_BE_EMPTY, "/history/", nullptr}},
    {"restore", handle_restore, {s_writes, "/restore/", nullptr}},
    {"delete", handle_delete, {s_writes, "/delete/", nullptr}},
    {"move", handle_move, {s_writes, "/move/", nullptr}},
    {"recentchanges", handle_recentchanges, {s_shown, {}, nullptr}},
    {"search", handle_search, {s_shown, {}, nullptr}},
    {"api", handle_api, {s_shown | REQUEST_DIE_JSON, {}, nullptr}},
    {"pages", handle_pages, {s_shown, {}, nullptr}},
    {"links", handle_links, {s_titled | REQUEST_CACHED, "/links/", nullptr}},
    {"static", handle_static, {0, {}, nullptr}},
    {"upload", handle_upload, {REQUEST_STORE | REQUEST_POST | REQUEST_UPLOAD, {}, nullptr}},
    {"media", handle_media, {s_titled, "/media/", nullptr}},
    {"sync", handle_sync, {REQUEST_STORE | REQUEST_POST, {}, nullptr}},
};

/* Where the answer of a view goes while it is made, so that a host may
 * keep it: memory, passed on to the client when the capture ends (also
 * when an error unwinds through it, so that the client gets what it would
 * have got without the capture). */
class answer_capture {
public:
    explicit answer_capture(request &req) : req_(req), client_(req.cgi.out) {
        memory_ = open_memstream(&bytes_, &size_);
        if (memory_) req_.out = req_.cgi.out = memory_;
    }
    answer_capture(const answer_capture &) = delete;
    answer_capture &operator=(const answer_capture &) = delete;
    ~answer_capture() {
        pass_on();
        std::free(bytes_);
    }
    /* Sends what was captured to the client and restores its stream; the
     * bytes sent (empty when memory could not be had), valid while the
     * capture lives. */
    std::string_view pass_on() {
        if (!memory_) return {};
        std::fclose(memory_);
        memory_ = nullptr;
        req_.out = req_.cgi.out = client_;
        std::fwrite(bytes_, 1, size_, client_);
        return {bytes_, size_};
    }

private:
    request &req_;
    FILE *client_;
    FILE *memory_ = nullptr;
    char *bytes_ = nullptr;
    size_t size_ = 0;
};

/* What a kept answer is filed under: everything of the request a view is
 * made of but the state of the wiki, which its entity tag names. */
std::string s_answer_key(const request &req) {
    std::string key = req.user;
    key += req.json ? "\njson" : "\nhtml";
    for (const char *part : {cgi_method(req.cgi), cgi_path_info(req.cgi), cgi_env(req.cgi, "QUERY_STRING", "")}) {
        key += '\n';
        key += part;
    }
    return key;
}

/* Sets the validators of a view up; true when the request has been
 * answered without the store: the client's copy is still the answer (304),
 * or answers holds it.  Otherwise *keep_as, when answers is given and the
 * answer may be kept, is the key to keep it under (else ""), and *version
 * its entity tag. */
bool s_answered_from_cache(request &req, const command &cmd, answer_cache *answers, std::string *keep_as,
                           std::string *version) {
    if (!(cmd.setup.flags & REQUEST_CACHED) || request_is_write(req)) return false;
    const http_validators v = http_cache_validators(req);
    if (v.tag.empty()) return false;
    req.cgi.extra_headers = "ETag: " + v.tag + "\r\nCache-Control: " + http_cache_control(req) + "\r\n";
    if (v.modified) req.cgi.extra_headers += "Last-Modified: " + http_cache_date(v.modified) + "\r\n";
    if (http_cache_fresh(req, v)) {
        cgi_header_status(req.cgi, 304, "Not Modified");
        cgi_headers_end(req.cgi);
        return true;
    }
    if (!answers || !(cmd.setup.flags & REQUEST_KEEPABLE) || !v.settled) return false;
    *keep_as = s_answer_key(req);
    *version = v.tag;
    if (!answers->answer(*keep_as, v.tag, req.cgi.nonce, req.cgi.extra_headers, req.out)) return false;
    keep_as->clear();
    return true;
}

}  // namespace

std::span<const command> commands() { return s_commands; }

const command *command_named(std::string_view name) {
    for (const command &c : s_commands)
        if (name == c.name) return &c;
    return nullptr;
}

const command *command_for_path(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    const std::string_view first = path.substr(0, path.find('/'));
    if (first.empty()) return path.empty() ? command_named("index") : nullptr;
    /* The site entry answers only "/", never "/index". */
    if (first == "index") return nullptr;
    return command_named(first);
}

std::string command_program_dir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string_view exe(path, static_cast<size_t>(n));
    return std::string(exe.substr(0, exe.rfind('/')));
}

std::string command_tool_path(const char *name) {
    const std::string dir = command_program_dir();
    if (dir.empty()) return {};
    /* The build tree's bin/ beside cgi-bin/; an installed bin/ beside libexec/halbrin/. */
    for (const char *at : {"/", "/../bin/", "/../../bin/"}) {
        std::string path = dir + at + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

int command_run(const command &cmd, cgi_request &cgi, const char *config_dir, command_host *host) {
    request req(cgi, config_dir, host ? &host->kept : nullptr, host ? &host->inputs : nullptr);
    answer_cache *answers = host ? &host->answers : nullptr;
    try {
        try {
            request_begin(req, cmd.setup);
            /* A client's copy that is still the answer, or a kept one,
             * costs no store. */
            std::string keep_as, version;
            if (s_answered_from_cache(req, cmd, answers, &keep_as, &version)) {
                request_end(req);
            } else if (keep_as.empty()) {
                request_open_store(req, cmd.setup);
                cmd.handle(req);
                request_end(req);
            } else {
                answer_capture capture(req);
                request_open_store(req, cmd.setup);
                cmd.handle(req);
                request_end(req);
                const std::string_view sent = capture.pass_on();
                if (req.keepable) answers->keep(keep_as, version, sent, cgi.nonce, cgi.extra_headers);
            }
            /* After the answer is out: a write that committed is pushed in
             * the background (a round asked for by POST /sync has just run). */
            if (request_is_write(req) && std::string_view(cmd.name) != "sync") wiki_sync_after_write(req.cfg);
        } catch (const std::bad_alloc &) {
            http_error err;
            err.reason = "Out of Memory";
            err.body_html = "<p>The wiki ran out of memory answering this request.</p>";
            throw err;
        }
    } catch (const http_error &err) {
        /* Unwinding has let go of what the handler held; the store is
         * closed before the answer, as a finished request closes it.  An
         * error is no view of content: it carries no validators. */
        request_release_store(req);
        cgi.extra_headers.clear();
        try {
            request_write_error(req, err);
        } catch (...) {
            /* Nothing more can be said than what was written. */
        }
    }
    std::fflush(cgi.out);
    return 0;
}
