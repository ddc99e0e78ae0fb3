/* http_cache: validators for the answers that show wiki content, so that a
 * browser's revisit of an unchanged page is answered "304 Not Modified"
 * without rendering anything.
 *
 * The entity tag of an answer is a hash of everything the answer could
 * depend on that a request does not spell out in its URL: the program
 * itself (its file), the wiki's HEAD commit, the pages folder (a page file
 * made, removed or saved in it), the requested page's own file, the
 * configuration as loaded, the logged-in user, and whether JSON was asked
 * for.  Any of them changing gives another tag; the tag is strong, since
 * the same tag means the same bytes.  The same files' change times give
 * the answer's date, for clients that revalidate by date alone.
 */
#ifndef HALBRIN_HTTP_CACHE_H
#define HALBRIN_HTTP_CACHE_H

#include <ctime>
#include <string>

#include "request.h"

/* What a client may hold to revalidate an answer with. */
struct http_validators {
    /* The entity tag, quotes included; "" when none can be made (the
     * wiki's repository cannot be read). */
    std::string tag;
    /* The newest change time, in seconds, of the files the tag is made of
     * (the program, the branch, the pages folder, the page file, the
     * configuration file), as the answer's Last-Modified; 0 when no date
     * fits: a user is logged in (what the answer shows of the login has no
     * date), or a file changed within the last second, so that a change
     * later in the same second could not be told apart. */
    time_t modified = 0;
    /* Every file the tag is made of last changed more than a second ago:
     * a change later within the same tick of the file system's clock could
     * leave a file's state as it was, so an answer made before it is only
     * known to hold for the tag once that tick is over. */
    bool settled = false;
};

/* The validators of req's answer. */
http_validators http_cache_validators(const request &req);

/* Whether the client's copy is still the answer: If-None-Match names the
 * tag (or is "*"), or, only when If-None-Match is absent, If-Modified-Since
 * is an HTTP date no older than v.modified.  False when v has no tag. */
bool http_cache_fresh(const request &req, const http_validators &v);

/* v.modified as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"). */
std::string http_cache_date(time_t t);

/* The Cache-Control value for req's answer: a view of one fixed revision,
 * or a diff between two, never changes ("immutable" with a year's
 * max-age); anything else is checked again on every use ("no-cache"); both
 * "private" when a user is logged in. */
const char *http_cache_control(const request &req);

#endif
