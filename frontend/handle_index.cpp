/* The site entry: a redirect to the configured main page. */
#include "handlers.h"
#include "hb_cgi.h"
#include "request.h"

int handle_index() {
    request req;
    request_begin(req, {0, {}, nullptr});
    char url[wiki_title_url_size];
    wiki_title_url(req.cfg.main_page[0] ? req.cfg.main_page : "Main_Page", url, sizeof url);
    char location[wiki_title_url_size + 8];
    hb_snprintf(location, sizeof location, "/wiki/%s", url);
    cgi_header_redirect(location);
    return request_end(req);
}
