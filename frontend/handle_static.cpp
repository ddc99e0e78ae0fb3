/* The wiki's own files (/static/Name): the skin's stylesheet under its
 * versioned name, which never changes, so a browser keeps it for good; and
 * the search description that lets a browser add the wiki as a search
 * engine, which names this site's absolute URLs and so is made for the
 * host the request was sent to. */
#include <string>
#include <string_view>

#include "handlers.h"
#include "hb_cgi.h"
#include "wiki_skin.h"

namespace {

/* The OpenSearch format caps a short name at 16 characters; the cut keeps
 * UTF-8 sequences whole. */
std::string_view s_short_name(std::string_view name) {
    if (name.size() <= 16) return name;
    size_t cut = 16;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

void s_write_search_description(request &req) {
    const std::string site = cgi_site_url(req.cgi);
    cgi_header_ct(req.cgi, "application/opensearchdescription+xml; charset=utf-8");
    /* The host it names comes from the request: checked on every use. */
    cgi_header_extra(req.cgi, "Cache-Control: no-cache");
    cgi_headers_end(req.cgi);
    FILE *out = req.out;
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">\n  <ShortName>",
               out);
    xml_escape_f(out, s_short_name(req.cfg.wiki_name));
    std::fputs("</ShortName>\n  <Description>Search ", out);
    xml_escape_f(out, req.cfg.wiki_name);
    std::fputs("</Description>\n  <InputEncoding>UTF-8</InputEncoding>\n  <Url type=\"text/html\" method=\"get\" "
               "template=\"",
               out);
    xml_escape_f(out, site + "/search?q={searchTerms}");
    std::fputs("\"/>\n  <Url type=\"application/x-suggestions+json\" method=\"get\" template=\"", out);
    xml_escape_f(out, site + "/api?action=opensearch&search={searchTerms}");
    std::fputs("\"/>\n  <Url type=\"application/opensearchdescription+xml\" rel=\"self\" template=\"", out);
    xml_escape_f(out, site + wiki_skin_search_description_url);
    std::fputs("\"/>\n</OpenSearchDescription>\n", out);
}

}  // namespace

void handle_static(request &req) {
    const std::string_view path = cgi_path_info(req.cgi);
    if (path == wiki_skin_search_description_url) return s_write_search_description(req);
    if (path != wiki_skin_stylesheet_url()) request_die(req, 404, "Not Found", "<p>The wiki has no such file.</p>");
    cgi_header_ct(req.cgi, "text/css; charset=utf-8");
    cgi_header_extra(req.cgi, "X-Content-Type-Options: nosniff");
    cgi_header_extra(req.cgi, "Cache-Control: public, max-age=31536000, immutable");
    cgi_headers_end(req.cgi);
    std::fwrite(wiki_skin_stylesheet.data(), 1, wiki_skin_stylesheet.size(), req.out);
}
