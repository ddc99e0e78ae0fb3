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

void s_write_missing_page(const char *title) {
    /* The search link carries the title as a query value, so it is
     * URL-encoded first: HTML escaping alone would let a "&", "#" or "?" in
     * the title end the value early. */
    char query_value[wiki_title_size * 3];
    url_encode(title, query_value, sizeof query_value);
    std::fputs("<div class=\"noarticletext\" style=\"padding: 16px; background: #fdfdfd; border: 1px solid "
               "#c8ccd1; margin-top: 12px;\">\n",
               stdout);
    std::fputs("  <p>There is currently no text in this page.</p>\n", stdout);
    html_write_line(stdout,
                    "  <p>You can <a href=\"/search?q=%s\">search for this page title</a> in other pages, or "
                    "<a class=\"new\" href=\"/edit/%s\">create this page</a>.</p>\n",
                    {query_value, title});
    html_write_line(stdout,
                    "  <p><a class=\"tsy-btn-primary\" href=\"/edit/%s\" style=\"display:inline-block; "
                    "text-decoration:none;\">Create page</a></p>\n",
                    {title});
    std::fputs("</div>\n", stdout);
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
        if (headings) wiki_skin_render_toc(stdout, headings);
        if (html) std::fputs(html.get(), stdout);
    } else {
        cgi_header_status(404, "Not Found");
        request_title_page(req, "", "view");
        s_write_missing_page(req.title);
    }
    return request_end(req);
}
