/* media_cache: what the wiki keeps about its uploaded files outside the
 * git tree, under .git/halbrin-media/ of the wiki root: the facts of each
 * file (content type, blob, size, dimensions) for page views, which must
 * not read or decode pictures, and the scaled copies of pictures, keyed by
 * blob and width.  Everything here is a cache: lost or stale, it is made
 * again from the file itself.
 */
#ifndef HALBRIN_MEDIA_CACHE_H
#define HALBRIN_MEDIA_CACHE_H

#include <string>
#include <string_view>

#include "wiki_db.h"

struct media_facts {
    std::string type; /* content type read from the bytes */
    std::string blob; /* git's object name of the bytes */
    long long size = 0;
    /* The picture's size upright; 0 when it is no picture or was not
     * measured. */
    int width = 0, height = 0;
};

/* The facts of file name as they are now: the record kept for it when the
 * file has not changed since (its stamp), else read from the file (type
 * and blob; with measure, a picture's size too, which loads the picture
 * library) and recorded.  false when the file is not there or cannot be
 * read. */
bool media_facts_of(wikidb_handle *db, const char *name, bool measure, media_facts &facts);

/* Records facts for file name as it is now (after an upload). */
void media_facts_record(wikidb_handle *db, const char *name, const media_facts &facts);

/* The scaled copy of blob at width with suffix into out, when one is kept;
 * false when not. */
bool media_copy_load(wikidb_handle *db, std::string_view blob, int width, const char *suffix, std::string &out);

/* Keeps a scaled copy (whole or not at all: through a temporary name). */
void media_copy_store(wikidb_handle *db, std::string_view blob, int width, const char *suffix,
                      std::string_view bytes);

#endif
