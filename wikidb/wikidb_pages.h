/* Writing and saving page files (wikidb_pages.cpp).  Not exported from the
 * shared library. */
#ifndef HALBRIN_WIKIDB_PAGES_H
#define HALBRIN_WIKIDB_PAGES_H

#include <string_view>

#include "wikidb.h"
#include "wikidb_ext.h"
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

/* Writes content as the page file (or uploaded file) of pp and commits it
 * as the change that has begun on pp (which holds the writers' lock); the
 * default message is verb and title.  0 on success (also when nothing
 * changed); -1 with the error text set, the change then being put back
 * when it goes. */
int save_in_change(wikidb_handle *h, const char *title, const page_path &pp, page_change &change,
                   std::string_view content, const char *author, const char *summary,
                   const char *verb = "Update");

/* The newest commit that touched rel into rev ("" when none, also in a
 * repository without commits): from the index, as the page's history lists
 * it, when the index is current and the history has no merges; else from
 * git, whose log may walk the wiki's whole history to find it.  have_lock
 * says whether the caller holds the writers' lock.  0 on success, -1 with
 * the error text set. */
int page_revision(wikidb_handle *h, const char *rel, bool have_lock,
                  char rev[WIKIDB_REVISION_SIZE]);

/* page_revision of rel, kept in h->page_revision for the caller: the text,
 * valid until the next such call on h, or null with the error text set. */
const char *hand_out_revision(wikidb_handle *h, const char *rel);

/* Removes the file pp (of page or uploaded file title) and commits the
 * removal, as wikidb_delete_page does; with page, that page's file goes in
 * the same commit when it is there (an uploaded file's description).  0 on
 * success (also when there was nothing to remove); -1 with the error text
 * set and nothing changed. */
int delete_at(wikidb_handle *h, const char *title, const page_path &pp, const char *author,
              const char *summary, const page_path *page = nullptr);

/* wikidb_save_page_base for the page or uploaded file title whose path is
 * pp, with verb for the default message. */
int save_at_base(wikidb_handle *h, const char *title, const page_path &pp,
                 std::string_view content, const char *author, const char *summary,
                 const char *base, int merge, wikidb_save_outcome *out, const char *verb);

/* Reads the text of page title, whose file is pp, into out, an empty
 * buffer: a regular file reached without following a link (a read that
 * fails part way gives the text read so far).  0 on success; 1 when there
 * is no such file ("Page not found: T"); -1 when memory runs out before
 * anything was read (error text set). */
int read_page_text(const char *root, const char *title, const page_path &pp, strbuf &out);

#endif
