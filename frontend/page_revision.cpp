#include "page_revision.h"

#include <cstring>
#include <vector>

#include "hb_cgi.h"
#include "page_actions.h"
#include "revisions.h"
#include "wiki_render.h"
#include "wiki_skin.h"
#include "wtcore.h"

namespace {

constexpr size_t s_name_size = 128;

void s_write_json(const char *title, const revision_info &rev, const char *text) {
    std::fputs("{\n  \"title\": ", stdout);
    json_write_string(stdout, title);
    std::fputs(",\n  \"exists\": true,\n", stdout);
    std::fprintf(stdout, "  \"length\": %zu,\n", std::strlen(text));
    std::fputs("  \"content\": ", stdout);
    json_write_string(stdout, text);
    std::fputs(",\n  \"revision\": ", stdout);
    json_write_string(stdout, rev.hash);
    std::fputs(",\n  \"author\": ", stdout);
    json_write_string(stdout, rev.author);
    std::fputs(",\n  \"date\": ", stdout);
    json_write_string(stdout, rev.date);
    std::fputs(",\n  \"summary\": ", stdout);
    json_write_string(stdout, rev.summary);
    std::fputs("\n}\n", stdout);
}

void s_write_banner(const char *title, const std::vector<revision_info> &revs, size_t i, bool writable) {
    const revision_info &rev = revs[i];
    std::fputs("<div class=\"tsy-revision-banner\">\n", stdout);
    if (i == 0)
        std::fputs("  <p>This is the current revision of this page.</p>\n", stdout);
    html_write_line(stdout, "  <p>Revision as of <strong>%s</strong> by <span class=\"tsy-userlink\">%s</span>",
                    {rev.date, rev.author});
    if (rev.summary[0]) html_write_line(stdout, " (<em>%s</em>)", {rev.summary});
    html_write_line(stdout, " <span class=\"tsy-hash\">%s</span></p>\n  <p>", {rev.hash});
    html_write_line(stdout, "<a href=\"/wiki/%s\">Current version</a>", {wiki_title_url_of(title).text});
    if (i > 0) {
        html_write_line(stdout, " | <a href=\"/history/%s?oldid=%s&amp;diff=%s\">Diff with current</a>",
                        {wiki_title_url_of(title).text, rev.hash, revs[0].hash});
        html_write_line(stdout, " | <a href=\"/wiki/%s?oldid=%s\">Newer revision →</a>", {wiki_title_url_of(title).text, revs[i - 1].hash});
    }
    if (i + 1 < revs.size())
        html_write_line(stdout, " | <a href=\"/wiki/%s?oldid=%s\">← Older revision</a>", {wiki_title_url_of(title).text, revs[i + 1].hash});
    html_write_line(stdout, " | <a href=\"/history/%s\">History</a>", {wiki_title_url_of(title).text});
    if (i > 0 && writable)
        html_write_line(stdout, " | <a class=\"tsy-restore-link\" href=\"/restore/%s?oldid=%s\">Restore this version</a>",
                        {wiki_title_url_of(title).text, rev.hash});
    std::fputs("</p>\n</div>\n", stdout);
}

}  // namespace

int page_revision_view(request &req, const char *name_arg) {
    char name[s_name_size];
    hb_strlcpy(name, name_arg, sizeof name);
    if (!revision_name_ok(name)) {
        char message[s_name_size + 160];
        hb_snprintf(message, sizeof message,
                    "\"%s\" is not a revision name: revisions are named by the hashes in the page's history.", name);
        action_fail(req, 400, "Bad Revision", message);
    }
    const auto revs = revisions_of_page(req.db.get(), req.title);
    const size_t i = revision_find(revs, name);
    char message[s_name_size + wiki_title_size + 96];
    if (i == revs.size()) {
        hb_snprintf(message, sizeof message, "%s is not a revision of the page %s.", name, req.title);
        action_fail(req, 404, "Revision Not Found", message);
    }
    const revision_info &rev = revs[i];
    const char *text = wikidb_get_revision(req.db.get(), rev.page, rev.hash);
    if (!text) {
        hb_snprintf(message, sizeof message, "In revision %s the page %s has no text: that revision deleted it.", name,
                    req.title);
        action_fail(req, 404, "Revision Not Found", message);
    }
    if (req.json) {
        request_json();
        s_write_json(req.title, rev, text);
        return request_end(req);
    }
    /* The revision text is the handle's until the next revision lookup;
     * rendering reads other pages only, but the headings go first as on
     * the current page. */
    const char *headings = wtcore_extract_headings_json(text);
    const hb_heap_text html = wiki_render_to_html(req.db.get(), text, req.title);
    cgi_header_status(200, "OK");
    request_title_page(req, "Old revision of ", "view");
    s_write_banner(req.title, revs, i, !req.cfg.read_only);
    if (headings) wiki_skin_render_toc(stdout, headings);
    if (html) std::fputs(html.get(), stdout);
    return request_end(req);
}
