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

#endif
