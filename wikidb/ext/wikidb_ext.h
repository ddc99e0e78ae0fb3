/* Store operations for the CGI programs alone.
 *
 * The front end links the store statically, and this header is on the
 * include path of that static form only: it is neither installed nor
 * exported by the shared library, whose interface stays the thirteen
 * functions of wikidb.h.  Operations the front end needs beyond that
 * interface are declared here, with the same conventions: results owned by
 * the handle until the next call of the same function, failures as null, ""
 * or -1 with the message in wikidb_last_error().
 */
#ifndef HALBRIN_WIKIDB_EXT_H
#define HALBRIN_WIKIDB_EXT_H

#include "wikidb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why title cannot be stored as a page of the wiki h holds (a sentence such
 * as "a part of the title starts with a dot"), or null when it can.  Titles
 * are refused whole, never cut.  The text is a constant of the store; a null
 * handle counts as a root of no length. */
const char *wikidb_title_problem(wikidb_handle *h, const char *title);

/* What the last failure described by wikidb_last_error() was about, so that
 * a caller can answer each kind differently. */
enum wikidb_error_kind {
    WIKIDB_ERROR_NONE = 0,
    WIKIDB_ERROR_BAD_TITLE = 1, /* a title that cannot be stored */
    WIKIDB_ERROR_NO_SPACE = 2,  /* the disk (or the quota) is full */
    WIKIDB_ERROR_FAILED = 3     /* anything else */
};
enum wikidb_error_kind wikidb_last_error_kind(void);

#ifdef __cplusplus
}
#endif

#endif
