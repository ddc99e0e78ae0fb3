/* The page view (/wiki/Title): the rendered article, the invitation to
 * create a missing page, or the page source as JSON. */
#include <cstring>

#include "handlers.h"
#include "hb_cgi.h"
#include "request.h"
#include "wiki_render.h"
#include "wiki_skin.h"
#include "wtcore.h"

namespace {

void s_write_page_json(const char *title, const char *text) {
    std::fputs("{\n  \"title\": \"", stdout);
    json_escape_f(stdout, title);
    std::fputs("\",\n", stdout);
    std::fprintf(stdout, "  \"exists\": %s,\n", text ? "true" : "false");
    std::fprintf(stdout, "  \"length\": %zu,\n", text ? std::strlen(text) : size_t{0});
    std::fputs("  \"content\": ", stdout);
    if (text)
        json_write_string(stdout, text);
    else
        std::fputs("null", stdout);
    std::fputs("\n}\n", stdout);
}

/* The invitation to create a missing page; a read-only wiki offers only
 * the search. */
void s_write_missing_page(wikidb_handle *db, const char *title, bool read_only) {
    /* The search link carries the title as a query value, so it is
     * URL-encoded first: HTML escaping alone would let a "&", "#" or "?" in
     * the title end the value early. */
    char query_value[wiki_title_size * 3];
    url_encode(title, query_value, sizeof query_value);
    char url[wiki_title_url_size];
    wiki_title_url(title, url, sizeof url);
    std::fputs("<div class=\"noarticletext\" style=\"padding: 16px; background: #fdfdfd; border: 1px solid "
               "#c8ccd1; margin-top: 12px;\">\n",
               stdout);
    std::fputs("  <p>There is currently no text in this page.</p>\n", stdout);
    /* A "+" used to become "_" in titles: a page saved under that rule is
     * still where an old link finds it, one click away. */
    char legacy[wiki_title_size];
    wiki_legacy_title(title, legacy, sizeof legacy);
    if (legacy[0] && std::strcmp(legacy, title) != 0 && wikidb_get_page(db, legacy)) {
        char legacy_url[wiki_title_url_size];
        wiki_title_url(legacy, legacy_url, sizeof legacy_url);
        char display[wiki_title_size];
        wiki_title_display(legacy, display, sizeof display);
        html_write_line(stdout, "  <p>A page saved earlier under this name is <a href=\"/wiki/%s\">%s</a>.</p>\n",
                        {legacy_url, display});
    }
    if (read_only) {
        html_write_line(stdout,
                        "  <p>You can <a href=\"/search?q=%s\">search for this page title</a> in other "
                        "pages.</p>\n</div>\n",
                        {query_value});
        return;
    }
    html_write_line(stdout,
                    "  <p>You can <a href=\"/search?q=%s\">search for this page title</a> in other pages, or "
                    "<a class=\"new\" href=\"/edit/%s\">create this page</a>.</p>\n",
                    {query_value, url});
    html_write_line(stdout,
                    "  <p><a class=\"tsy-btn-primary\" href=\"/edit/%s\" style=\"display:inline-block; "
                    "text-decoration:none;\">Create page</a></p>\n",
                    {url});
    std::fputs("</div>\n", stdout);
}

/* After a save that was merged with another edit (the editor redirects
 * here with merged=1 and the two revisions): the user is told, with the
 * other edit's diff one click away. */
void s_write_merge_notice(const char *title) {
    const char *from = cgi_query("oldid");
    const char *to = cgi_query("diff");
    if (std::strcmp(cgi_query("merged"), "1") != 0 || !wiki_is_revision(from, false) || !wiki_is_revision(to, false))
        return;
    char url[wiki_title_url_size];
    wiki_title_url(title, url, sizeof url);
    html_write_line(stdout,
                    "<div class=\"tsy-notice\" id=\"merge-notice\"><p>Your edit was merged with another edit saved "
                    "since you opened the editor. <a href=\"/history/%s?oldid=%s&amp;diff=%s\">See the other "
                    "edit</a>.</p></div>\n",
                    {url, from, to});
}

}  // namespace

int handle_wiki(const char *title_arg) {
    request req;
    request_begin(req, {REQUEST_TITLE | REQUEST_STORE, "/wiki/", nullptr}, title_arg);
    const char *text = wikidb_get_page(req.db.get(), req.title);

    if (req.json) {
        request_json();
        s_write_page_json(req.title, text);
    } else if (text) {
        /* Rendering looks up every link through the same handle, which
         * replaces `text`: the headings are taken first. */
        const char *headings = wtcore_extract_headings_json(text);
        const hb_heap_text html = wiki_render_to_html(req.db.get(), text, req.title);
        cgi_header_status(200, "OK");
        request_title_page(req, "", "view");
        s_write_merge_notice(req.title);
        if (headings) wiki_skin_render_toc(stdout, headings);
        if (html) std::fputs(html.get(), stdout);
    } else {
        cgi_header_status(404, "Not Found");
        request_title_page(req, "", "view");
        s_write_missing_page(req.db.get(), req.title, req.cfg.read_only);
    }
    return request_end(req);
}
