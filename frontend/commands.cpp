#include "commands.h"

#include <cstdio>
#include <new>

#include "handlers.h"

namespace {

/* Titles of the endpoints that name one: the path after the prefix. */
constexpr unsigned s_titled = REQUEST_TITLE | REQUEST_STORE;
constexpr unsigned s_writes = s_titled | REQUEST_POST;

const command s_commands[] = {
    {"index", handle_index, {0, {}, nullptr}},
    {"wiki", handle_wiki, {s_titled, "/wiki/", nullptr}},
    {"edit", handle_edit, {s_writes, "/edit/", "New_Page"}},
    {"history", handle_history, {s_titled | REQUEST_TITLE_MAY_BE_EMPTY, "/history/", nullptr}},
    {"restore", handle_restore, {s_writes, "/restore/", nullptr}},
    {"delete", handle_delete, {s_writes, "/delete/", nullptr}},
    {"move", handle_move, {s_writes, "/move/", nullptr}},
    {"recentchanges", handle_recentchanges, {REQUEST_STORE, {}, nullptr}},
    {"search", handle_search, {REQUEST_STORE, {}, nullptr}},
    {"api", handle_api, {REQUEST_STORE | REQUEST_DIE_JSON, {}, nullptr}},
    {"pages", handle_pages, {REQUEST_STORE, {}, nullptr}},
    {"links", handle_links, {s_titled, "/links/", nullptr}},
};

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

int command_run(const command &cmd, cgi_request &cgi, const char *config_dir) {
    request req(cgi, config_dir);
    try {
        try {
            request_begin(req, cmd.setup);
            cmd.handle(req);
            request_end(req);
        } catch (const std::bad_alloc &) {
            http_error err;
            err.reason = "Out of Memory";
            err.body_html = "<p>The wiki ran out of memory answering this request.</p>";
            throw err;
        }
    } catch (const http_error &err) {
        /* Unwinding has let go of what the handler held; the store is
         * closed before the answer, as a finished request closes it. */
        req.db.reset();
        try {
            request_write_error(req, err);
        } catch (...) {
            /* Nothing more can be said than what was written. */
        }
    }
    std::fflush(cgi.out);
    return 0;
}
