/* The revision history (/history/Title): the revisions of a page, newest
 * first and a page of them at a time (offset=N skips the N newest), each
 * with links to view it, to compare it with the one before and to restore
 * it, and a form that compares any two; with oldid and diff given, the
 * difference between those two revisions instead.  In JSON, the store's
 * history document, or with limit or offset given its paged one. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "atom_feed.h"
#include "diff_view.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "page_sections.h"
#include "request.h"
#include "revisions.h"
#include "wikidb_ext.h"

namespace {

/* The list shows this many leading bytes of a revision hash. */
constexpr size_t s_short_hash_len = 8;
/* Revision names as the request gives them, cut here before they are
 * checked (a longer one is refused anyway). */
constexpr size_t s_name_size = 128;

void s_write_short_hash(FILE *out, const char *hash) {
    char short_hash[s_short_hash_len + 1];
    hb_strlcpy(short_hash, hash, sizeof short_hash);
    html_write_line(out, "<span class=\"tsy-hash\">%s</span>", {short_hash});
}

/* One item of a page's list: compare buttons, date (a link to the
 * revision), author, size and change, summary, and the revision's links.
 * list[i + 1], when there is one, is the next older revision. */
void s_write_page_item(FILE *out, const char *title, const revision_page &page, size_t i, bool writable) {
    const std::vector<revision_info> &revs = page.list;
    const revision_info &rev = revs[i];
    const revision_info *older = i + 1 < revs.size() ? &revs[i + 1] : nullptr;
    std::fputs("  <li>\n    ", out);
    /* Preselected: the first revision of the page against the one after it. */
    html_write_line(out, "<input type=\"radio\" name=\"oldid\" value=\"%s\" aria-label=\"Compare from %s\"",
                    {rev.hash, rev.date});
    std::fputs(i == 1 ? " checked>" : ">", out);
    html_write_line(out, "<input type=\"radio\" name=\"diff\" value=\"%s\" aria-label=\"Compare to %s\"",
                    {rev.hash, rev.date});
    std::fputs(i == 0 ? " checked>\n    " : ">\n    ", out);
    s_write_short_hash(out, rev.hash);
    html_write_line(out, " — <a href=\"/wiki/%s?oldid=%s\"><strong>%s</strong></a> — ",
                    {wiki_title_url_of(title).text, rev.hash, rev.date});
    html_write_line(out, "<span class=\"tsy-userlink\">%s</span> — <span class=\"tsy-size\">", {rev.author});
    revision_write_size(out, rev, older);
    std::fputs("</span>", out);
    if (rev.summary[0]) {
        std::fputs(" <span class=\"tsy-summary\">(<em>", out);
        section_summary_write(out, title, rev.summary);
        std::fputs("</em>)</span>", out);
    }
    if (std::strcmp(rev.page, title) != 0)
        html_write_line(out, " <span class=\"tsy-moved\">(as %s)</span>", {rev.page});
    html_write_line(out, "\n    <span class=\"tsy-history-links\">(<a href=\"/wiki/%s?oldid=%s\">view</a>",
                    {wiki_title_url_of(title).text, rev.hash});
    if (older)
        html_write_line(out, " | <a href=\"/history/%s?oldid=%s&amp;diff=%s\">diff</a>",
                        {wiki_title_url_of(title).text, older->hash, rev.hash});
    if (page.offset + i > 0 && writable)
        html_write_line(out, " | <a href=\"/restore/%s?oldid=%s\">restore this version</a>",
                        {wiki_title_url_of(title).text, rev.hash});
    std::fputs(")</span>\n  </li>\n", out);
}

/* One item of the whole wiki's list, which names no page. */
void s_write_wiki_item(FILE *out, const revision_info &rev) {
    std::fputs("  <li>\n    ", out);
    s_write_short_hash(out, rev.hash);
    html_write_line(out, " — <strong>%s</strong> — <span class=\"tsy-userlink\">%s</span>", {rev.date, rev.author});
    if (rev.summary[0]) html_write_line(out, " <span class=\"tsy-summary\">(<em>%s</em>)</span>", {rev.summary});
    std::fputs("\n  </li>\n", out);
}

/* A count of revisions the request gives as `name`: def when absent, not
 * a number or below min. */
size_t s_count_param(const request &req, const char *name, size_t def, size_t min) {
    const std::string text = request_param(req, name);
    if (text.empty()) return def;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value >= static_cast<long long>(min) ? static_cast<size_t>(value) : def;
}

/* The newer/older links of a history shown a page at a time, when it has
 * more than one page. */
void s_write_pager(FILE *out, const char *title, const revision_page &page) {
    if (page.offset == 0 && !page.more) return;
    const std::string url = std::string("/history/") + wiki_title_url_of(title).text;
    std::fputs("<nav class=\"tsy-pager\" aria-label=\"History pages\">\n", out);
    if (page.offset > 0) {
        const size_t newer = page.offset > revision_page_size ? page.offset - revision_page_size : 0;
        char link[wiki_title_url_size + 64];
        hb_snprintf(link, sizeof link, "%s?offset=%zu", url.c_str(), newer);
        html_write_line(out, "  <a rel=\"prev\" href=\"%s\">← Newer %s</a>\n",
                        {link, std::to_string(revision_page_size).c_str()});
    }
    if (page.more) {
        char link[wiki_title_url_size + 64];
        hb_snprintf(link, sizeof link, "%s?offset=%zu", url.c_str(), page.offset + page.shown);
        html_write_line(out, "  <a rel=\"next\" href=\"%s\">Older %s →</a>\n",
                        {link, std::to_string(revision_page_size).c_str()});
    }
    std::fputs("</nav>\n", out);
}

void s_write_history(request &req) {
    const char *title = req.title;
    revision_page page;
    if (!revisions_page(req.db.get(), title, s_count_param(req, "offset", 0, 0), page)) request_busy(req);
    const char *none = page.offset == 0 ? "  <li>No history recorded yet.</li>\n" : "  <li>No older revisions.</li>\n";
    if (!title[0]) {
        request_page(req, "Revision history of the wiki", nullptr, "history");
        std::fputs("<p>View revision history of the whole wiki:</p>\n<ul class=\"tsy-history\">\n", req.out);
        if (page.shown == 0) std::fputs(none, req.out);
        for (size_t i = 0; i < page.shown; ++i)
            s_write_wiki_item(req.out, page.list[i]);
        std::fputs("</ul>\n", req.out);
        s_write_pager(req.out, title, page);
        return;
    }
    request_title_page(req, "Revision history of ", "history");
    const bool exists = wikidb_get_page(req.db.get(), title) != nullptr;
    char display[wiki_title_size];
    wiki_title_display(title, display, sizeof display);
    html_write_line(req.out, "<p>View revision history of <strong>%s</strong>.", {display});
    if (exists && !req.cfg.read_only)
        html_write_line(req.out,
                        " <span class=\"tsy-page-actions\"><a href=\"/move/%s\">Move this page</a> · "
                        "<a href=\"/delete/%s\">Delete this page</a></span>",
                        {wiki_title_url_of(title).text, wiki_title_url_of(title).text});
    std::fputs("</p>\n", req.out);
    if (page.shown == 0) {
        std::fputs("<ul class=\"tsy-history\">\n", req.out);
        std::fputs(none, req.out);
        std::fputs("</ul>\n", req.out);
        s_write_pager(req.out, title, page);
        return;
    }
    html_write_line(req.out, "<form action=\"/history/%s\" method=\"get\">\n", {wiki_title_url_of(title).text});
    const char *compare =
        "<p><button type=\"submit\" class=\"tsy-btn-primary\">Compare selected revisions</button></p>\n";
    if (page.shown > 1) std::fputs(compare, req.out);
    std::fputs("<ul class=\"tsy-history\">\n", req.out);
    for (size_t i = 0; i < page.shown; ++i)
        s_write_page_item(req.out, title, page, i, !req.cfg.read_only);
    std::fputs("</ul>\n", req.out);
    if (page.shown > 1) std::fputs(compare, req.out);
    std::fputs("</form>\n", req.out);
    s_write_pager(req.out, title, page);
}

/* The revision of the page that the request names: refused with 400 when
 * name is no revision name, 404 when it is not a revision of this page,
 * 503 when the store could not answer in time. */
revision_context s_named_revision(request &req, const char *name) {
    if (!revision_name_ok(name)) {
        char message[s_name_size + 160];
        hb_snprintf(message, sizeof message,
                    "\"%s\" is not a revision name: revisions are named by the hashes in the page's history.", name);
        action_fail(req, 400, "Bad Revision", message);
    }
    revision_context ctx;
    const revision_lookup found = revision_locate(req.db.get(), req.title, name, ctx);
    if (found == revision_lookup::busy) request_busy(req);
    if (found == revision_lookup::missing) {
        char message[s_name_size + wiki_title_size + 64];
        hb_snprintf(message, sizeof message, "%s is not a revision of the page %s.", name, req.title);
        action_fail(req, 404, "Revision Not Found", message);
    }
    return ctx;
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
void s_write_diff_side(FILE *out, const char *title, const revision_context &side, bool older_side) {
    const revision_info &rev = side.rev;
    std::fputs("<td class=\"diff-meta\">\n", out);
    html_write_line(out, "  <div><a href=\"/wiki/%s?oldid=%s\"><strong>Revision as of %s</strong></a></div>\n",
                    {wiki_title_url_of(title).text, rev.hash, rev.date});
    html_write_line(out, "  <div><span class=\"tsy-userlink\">%s</span> · ", {rev.author});
    revision_write_size(out, rev, side.has_older ? &side.older : nullptr);
    std::fputs("</div>\n", out);
    if (rev.summary[0]) {
        std::fputs("  <div class=\"tsy-summary\">(<em>", out);
        section_summary_write(out, title, rev.summary);
        std::fputs("</em>)</div>\n", out);
    }
    if (older_side && side.has_older)
        html_write_line(out, "  <div><a href=\"/history/%s?oldid=%s&amp;diff=%s\">← Older edit</a></div>\n",
                        {wiki_title_url_of(title).text, side.older.hash, rev.hash});
    if (!older_side && side.has_newer)
        html_write_line(out, "  <div><a href=\"/history/%s?oldid=%s&amp;diff=%s\">Newer edit →</a></div>\n",
                        {wiki_title_url_of(title).text, rev.hash, side.newer.hash});
    std::fputs("</td>\n", out);
}

void s_diff(request &req, const char *from_name, const char *to_name) {
    revision_context from = s_named_revision(req, from_name);
    revision_context to = s_named_revision(req, to_name);
    /* Newest first: the older of the two has the larger place. */
    if (from.pos < to.pos) std::swap(from, to);
    const char *diff = s_diff_text(req, from.rev, to.rev);
    if (req.json) {
        request_json(req);
        std::fputs("{\"title\":", req.out);
        json_write_string(req.out, req.title);
        std::fputs(",\"diff\":", req.out);
        json_write_string(req.out, diff);
        std::fputs(",\"from\":", req.out);
        json_write_string(req.out, from.rev.hash);
        std::fputs(",\"to\":", req.out);
        json_write_string(req.out, to.rev.hash);
        std::fputs("}\n", req.out);
        return;
    }
    request_title_page(req, "Difference between revisions of ", "history");
    std::fputs("<h2>Difference between revisions</h2>\n<table class=\"diff-header\">\n<tr>\n", req.out);
    s_write_diff_side(req.out, req.title, from, true);
    s_write_diff_side(req.out, req.title, to, false);
    std::fputs("</tr>\n</table>\n", req.out);
    diff_view_write_table(req.out, diff);
    html_write_line(req.out, "<p><a href=\"/history/%s\">Back to the revision history</a></p>\n",
                    {wiki_title_url_of(req.title).text});
}

}  // namespace

/* An empty title stays empty (commands.cpp): the store then lists the
 * whole wiki. */
void handle_history(request &req) {
    if (req.title[0] && atom_requested(req)) {
        atom_write_response(req, revisions_of_history(req.db.get(), req.title), req.title);
        return;
    }
    char diff_to[s_name_size];
    char diff_from[s_name_size];
    hb_strlcpy(diff_to, request_param(req, "diff").c_str(), sizeof diff_to);
    hb_strlcpy(diff_from, request_param(req, "oldid").c_str(), sizeof diff_from);
    if (req.title[0] && diff_to[0] && diff_from[0]) return s_diff(req, diff_from, diff_to);

    if (req.json) {
        /* A caller that asks for a part of the history gets the paged
         * document; one that does not, the whole history as ever. */
        const bool paged = !request_param(req, "limit").empty() || !request_param(req, "offset").empty();
        const char *history = paged ? wikidb_get_history_page_json(req.db.get(), req.title,
                                                                   static_cast<long>(s_count_param(req, "offset", 0, 0)),
                                                                   static_cast<long>(
                                                                       s_count_param(req, "limit", revision_page_size, 1)))
                                    : wikidb_get_history_json(req.db.get(), req.title);
        if (paged && !history) request_busy(req);
        request_json(req);
        utf8_write_valid(req.out, history ? history : "[]");
        std::fputs("\n", req.out);
        return;
    }
    s_write_history(req);
}
