/* The site entry: a redirect to the configured main page. */
#include "handlers.h"
#include "hb_cgi.h"
#include "request.h"

void handle_index(request &req) {
    char url[wiki_title_url_size];
    wiki_title_url(req.cfg.main_page[0] ? req.cfg.main_page : "Main_Page", url, sizeof url);
    char location[wiki_title_url_size + 8];
    hb_snprintf(location, sizeof location, "/wiki/%s", url);
    cgi_header_redirect(req.cgi, location);
}
