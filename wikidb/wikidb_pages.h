/* Writing and saving page files (wikidb_pages.cpp).  Not exported from the
 * shared library. */
#ifndef HALBRIN_WIKIDB_PAGES_H
#define HALBRIN_WIKIDB_PAGES_H

#include "wikidb.h"
#include "wikidb_change.h"
#include "wikidb_buf.h"
#include "wikidb_util.h"

/* Writes the page file leaf of the folder dir through a temporary file
 * there and a rename, so that a reader never sees half a text.  The
 * temporary name is short (a long page name stays within the system's
 * limit) and never ends in ".wiki"; neither name is followed when it is a
 * symbolic link.  rel names the file in error texts.  0 on success; -1
 * with the error text set, nothing left behind. */
int write_page_file(int dir, const char *leaf, const char *rel, const char *content);

/* Writes content as the page file of pp and commits it as the change that
 * has begun on pp (which holds the writers' lock).  0 on success (also when
 * nothing changed); -1 with the error text set, the change then being put
 * back when it goes. */
int save_in_change(wikidb_handle *h, const char *title, const page_path &pp, page_change &change,
                   const char *content, const char *author, const char *summary);

/* Reads the text of page title, whose file is pp, into out, an empty
 * buffer: a regular file reached without following a link (a read that
 * fails part way gives the text read so far).  0 on success; 1 when there
 * is no such file ("Page not found: T"); -1 when memory runs out before
 * anything was read (error text set). */
int read_page_text(const char *root, const char *title, const page_path &pp, strbuf &out);

#endif
