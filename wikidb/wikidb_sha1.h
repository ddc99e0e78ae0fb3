/* git's object names of blobs (wikidb_sha1.cpp).  Not exported from the
 * shared library. */
#ifndef HALBRIN_WIKIDB_SHA1_H
#define HALBRIN_WIKIDB_SHA1_H

#include <string_view>

/* The object name git gives a blob of exactly these bytes in a repository
 * of SHA-1 names: 40 lower-case hex digits and a NUL into out. */
void blob_object_name(std::string_view bytes, char out[41]);

#endif
