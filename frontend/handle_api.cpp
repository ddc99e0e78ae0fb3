/* The JSON query API (/api): action=parse renders text or a page,
 * opensearch suggests titles by prefix, query (or no action) returns page
 * sources; any other action is refused with 400. */
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "handlers.h"
#include "hb_cgi.h"
#include "page_sections.h"
#include "request.h"
#include "wiki_render.h"

namespace {

/* Opensearch suggests at most this many titles. */
constexpr size_t s_max_suggestions = 32;
constexpr size_t s_titles_size = 1024;
constexpr size_t s_param_size = 1024;

/* Renders the text, or the page, given; with "section=N" only that section
 * of it (400 when it has none such).  Writes the JSON header itself, after
 * the section is known to exist. */
void s_api_parse(request &req) {
    FILE *out = req.out;
    wikidb_handle *db = req.db.get();
    char text[s_param_size];
    char page[s_param_size];
    hb_strlcpy(text, request_param(req, "text").c_str(), sizeof text);
    hb_strlcpy(page, request_param(req, "page").c_str(), sizeof page);
    std::string source;
    if (text[0]) {
        source = text;
    } else {
        /* The page name is used as given, without normalising. */
        const char *stored = wikidb_get_page(db, page);
        source = stored ? stored : "";
    }
    const std::string section_value = request_param(req, "section");
    const section_request asked = section_request_parse(section_value, !section_value.empty());
    if (asked.what == section_request::kind::number) {
        page_section section;
        if (!page_section_find(section_headings(source.c_str()), source.size(), asked.number, section)) {
            req.db.reset();
            request_die_json(req, 400, "The page has no such section");
        }
        source = source.substr(section.begin, section.end - section.begin);
    } else if (asked.what != section_request::kind::whole) {
        req.db.reset();
        request_die_json(req, 400, "The section must be a number");
    }
    request_json(req);
    const hb_heap_text html = wiki_render_to_html(db, source.c_str(), text[0] ? "API" : page);
    std::fputs("{\n  \"parse\": {\n    \"title\": \"", out);
    json_escape_f(out, page[0] ? page : "API");
    std::fputs("\",\n    \"pageid\": 0,\n", out);
    if (asked.what == section_request::kind::number) std::fprintf(out, "    \"section\": %zu,\n", asked.number);
    std::fputs("    \"text\": {\n      \"*\": ", out);
    json_write_string(out, html ? html.get() : "");
    std::fputs("\n    }\n  }\n}\n", out);
}

bool s_starts_with_ignoring_case(const char *text, const char *prefix) {
    for (; *prefix; ++text, ++prefix)
        if (!*text ||
            std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

void s_api_opensearch(request &req) {
    FILE *out = req.out;
    wikidb_handle *db = req.db.get();
    char term[s_param_size];
    hb_strlcpy(term, request_param(req, "search").c_str(), sizeof term);
    /* Suggestions ignore ASCII letter case, which the store's prefix does
     * not: the whole list is read and filtered here. */
    wikidb_titles pages{};
    wikidb_list_pages(db, "", &pages);
    std::fputs("[\"", out);
    json_escape_f(out, term);
    std::fputs("\",[", out);

    const char *titles[s_max_suggestions];
    size_t n = 0;
    for (size_t i = 0; i < pages.count && n < s_max_suggestions; ++i)
        if (pages.items[i][0] && s_starts_with_ignoring_case(pages.items[i], term)) titles[n++] = pages.items[i];
    for (size_t i = 0; i < n; ++i) {
        std::fputs(i ? ",\"" : "\"", out);
        json_escape_f(out, titles[i]);
        std::fputs("\"", out);
    }
    std::fputs("],[", out);
    for (size_t i = 0; i < n; ++i)
        std::fputs(i ? ",\"\"" : "\"\"", out);
    std::fputs("],[", out);
    for (size_t i = 0; i < n; ++i) {
        /* Percent-encoding leaves no byte that JSON would escape. */
        char url[wiki_title_url_size];
        wiki_title_url(titles[i], url, sizeof url);
        std::fputs(i ? ",\"/wiki/" : "\"/wiki/", out);
        std::fputs(url, out);
        std::fputs("\"", out);
    }
    std::fputs("]]\n", out);
}

void s_api_query_page(FILE *out, wikidb_handle *db, int number, const char *title) {
    const char *text = wikidb_get_page(db, title);
    if (!text) {
        std::fprintf(out, "      \"-%d\": {\n        \"ns\": 0,\n        \"title\": \"", number);
        json_escape_f(out, title);
        std::fputs("\",\n        \"missing\": \"\"\n      }", out);
        return;
    }
    std::fprintf(out, "      \"%d\": {\n        \"pageid\": %d,\n        \"ns\": 0,\n        \"title\": \"", number,
                 number);
    json_escape_f(out, title);
    std::fputs("\",\n"
               "        \"contentmodel\": \"wikitext\",\n"
               "        \"pagelanguage\": \"en\",\n"
               "        \"revisions\": [\n"
               "          {\n"
               "            \"slots\": {\n"
               "              \"main\": {\n"
               "                \"contentmodel\": \"wikitext\",\n"
               "                \"contentformat\": \"text/x-wiki\",\n"
               "                \"*\": ",
               out);
    json_write_string(out, text);
    std::fputs("\n"
               "              }\n"
               "            }\n"
               "          }\n"
               "        ]\n"
               "      }",
               out);
}

void s_api_query(request &req) {
    FILE *out = req.out;
    wikidb_handle *db = req.db.get();
    char titles[s_titles_size];
    const std::string requested = request_param(req, "titles");
    hb_strlcpy(titles, !requested.empty() ? requested.c_str() : req.cfg.main_page, sizeof titles);
    std::fputs("{\n  \"batchcomplete\": \"\",\n  \"query\": {\n    \"pages\": {\n", out);
    int number = 0;
    char *save = nullptr;
    for (char *piece = strtok_r(titles, "|", &save); piece; piece = strtok_r(nullptr, "|", &save)) {
        if (number > 0) std::fputs(",\n", out);
        char title[wiki_title_size];
        wiki_normalize_title(piece, title, sizeof title);
        s_api_query_page(out, db, ++number, title);
    }
    if (number > 0) std::fputs("\n", out);
    std::fputs("    }\n  }\n}\n", out);
}

}  // namespace

void handle_api(request &req) {
    /* A request names a known action, or none for a query; the parameters
     * an action cannot do without are checked before any answer begins. */
    const std::string action = request_param(req, "action");
    if (action != "parse" && action != "opensearch" && action != "query" && !action.empty()) {
        req.db.reset();
        request_die_json(req, 400, "Unknown action");
    }
    if (action == "parse" && request_param(req, "text").empty() && request_param(req, "page").empty()) {
        req.db.reset();
        request_die_json(req, 400, "Missing parameter: text or page");
    }
    if (action == "parse") {
        s_api_parse(req);
        return;
    }
    request_json(req);
    if (action == "opensearch")
        s_api_opensearch(req);
    else
        s_api_query(req);
}
