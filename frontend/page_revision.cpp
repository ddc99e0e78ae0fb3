/*
 * Answers a request for one stored revision, either as a JSON object or as a rendered page under a
 * banner. The revision lookup runs first and its result feeds both forms: the text goes to the
 * JSON writer or the renderer, the context with its neighbouring revisions to the banner. For the
 * page form, the contents box and body are built before the status line goes out, so an exception
 * from either comes before this code has written anything.
 */
#include "page_revision.h"

#include <cstring>
#include <vector>

#include "code_blocks.h"
#include "hb_cgi.h"
#include "page_actions.h"
#include "page_sections.h"
#include "revisions.h"
#include "wiki_render.h"
#include "wiki_skin.h"
#include "wtcore.h"

namespace {

// The length is the strlen of the text, so it counts bytes: a two-byte UTF-8 letter adds 2.
// "exists" is fixed at true because this runs after the lookup has found the revision.
void s_write_json(FILE *out, const char *title, const revision_info &rev, const char *text) {
    std::fputs("{\n  \"title\": ", out);
    json_write_string(out, title);
    std::fputs(",\n  \"exists\": true,\n", out);
    std::fprintf(out, "  \"length\": %zu,\n", std::strlen(text));
    std::fputs("  \"content\": ", out);
    json_write_string(out, text);
    std::fputs(",\n  \"revision\": ", out);
    json_write_string(out, rev.hash);
    std::fputs(",\n  \"author\": ", out);
    json_write_string(out, rev.author);
    std::fputs(",\n  \"date\": ", out);
    json_write_string(out, rev.date);
    std::fputs(",\n  \"summary\": ", out);
    json_write_string(out, rev.summary);
    std::fputs("\n}\n", out);
}

// ctx.pos is 0 for the current revision, which gets neither a diff with itself nor a restore link.
void s_write_banner(FILE *out, const char *title, const revision_context &ctx, bool writable) {
    const revision_info &rev = ctx.rev;
    const size_t i = ctx.pos;
    std::fputs("<div class=\"tsy-revision-banner\">\n", out);
    if (i == 0) std::fputs("  <p>This is the current revision of this page.</p>\n", out);
    html_write_line(out, "  <p>Revision as of <strong>%s</strong> by <span class=\"tsy-userlink\">%s</span>",
                    {rev.date, rev.author});
    if (rev.summary[0]) html_write_line(out, " (<em>%s</em>)", {rev.summary});
    html_write_line(out, " <span class=\"tsy-hash\">%s</span></p>\n  <p>", {rev.hash});
    html_write_line(out, "<a href=\"/wiki/%s\">Current version</a>", {wiki_title_url_of(title).text});
    if (i > 0) {
        html_write_line(out, " | <a href=\"/history/%s?oldid=%s&amp;diff=%s\">Diff with current</a>",
                        {wiki_title_url_of(title).text, rev.hash, ctx.newest});
    }
    // A neighbour's hash is read behind its flag, so a revision at either end of the history lacks
    // that link.
    if (ctx.has_newer)
        html_write_line(out, " | <a href=\"/wiki/%s?oldid=%s\">Newer revision →</a>",
                        {wiki_title_url_of(title).text, ctx.newer.hash});
    if (ctx.has_older)
        html_write_line(out, " | <a href=\"/wiki/%s?oldid=%s\">← Older revision</a>",
                        {wiki_title_url_of(title).text, ctx.older.hash});
    html_write_line(out, " | <a href=\"/history/%s\">History</a>", {wiki_title_url_of(title).text});
    if (i > 0 && writable)
        html_write_line(out,
                        " | <a class=\"tsy-restore-link\" href=\"/restore/%s?oldid=%s\">Restore this version</a>",
                        {wiki_title_url_of(title).text, rev.hash});
    std::fputs("</p>\n</div>\n", out);
}

}  // namespace

void page_revision_view(request &req, const char *name_arg) {
    char name[action_revision_name_size];
    hb_strlcpy(name, name_arg, sizeof name);
    // No test follows the lookup, so it has to end the request itself for a bad or unknown name.
    // found must outlive ctx and rev, which are references into it.
    const action_revision found = action_find_revision(req, name);
    const revision_context &ctx = found.ctx;
    const revision_info &rev = ctx.rev;
    const char *text = found.text;
    if (req.json) {
        request_json(req);
        s_write_json(req.out, req.title, rev, text);
        return;
    }
    /* The revision text is the handle's until the next revision lookup;
     * rendering reads other pages only, but the headings go first as on
     * the current page. */
    const std::string contents =
        wiki_skin_toc_html(wtcore_extract_headings_json(code_blocks_masked_text(text).c_str()), page_magic_words(text));
    const hb_heap_text html = wiki_render_to_html(req.db.get(), text, req.title, contents);
    cgi_header_status(req.cgi, 200, "OK");
    request_title_page(req, "Old revision of ", "view");
    s_write_banner(req.out, req.title, ctx, !req.cfg.read_only);
    // A null rendering leaves the banner alone, as fputs must not get a null pointer.
    if (html) std::fputs(html.get(), req.out);
}
