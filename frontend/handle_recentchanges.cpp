/* The recent-changes endpoint: the latest changes of the whole wiki. */
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "atom_feed.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "page_sections.h"
#include "request.h"
#include "revisions.h"
#include "wikidb_ext.h"

namespace {

// Also stands in for a limit that is zero, negative or not a number, not just for a missing one.
constexpr int s_default_recent_limit = 50;
/* Pages listed for one change; a bulk edit of thousands of pages would
 * otherwise make the list as long as the wiki. */
constexpr int s_pages_per_change = 20;

/* The limit parameter read like atoi (leading number, else 0), kept only
 * when it is at least 1. */
int s_recent_limit(const request &req) {
    const std::string text = request_param(req, "limit");
    if (text.empty()) return s_default_recent_limit;
    // Text after the number is ignored: "20abc" gives 20, while "abc" gives 0 and so ends as the
    // default of 50.
    long value = std::strtol(text.c_str(), nullptr, 10);
    // Clamped before the cast to int below; where long is 64 bits wide, 3000000000 would otherwise
    // not fit and could turn into a negative limit.
    if (value > INT_MAX) value = INT_MAX;
    return value >= 1 ? static_cast<int>(value) : s_default_recent_limit;
}

// Writes one list item for one change. The title is used in two forms, the URL form inside the
// links and the display form as the visible text.
void s_write_change(FILE *out, const revision_info &change) {
    const char *const page = change.page;
    const char *const author = change.author;
    const char *const date = change.date;
    const char *const summary = change.summary;

    char display[wiki_title_size];
    wiki_title_display(page, display, sizeof display);
    char url[wiki_title_url_size];
    wiki_title_url(page, url, sizeof url);
    html_write_line(out, "  <li>\n");
    html_write_line(out, "    (<a href=\"/history/%s\">hist</a>) — \n", {url});
    html_write_line(out, "    <a href=\"/wiki/%s\"><strong>%s</strong></a> — \n", {url, display});
    html_write_line(out, "    <span class=\"tsy-rc-date\">%s</span> — \n", {date});
    html_write_line(out, "    <span class=\"tsy-userlink\">%s</span> \n", {author});
    // The parentheses belong to the summary, so a change without one shows neither. The summary
    // has its own writer, which also takes the page, instead of going through html_write_line like
    // the other fields.
    if (summary[0]) {
        std::fputs("    (<em>", out);
        section_summary_write(out, page, summary);
        std::fputs("</em>)\n", out);
    }
    /* A commit that changed many pages lists the first few. */
    if (change.more > 0) {
        const long more = change.more;
        std::fprintf(out, "    <span class=\"rc-more\">and %ld more page%s in this change</span>\n", more,
                     more == 1 ? "" : "s");
    }
    html_write_line(out, "  </li>\n");
}

}  // namespace

// Writes only the items, so the caller must supply the list element around them. They appear in
// the order of the vector, and a null stream writes nothing.
void recentchanges_write_items(FILE *out, const std::vector<revision_info> &changes) {
    if (!out) return;
    for (const revision_info &change : changes)
        s_write_change(out, change);
}

void handle_recentchanges(request &req) {
    // The feed is tested first, so a request that asks for both a feed and JSON gets the feed.
    if (atom_requested(req)) {
        std::vector<revision_info> changes;
        revisions_of_recent_changes(req.db.get(), s_recent_limit(req), 0, changes);
        atom_write_response(req, changes, nullptr);
    } else if (req.json) {
        const char *changes = wikidb_get_recent_changes_json(req.db.get(), s_recent_limit(req));
        request_json(req);
        // A null result from the store becomes an empty array, so the client still receives a JSON
        // document.
        utf8_write_valid(req.out, changes ? changes : "[]");
        std::fputs("\n", req.out);
    } else {
        std::vector<revision_info> changes;
        // The changes are read before request_page starts the output, so a failed read can be
        // answered with the busy response alone, not in the middle of a page.
        if (!revisions_of_recent_changes(req.db.get(), s_recent_limit(req), s_pages_per_change, changes))
            request_busy(req);
        request_page(req, "Recent Changes", nullptr, "recentchanges");
        std::fputs("<p>Track the most recent changes to the wiki on this page.</p>\n", req.out);
        std::fputs("<ul style=\"line-height: 2.0;\">\n", req.out);
        recentchanges_write_items(req.out, changes);
        std::fputs("</ul>\n", req.out);
    }
}
