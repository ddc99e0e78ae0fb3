/* The recent-changes endpoint: the latest changes of the whole wiki. */
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "atom_feed.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "json_scan.h"
#include "request.h"
#include "wikidb_ext.h"

namespace {

constexpr int s_default_recent_limit = 50;
/* Pages listed for one change; a bulk edit of thousands of pages would
 * otherwise make the list as long as the wiki. */
constexpr int s_pages_per_change = 20;

/* Field widths of one recent change; values are cut to them. */
constexpr size_t s_rc_page_size = 256;
constexpr size_t s_rc_author_size = 128;
constexpr size_t s_rc_date_size = 64;
constexpr size_t s_rc_summary_size = 256;

/* The limit parameter read like atoi (leading number, else 0), kept only
 * when it is at least 1. */
int s_recent_limit(const request &req) {
    const std::string text = request_param(req, "limit");
    if (text.empty()) return s_default_recent_limit;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    return value >= 1 ? static_cast<int>(value) : s_default_recent_limit;
}

void s_write_change(FILE *out, std::string_view change) {
    char page[s_rc_page_size];
    char author[s_rc_author_size];
    char date[s_rc_date_size];
    char summary[s_rc_summary_size];
    if (json_scan_member(change, 0, "page", page, sizeof page) == json_scan_npos) return;
    json_scan_member(change, 0, "author", author, sizeof author);
    json_scan_member(change, 0, "date", date, sizeof date);
    json_scan_member(change, 0, "summary", summary, sizeof summary);

    char display[wiki_title_size];
    wiki_title_display(page, display, sizeof display);
    char url[wiki_title_url_size];
    wiki_title_url(page, url, sizeof url);
    html_write_line(out, "  <li>\n");
    html_write_line(out, "    (<a href=\"/history/%s\">hist</a>) — \n", {url});
    html_write_line(out, "    <a href=\"/wiki/%s\"><strong>%s</strong></a> — \n", {url, display});
    html_write_line(out, "    <span class=\"tsy-rc-date\">%s</span> — \n", {date});
    html_write_line(out, "    <span class=\"tsy-userlink\">%s</span> \n", {author});
    if (summary[0]) html_write_line(out, "    (<em>%s</em>)\n", {summary});
    /* A commit that changed many pages lists the first few. */
    const size_t more_at = json_scan_key(change, 0, "more");
    if (more_at != json_scan_npos) {
        const long more = std::strtol(std::string(change.substr(more_at, 24)).c_str(), nullptr, 10);
        std::fprintf(out, "    <span class=\"rc-more\">and %ld more page%s in this change</span>\n", more,
                     more == 1 ? "" : "s");
    }
    html_write_line(out, "  </li>\n");
}

}  // namespace

void recentchanges_write_items(FILE *out, const char *changes_json) {
    if (!out) return;
    if (!changes_json || changes_json[0] != '[') {
        std::fputs("  <li>No recent changes found.</li>\n", out);
        return;
    }
    std::string_view json(changes_json);
    size_t pos = 0;
    for (std::string_view change = json_scan_object(json, pos); !change.empty(); change = json_scan_object(json, pos)) {
        s_write_change(out, change);
        pos = static_cast<size_t>(change.data() - json.data()) + change.size();
    }
}

void handle_recentchanges(request &req) {
    if (atom_requested(req)) {
        atom_write_response(req, wikidb_get_recent_changes_json(req.db.get(), s_recent_limit(req)), nullptr);
    } else if (req.json) {
        const char *changes = wikidb_get_recent_changes_json(req.db.get(), s_recent_limit(req));
        request_json(req);
        utf8_write_valid(req.out, changes ? changes : "[]");
        std::fputs("\n", req.out);
    } else {
        const char *changes = wikidb_get_recent_changes_page_json(req.db.get(), s_recent_limit(req), s_pages_per_change);
        if (!changes) request_busy(req);
        request_page(req, "Recent Changes", nullptr, "recentchanges");
        std::fputs("<p>Track the most recent changes to the wiki on this page.</p>\n", req.out);
        std::fputs("<ul style=\"line-height: 2.0;\">\n", req.out);
        recentchanges_write_items(req.out, changes);
        std::fputs("</ul>\n", req.out);
    }
}
