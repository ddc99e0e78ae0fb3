/* The wiki's own files (/static/Name): the skin's stylesheet under its
 * versioned name, which never changes, so a browser keeps it for good. */
#include <string_view>

#include "handlers.h"
#include "hb_cgi.h"
#include "wiki_skin.h"

void handle_static(request &req) {
    if (std::string_view(cgi_path_info(req.cgi)) != wiki_skin_stylesheet_url())
        request_die(req, 404, "Not Found", "<p>The wiki has no such file.</p>");
    cgi_header_ct(req.cgi, "text/css; charset=utf-8");
    cgi_header_extra(req.cgi, "X-Content-Type-Options: nosniff");
    cgi_header_extra(req.cgi, "Cache-Control: public, max-age=31536000, immutable");
    cgi_headers_end(req.cgi);
    std::fwrite(wiki_skin_stylesheet.data(), 1, wiki_skin_stylesheet.size(), req.out);
}
