/* Page files' objects at a commit, and diffs between objects
 * (wikidb_blobs.cpp).  Not exported from the shared library. */
#ifndef HALBRIN_WIKIDB_BLOBS_H
#define HALBRIN_WIKIDB_BLOBS_H

#include <string>
#include <string_view>

#include "wikidb.h"
#include "wikidb_buf.h"
#include "wikidb_util.h"

/* The object name of page file pp at commit, from the index, when asking
 * git for that object gives what asking for "commit:path" would (no git
 * attributes can apply to the path); empty when the index cannot say or
 * attributes may apply.  Throws std::bad_alloc. */
std::string page_blob_at(wikidb_handle *h, const page_path &pp, const char *commit);

/* Whether page title's file path rel at commit is a file.  In a commit
 * where a folder of subpages has its name (X.wiki/), "commit:rel" names
 * that folder, which no page's text is.  False with the error set: git's
 * own when it fails (no such revision or file, git missing or too slow),
 * else that the page has no text there. */
bool page_file_at(const char *root, const char *title, const char *rel, const char *commit);

/* Puts into out git's diff from the object from_blob to to_blob, headed as
 * a diff of the file rel between two commits (the lines that name the two
 * sides name rel), and nothing when the two are the same.  False, out
 * undefined, when git fails or its answer or rel is not of the form that
 * can be headed so.  Throws std::bad_alloc. */
bool diff_blobs_as_path(const char *root, const std::string &from_blob, const std::string &to_blob,
                        std::string_view rel, strbuf &out);

#endif
