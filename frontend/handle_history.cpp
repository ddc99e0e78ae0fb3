/* The revision history (/history/Title): the revisions of a page, newest
 * first, under the diff between two of them when asked. */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "handlers.h"
#include "hb_cgi.h"
#include "json_scan.h"
#include "request.h"

namespace {

constexpr size_t s_hash_size = 64;
constexpr size_t s_author_size = 128;
constexpr size_t s_date_size = 64;
constexpr size_t s_summary_size = 256;
constexpr size_t s_diff_line_size = 1024;
/* The list shows this many leading bytes of a revision hash. */
constexpr size_t s_short_hash_len = 8;

void s_write_diff_table(const char *diff) {
    std::fputs("<h2>Difference between revisions</h2>\n<table class=\"diff-table\">\n", stdout);
    const std::string_view text(diff ? diff : "");
    if (text.empty()) std::fputs("<tr><td>No differences found.</td></tr>\n", stdout);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        const std::string_view whole = text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
        char line[s_diff_line_size];
        const size_t n = std::min(whole.size(), sizeof line - 1);
        std::memcpy(line, whole.data(), n);
        line[n] = '\0';
        const char *shown = line;
        switch (line[0]) {
        case '+':
            std::fputs("<tr><td class=\"diff-marker\">+</td><td class=\"diff-addedline\">", stdout);
            ++shown;
            break;
        case '-':
            std::fputs("<tr><td class=\"diff-marker\">-</td><td class=\"diff-deletedline\">", stdout);
            ++shown;
            break;
        case '@':
            std::fputs("<tr><td class=\"diff-marker\" style=\"color:#888;\">@@</td><td style=\"color:#888; "
                       "background:#f0f0f0;\">",
                       stdout);
            break;
        default:
            std::fputs("<tr><td class=\"diff-marker\"></td><td>", stdout);
            break;
        }
        html_escape_f(stdout, shown);
        std::fputs("</td></tr>\n", stdout);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    std::fputs("</table>\n<hr style=\"margin: 24px 0;\">\n", stdout);
}

/* Writes one <li> per revision object of the store's history array, read
 * as text: hash, then author, date and summary, each searched from where
 * the previous value ended. */
void s_write_revision_items(std::string_view json) {
    size_t pos = 0;
    while (pos < json.size()) {
        size_t at = json_scan_key(json, pos, "hash");
        if (at == json_scan_npos) return;
        char hash[s_hash_size];
        char author[s_author_size];
        char date[s_date_size];
        char summary[s_summary_size];
        struct field {
            std::string_view key;
            char *dst;
            size_t size;
        };
        const field fields[] = {{"author", author, sizeof author},
                                {"date", date, sizeof date},
                                {"summary", summary, sizeof summary}};
        size_t end = json_scan_quoted(json, at, hash, sizeof hash);
        if (end != json_scan_npos) at = end;
        for (const field &f : fields) {
            end = json_scan_member(json, at, f.key, f.dst, f.size);
            if (end != json_scan_npos) at = end;
        }
        hash[std::min(std::strlen(hash), s_short_hash_len)] = '\0';
        std::fputs("  <li>\n", stdout);
        html_write_line(stdout,
                        "    <span style=\"font-family: monospace; font-size: 13px; color: #555;\">%s</span> — ",
                        {hash});
        html_write_line(stdout, "    <strong>%s</strong> — ", {date});
        html_write_line(stdout, "    <span class=\"tsy-userlink\">%s</span> ", {author});
        if (summary[0]) html_write_line(stdout, "    <span style=\"color:#555;\">(<em>%s</em>)</span>", {summary});
        std::fputs("  </li>\n", stdout);
        /* The value found last ended at its closing quote. */
        pos = at + 1;
    }
}

}  // namespace

int handle_history(const char *title_arg) {
    /* An empty title stays empty: the store then lists the whole wiki. */
    request req;
    request_begin(req, {REQUEST_TITLE | REQUEST_TITLE_MAY_BE_EMPTY | REQUEST_STORE, "/history/", nullptr},
                  title_arg);
    wikidb_handle *db = req.db.get();
    const char *title = req.title;
    const char *diff_to = cgi_query("diff");
    const char *diff_from = cgi_query("oldid");
    const bool want_diff = diff_to[0] && diff_from[0];

    if (req.json) {
        request_json();
        if (want_diff) {
            std::fputs("{\"title\":\"", stdout);
            json_escape_f(stdout, title);
            std::fputs("\",\"diff\":", stdout);
            json_write_string(stdout, wikidb_get_diff(db, title, diff_from, diff_to));
            std::fputs("}\n", stdout);
        } else {
            const char *history = wikidb_get_history_json(db, title);
            std::fputs(history ? history : "[]", stdout);
            std::fputs("\n", stdout);
        }
        return request_end(req);
    }

    request_title_page(req, "Revision history of ", "history");
    if (want_diff) s_write_diff_table(wikidb_get_diff(db, title, diff_from, diff_to));
    char url[wiki_title_url_size];
    wiki_title_url(title, url, sizeof url);
    html_write_line(stdout, "<form action=\"/history/%s\" method=\"get\">\n", {url});
    char display[wiki_title_size];
    wiki_title_display(title, display, sizeof display);
    html_write_line(stdout, "<p>View revision history of <strong>%s</strong>:</p>\n", {display});
    std::fputs("<ul style=\"line-height: 1.8;\">\n", stdout);
    const char *history = wikidb_get_history_json(db, title);
    if (!history || history[0] != '[')
        std::fputs("  <li>No history recorded yet.</li>\n", stdout);
    else
        s_write_revision_items(history);
    std::fputs("</ul>\n</form>\n", stdout);
    return request_end(req);
}
