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
 * the same tag means the same bytes.
 */
#ifndef HALBRIN_HTTP_CACHE_H
#define HALBRIN_HTTP_CACHE_H

#include <string>

#include "request.h"

/* The entity tag of req's answer, quotes included; "" when one cannot be
 * made (the wiki's repository cannot be read). */
std::string http_cache_tag(const request &req);

/* Whether the request's If-None-Match names tag (or is "*"). */
bool http_cache_fresh(const request &req, const std::string &tag);

/* The Cache-Control value for req's answer: a view of one fixed revision,
 * or a diff between two, never changes ("immutable" with a year's
 * max-age); anything else is checked again on every use ("no-cache"); both
 * "private" when a user is logged in. */
const char *http_cache_control(const request &req);

#endif
