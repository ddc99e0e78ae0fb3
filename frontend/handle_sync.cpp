/* Keeping the wiki in step with another copy (/sync): GET shows the sync
 * status, POST runs one round (a webhook's target), and POST with
 * use_other=Title makes the version of that page from the other copy,
 * which a round could not merge, its current text. */
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "handlers.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "request.h"
#include "wiki_sync.h"
#include "wikidb_ext.h"

namespace {

/* A time of the status as "YYYY-MM-DD HH:MM:SS UTC", "never" for 0. */
std::string s_when(long long seconds) {
    // Negative values read as "never" too, so only a positive count of seconds reaches the
    // conversion.
    if (seconds <= 0) return "never";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm_utc;
    // Starts empty so that a time gmtime_r cannot convert gives an empty string instead of
    // uninitialised bytes. A four-digit year takes 23 characters and the terminator, well within
    // the 48.
    char text[48] = "";
    if (gmtime_r(&t, &tm_utc)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm_utc);
    return text;
}

// Unlike the page, this passes values through as the status holds them: times as plain seconds, a
// negative ahead or behind as that number, and conflicts as their raw entries rather than page
// titles.
void s_write_json(request &req, const wikidb_sync_status &st) {
    request_json(req);
    std::fputs("{\"remote\":", req.out);
    json_write_string(req.out, req.cfg.sync_remote);
    std::fputs(",\"branch\":", req.out);
    json_write_string(req.out, st.branch);
    std::fprintf(req.out,
                 ",\"last_attempt\":%lld,\"last_fetch\":%lld,\"last_push\":%lld,\"failures\":%ld,"
                 "\"ahead\":%ld,\"behind\":%ld,\"error\":",
                 st.last_attempt, st.last_fetch, st.last_push, st.failures, st.ahead, st.behind);
    json_write_string(req.out, st.error);
    std::fputs(",\"conflicts\":[", req.out);
    for (size_t i = 0; i < st.conflicts.count; ++i) {
        if (i) std::fputc(',', req.out);
        json_write_string(req.out, st.conflicts.items[i]);
    }
    std::fputs("]}\n", req.out);
}

void s_write_page(request &req, const wikidb_sync_status &st) {
    cgi_header_status(req.cgi, 200, "OK");
    request_page(req, "Sync", nullptr, "sync");
    // Without a remote the page ends here, with neither table nor button; the JSON form has no
    // such check and still writes every field.
    if (!req.cfg.sync_remote[0]) {
        std::fputs("<p>This wiki keeps in step with no other copy: set <code>sync_remote</code> in "
                   "<code>config.json</code> (or <code>WIKI_SYNC_REMOTE</code>) to a git remote.</p>\n",
                   req.out);
        return;
    }
    // A negative count means the number is not known, which must not be shown as 0, since 0 says
    // the copies are level: -1 gives "unknown", 0 gives "0".
    const std::string count_ahead = st.ahead < 0 ? "unknown" : std::to_string(st.ahead);
    const std::string count_behind = st.behind < 0 ? "unknown" : std::to_string(st.behind);
    html_write_line(req.out, "<table class=\"tsy-sync-status\">\n<tr><th>Remote</th><td><code>%s</code></td></tr>\n",
                    {req.cfg.sync_remote});
    html_write_line(req.out, "<tr><th>Branch</th><td>%s</td></tr>\n", {st.branch[0] ? st.branch : "(not synced yet)"});
    // The temporary string from s_when lives until the whole call ends, so its c_str() is valid
    // while the line is written.
    html_write_line(req.out, "<tr><th>Last fetch</th><td>%s</td></tr>\n", {s_when(st.last_fetch).c_str()});
    html_write_line(req.out, "<tr><th>Last push</th><td>%s</td></tr>\n", {s_when(st.last_push).c_str()});
    html_write_line(req.out, "<tr><th>Commits not yet pushed</th><td>%s</td></tr>\n", {count_ahead.c_str()});
    html_write_line(req.out, "<tr><th>Commits not yet taken in</th><td>%s</td></tr>\n", {count_behind.c_str()});
    html_write_line(req.out, "<tr><th>Last error</th><td class=\"tsy-sync-error\">%s</td></tr>\n</table>\n",
                    {st.error[0] ? st.error : "none"});
    if (st.conflicts.count) {
        std::fputs("<h2>Pages and files with a version that could not be merged</h2>\n"
                   "<ul class=\"tsy-sync-conflicts\">\n",
                   req.out);
        for (size_t i = 0; i < st.conflicts.count; ++i) {
            // An entry can stand for a page or a file, so it is first turned into the title of the
            // wiki page to link to; the link and the label both come from that title.
            const std::string page = wiki_sync_conflict_page(st.conflicts.items[i]);
            char shown[wiki_title_size];
            wiki_title_display(page.c_str(), shown, sizeof shown);
            html_write_line(req.out, "<li><a href=\"/wiki/%s\">%s</a></li>\n",
                            {wiki_title_url_of(page.c_str()).text, shown});
        }
        std::fputs("</ul>\n", req.out);
    }
    // A read-only wiki still shows its status, but without the button that would start a round.
    if (!req.cfg.read_only)
        std::fputs("<form method=\"post\" action=\"/sync\"><button type=\"submit\" class=\"tsy-btn-primary\">"
                   "Sync now</button></form>\n",
                   req.out);
}

/* Saves the other copy's version of the page named by use_other, if the
 * page still carries one; 409 when it does not. */
void s_use_other(request &req, std::string_view form, const char *named) {
    char title[wiki_title_size];
    wiki_normalize_title(named, title, sizeof title);
    // There is no return after request_refuse or action_fail here or below: the code relies on
    // both leaving the function, and would otherwise carry on with a refused title or a null text.
    if (const char *why = wiki_title_refused(req.db.get(), title)) request_refuse(req, 400, "Bad title", why);
    hb_strlcpy(req.title, title, sizeof req.title);
    char mine[WIKIDB_REVISION_SIZE], other[WIKIDB_REVISION_SIZE];
    // Only a result of 1 goes on, so a failed lookup is answered with 409 just like a page without
    // a conflict. The call also fills in both revisions, of which only the other copy's is used.
    if (wikidb_sync_conflict(req.db.get(), title, mine, other) != 1)
        action_fail(req, 409, "Nothing To Take", "This page carries no version from another copy any more.");
    const char *text = wikidb_get_revision(req.db.get(), title, other);
    if (!text) action_fail(req, 404, "Revision Not Found", "The other copy's version of this page cannot be read.");
    char author[action_author_size];
    action_author(req, form, author);
    // The other text goes in as an ordinary save on top of the current one, under the author
    // worked out for this request rather than the one who wrote that version.
    if (wikidb_save_page(req.db.get(), title, text, author, "Took the version from another copy") != 0)
        action_store_failed(req, "sync", "Save Failed", "Failed to commit the other version.");
    // The revision reported is the one the text was taken from, not the one this save has just
    // made.
    action_done(req, title, {{"revision", other}});
}

/* Uploads the other copy's version of the file named by use_other_file
 * anew, if the file still carries one; 409 when it does not. */
void s_use_other_file(request &req, std::string_view form, const char *name) {
    // The name is used as sent, not normalised as s_use_other does with a title, so this one
    // spelling goes into the page title, the conflict key and the restore.
    if (const char *why = wiki_title_refused(req.db.get(), name)) request_refuse(req, 400, "Bad file name", why);
    const std::string page = std::string("File:") + name;
    hb_strlcpy(req.title, page.c_str(), sizeof req.title);
    char mine[WIKIDB_REVISION_SIZE], other[WIKIDB_REVISION_SIZE];
    // Conflicts of files are looked up under a key made from the bare name, not under the "File:"
    // title that the request and the answer carry.
    if (wikidb_sync_conflict(req.db.get(), wiki_sync_file_key(name).c_str(), mine, other) != 1)
        action_fail(req, 409, "Nothing To Take", "This file carries no version from another copy any more.");
    char author[action_author_size];
    action_author(req, form, author);
    // No bytes pass through here: the store is given the revision and brings the file back from it
    // itself.
    if (wikidb_restore_file(req.db.get(), name, other, author) != 0)
        action_store_failed(req, "sync", "Save Failed", "Failed to commit the other version.");
    action_done(req, page.c_str(), {{"revision", other}});
}

}  // namespace

void handle_sync(request &req) {
    if (cgi_is_post(req.cgi)) {
        const hb_heap_text body = action_read_body(req);
        if (!body) action_fail(req, 500, "Sync Failed", "Out of memory reading the request.");
        // A view into body, not a copy, so body has to outlive every use of form, including those
        // in the two functions it is handed to.
        const std::string_view form(body.get());
        char use_other[wiki_title_size];
        action_param(req, form, "use_other", use_other, sizeof use_other);
        // An empty value counts as absent. A page is looked for before a file, so a form naming
        // both settles only the page. Both come before the remote check, so a conflict can still
        // be settled after sync_remote has been cleared.
        if (use_other[0]) return s_use_other(req, form, use_other);
        char use_other_file[wiki_title_size];
        action_param(req, form, "use_other_file", use_other_file, sizeof use_other_file);
        if (use_other_file[0]) return s_use_other_file(req, form, use_other_file);
        if (!req.cfg.sync_remote[0])
            request_refuse(req, 409, "No Remote", "This wiki has no remote to sync with (sync_remote).");
        // The round runs inside the request, so the caller gets its answer only once the round has
        // ended, and a webhook can tell from the 502 that it failed.
        if (wiki_sync_round(req.db.get(), req.cfg) != 0) {
            const std::string why = wikidb_last_error();
            request_refuse(req, 502, "Sync Failed", why.c_str());
        }
        if (req.json) {
            request_json(req);
            std::fputs("{\"result\":\"Success\",\"status\":\"ok\"}\n", req.out);
            return;
        }
        // A 303 makes the browser fetch the status with GET, so reloading the page it lands on
        // does not post another round.
        cgi_header_status(req.cgi, 303, "See Other");
        cgi_header_extra(req.cgi, "Location: /sync");
        cgi_headers_end(req.cgi);
        return;
    }
    // Left uninitialised: its fields may be read only after the call below has returned 0.
    wikidb_sync_status st;
    if (wikidb_get_sync_status(req.db.get(), &st) != 0)
        request_refuse(req, 500, "Sync Status", "The sync status cannot be read.");
    if (req.json) return s_write_json(req, st);
    s_write_page(req, st);
}
