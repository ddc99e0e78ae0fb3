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

void s_write_banner(const char *title, const revision_context &ctx, bool writable) {
    const revision_info &rev = ctx.rev;
    const size_t i = ctx.pos;
    std::fputs("<div class=\"tsy-revision-banner\">\n", stdout);
    if (i == 0) std::fputs("  <p>This is the current revision of this page.</p>\n", stdout);
    html_write_line(stdout, "  <p>Revision as of <strong>%s</strong> by <span class=\"tsy-userlink\">%s</span>",
                    {rev.date, rev.author});
    if (rev.summary[0]) html_write_line(stdout, " (<em>%s</em>)", {rev.summary});
    html_write_line(stdout, " <span class=\"tsy-hash\">%s</span></p>\n  <p>", {rev.hash});
    html_write_line(stdout, "<a href=\"/wiki/%s\">Current version</a>", {wiki_title_url_of(title).text});
    if (i > 0) {
        html_write_line(stdout, " | <a href=\"/history/%s?oldid=%s&amp;diff=%s\">Diff with current</a>",
                        {wiki_title_url_of(title).text, rev.hash, ctx.newest});
    }
    if (ctx.has_newer)
        html_write_line(stdout, " | <a href=\"/wiki/%s?oldid=%s\">Newer revision →</a>",
                        {wiki_title_url_of(title).text, ctx.newer.hash});
    if (ctx.has_older)
        html_write_line(stdout, " | <a href=\"/wiki/%s?oldid=%s\">← Older revision</a>",
                        {wiki_title_url_of(title).text, ctx.older.hash});
    html_write_line(stdout, " | <a href=\"/history/%s\">History</a>", {wiki_title_url_of(title).text});
    if (i > 0 && writable)
        html_write_line(stdout,
                        " | <a class=\"tsy-restore-link\" href=\"/restore/%s?oldid=%s\">Restore this version</a>",
                        {wiki_title_url_of(title).text, rev.hash});
    std::fputs("</p>\n</div>\n", stdout);
}

}  // namespace

int page_revision_view(request &req, const char *name_arg) {
    char name[action_revision_name_size];
    hb_strlcpy(name, name_arg, sizeof name);
    const action_revision found = action_find_revision(req, name);
    const revision_context &ctx = found.ctx;
    const revision_info &rev = ctx.rev;
    const char *text = found.text;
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
    s_write_banner(req.title, ctx, !req.cfg.read_only);
    if (headings) wiki_skin_render_toc(stdout, headings);
    if (html) std::fputs(html.get(), stdout);
    return request_end(req);
}
