/* The revision history (/history/Title): the revisions of a page, newest
 * first, each with links to view it, to compare it with the one before and
 * to restore it, and a form that compares any two; with oldid and diff
 * given, the difference between those two revisions instead. */
#include <cstring>
#include <string_view>
#include <vector>

#include "atom_feed.h"
#include "diff_view.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "request.h"
#include "revisions.h"
#include "wikidb_ext.h"

namespace {

/* The list shows this many leading bytes of a revision hash. */
constexpr size_t s_short_hash_len = 8;
/* Revision names as the request gives them, cut here before they are
 * checked (a longer one is refused anyway). */
constexpr size_t s_name_size = 128;

void s_write_short_hash(const char *hash) {
    char short_hash[s_short_hash_len + 1];
    hb_strlcpy(short_hash, hash, sizeof short_hash);
    html_write_line(stdout, "<span class=\"tsy-hash\">%s</span>", {short_hash});
}

/* One item of a page's list: compare buttons, date (a link to the
 * revision), author, size and change, summary, and the revision's
 * links. */
void s_write_page_item(const char *title, const std::vector<revision_info> &revs, size_t i, bool writable) {
    const revision_info &rev = revs[i];
    const revision_info *older = i + 1 < revs.size() ? &revs[i + 1] : nullptr;
    std::fputs("  <li>\n    ", stdout);
    /* Preselected: the newest revision against the one before it. */
    html_write_line(stdout, "<input type=\"radio\" name=\"oldid\" value=\"%s\" aria-label=\"Compare from %s\"",
                    {rev.hash, rev.date});
    std::fputs(i == 1 ? " checked>" : ">", stdout);
    html_write_line(stdout, "<input type=\"radio\" name=\"diff\" value=\"%s\" aria-label=\"Compare to %s\"",
                    {rev.hash, rev.date});
    std::fputs(i == 0 ? " checked>\n    " : ">\n    ", stdout);
    s_write_short_hash(rev.hash);
    html_write_line(stdout, " — <a href=\"/wiki/%s?oldid=%s\"><strong>%s</strong></a> — ", {wiki_title_url_of(title).text, rev.hash, rev.date});
    html_write_line(stdout, "<span class=\"tsy-userlink\">%s</span> — <span class=\"tsy-size\">", {rev.author});
    revision_write_size(stdout, rev, older);
    std::fputs("</span>", stdout);
    if (rev.summary[0]) html_write_line(stdout, " <span class=\"tsy-summary\">(<em>%s</em>)</span>", {rev.summary});
    if (std::strcmp(rev.page, title) != 0) html_write_line(stdout, " <span class=\"tsy-moved\">(as %s)</span>", {rev.page});
    html_write_line(stdout, "\n    <span class=\"tsy-history-links\">(<a href=\"/wiki/%s?oldid=%s\">view</a>",
                    {wiki_title_url_of(title).text, rev.hash});
    if (older)
        html_write_line(stdout, " | <a href=\"/history/%s?oldid=%s&amp;diff=%s\">diff</a>", {wiki_title_url_of(title).text, older->hash, rev.hash});
    if (i > 0 && writable)
        html_write_line(stdout, " | <a href=\"/restore/%s?oldid=%s\">restore this version</a>", {wiki_title_url_of(title).text, rev.hash});
    std::fputs(")</span>\n  </li>\n", stdout);
}

/* One item of the whole wiki's list, which names no page. */
void s_write_wiki_item(const revision_info &rev) {
    std::fputs("  <li>\n    ", stdout);
    s_write_short_hash(rev.hash);
    html_write_line(stdout, " — <strong>%s</strong> — <span class=\"tsy-userlink\">%s</span>", {rev.date, rev.author});
    if (rev.summary[0]) html_write_line(stdout, " <span class=\"tsy-summary\">(<em>%s</em>)</span>", {rev.summary});
    std::fputs("\n  </li>\n", stdout);
}

void s_write_history(request &req) {
    const char *title = req.title;
    request_title_page(req, "Revision history of ", "history");
    if (!title[0]) {
        std::fputs("<p>View revision history of the whole wiki:</p>\n<ul class=\"tsy-history\">\n", stdout);
        const auto revs = revisions_parse(wikidb_get_history_json(req.db.get(), ""), "");
        if (revs.empty()) std::fputs("  <li>No history recorded yet.</li>\n", stdout);
        for (const revision_info &rev : revs) s_write_wiki_item(rev);
        std::fputs("</ul>\n", stdout);
        return;
    }
    const auto revs = revisions_of_page(req.db.get(), title);
    const bool exists = wikidb_get_page(req.db.get(), title) != nullptr;
    char display[wiki_title_size];
    wiki_title_display(title, display, sizeof display);
    html_write_line(stdout, "<p>View revision history of <strong>%s</strong>.", {display});
    if (exists && !req.cfg.read_only)
        html_write_line(stdout,
                        " <span class=\"tsy-page-actions\"><a href=\"/move/%s\">Move this page</a> · "
                        "<a href=\"/delete/%s\">Delete this page</a></span>",
                        {wiki_title_url_of(title).text, wiki_title_url_of(title).text});
    std::fputs("</p>\n", stdout);
    if (revs.empty()) {
        std::fputs("<ul class=\"tsy-history\">\n  <li>No history recorded yet.</li>\n</ul>\n", stdout);
        return;
    }
    html_write_line(stdout, "<form action=\"/history/%s\" method=\"get\">\n", {wiki_title_url_of(title).text});
    const char *compare = "<p><button type=\"submit\" class=\"tsy-btn-primary\">Compare selected revisions</button></p>\n";
    if (revs.size() > 1) std::fputs(compare, stdout);
    std::fputs("<ul class=\"tsy-history\">\n", stdout);
    for (size_t i = 0; i < revs.size(); ++i) s_write_page_item(title, revs, i, !req.cfg.read_only);
    std::fputs("</ul>\n", stdout);
    if (revs.size() > 1) std::fputs(compare, stdout);
    std::fputs("</form>\n", stdout);
}

/* The revision that the request names as `what` ("oldid" or "diff"):
 * refused with 400 when it is no revision name, 404 when it is not a
 * revision of this page. */
size_t s_named_revision(request &req, const std::vector<revision_info> &revs, const char *name) {
    if (!revision_name_ok(name)) {
        char message[s_name_size + 160];
        hb_snprintf(message, sizeof message,
                    "\"%s\" is not a revision name: revisions are named by the hashes in the page's history.", name);
        action_fail(req, 400, "Bad Revision", message);
    }
    const size_t i = revision_find(revs, name);
    if (i == revs.size()) {
        char message[s_name_size + wiki_title_size + 64];
        hb_snprintf(message, sizeof message, "%s is not a revision of the page %s.", name, req.title);
        action_fail(req, 404, "Revision Not Found", message);
    }
    return i;
}

/* git's diff from one revision of the page to another, each under the
 * title the page had then. */
const char *s_diff_text(request &req, const revision_info &from, const revision_info &to) {
    wikidb_handle *db = req.db.get();
    if (std::strcmp(from.page, to.page) != 0) {
        if (const char *diff = wikidb_get_diff_between(db, from.page, from.hash, to.page, to.hash)) return diff;
    }
    return wikidb_get_diff(db, to.page, from.hash, to.hash);
}

/* One side of the diff's header: which revision, when, by whom, why, and
 * the step to the neighbouring difference on that side. */
void s_write_diff_side(const char *title, const std::vector<revision_info> &revs, size_t i, bool older_side) {
    const revision_info &rev = revs[i];
    std::fputs("<td class=\"diff-meta\">\n", stdout);
    html_write_line(stdout, "  <div><a href=\"/wiki/%s?oldid=%s\"><strong>Revision as of %s</strong></a></div>\n",
                    {wiki_title_url_of(title).text, rev.hash, rev.date});
    html_write_line(stdout, "  <div><span class=\"tsy-userlink\">%s</span> · ", {rev.author});
    revision_write_size(stdout, rev, i + 1 < revs.size() ? &revs[i + 1] : nullptr);
    std::fputs("</div>\n", stdout);
    if (rev.summary[0]) html_write_line(stdout, "  <div class=\"tsy-summary\">(<em>%s</em>)</div>\n", {rev.summary});
    if (older_side && i + 1 < revs.size())
        html_write_line(stdout, "  <div><a href=\"/history/%s?oldid=%s&amp;diff=%s\">← Older edit</a></div>\n",
                        {wiki_title_url_of(title).text, revs[i + 1].hash, rev.hash});
    if (!older_side && i > 0)
        html_write_line(stdout, "  <div><a href=\"/history/%s?oldid=%s&amp;diff=%s\">Newer edit →</a></div>\n",
                        {wiki_title_url_of(title).text, rev.hash, revs[i - 1].hash});
    std::fputs("</td>\n", stdout);
}

int s_diff(request &req, const char *from_name, const char *to_name) {
    const auto revs = revisions_of_page(req.db.get(), req.title);
    size_t from = s_named_revision(req, revs, from_name);
    size_t to = s_named_revision(req, revs, to_name);
    /* Newest first: the older of the two has the larger index. */
    if (from < to) std::swap(from, to);
    const char *diff = s_diff_text(req, revs[from], revs[to]);
    if (req.json) {
        request_json();
        std::fputs("{\"title\":", stdout);
        json_write_string(stdout, req.title);
        std::fputs(",\"diff\":", stdout);
        json_write_string(stdout, diff);
        std::fputs(",\"from\":", stdout);
        json_write_string(stdout, revs[from].hash);
        std::fputs(",\"to\":", stdout);
        json_write_string(stdout, revs[to].hash);
        std::fputs("}\n", stdout);
        return request_end(req);
    }
    request_title_page(req, "Difference between revisions of ", "history");
    std::fputs("<h2>Difference between revisions</h2>\n<table class=\"diff-header\">\n<tr>\n", stdout);
    s_write_diff_side(req.title, revs, from, true);
    s_write_diff_side(req.title, revs, to, false);
    std::fputs("</tr>\n</table>\n", stdout);
    diff_view_write_table(stdout, diff);
    html_write_line(stdout, "<p><a href=\"/history/%s\">Back to the revision history</a></p>\n", {wiki_title_url_of(req.title).text});
    return request_end(req);
}

}  // namespace

int handle_history(const char *title_arg) {
    /* An empty title stays empty: the store then lists the whole wiki. */
    request req;
    request_begin(req, {REQUEST_TITLE | REQUEST_TITLE_MAY_BE_EMPTY | REQUEST_STORE, "/history/", nullptr},
                  title_arg);
    if (req.title[0] && atom_requested()) {
        atom_write_response(req, wikidb_get_history_json(req.db.get(), req.title), req.title);
        return request_end(req);
    }
    char diff_to[s_name_size];
    char diff_from[s_name_size];
    hb_strlcpy(diff_to, cgi_query("diff"), sizeof diff_to);
    hb_strlcpy(diff_from, cgi_query("oldid"), sizeof diff_from);
    if (req.title[0] && diff_to[0] && diff_from[0]) return s_diff(req, diff_from, diff_to);

    if (req.json) {
        request_json();
        const char *history = wikidb_get_history_json(req.db.get(), req.title);
        utf8_write_valid(stdout, history ? history : "[]");
        std::fputs("\n", stdout);
        return request_end(req);
    }
    s_write_history(req);
    return request_end(req);
}
