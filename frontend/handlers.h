/* handlers: one function per CGI endpoint, each the whole body of a
 * request and each in a file of its own (handle_<name>.cpp).  Every handler
 * runs in the request frame of request.h: it loads the configuration,
 * opens the store when it needs one, writes the complete response to
 * standard output and returns the exit status (0).  When the store cannot be opened it ends the process
 * through a die response instead.
 */
#ifndef HALBRIN_HANDLERS_H
#define HALBRIN_HANDLERS_H

#include <cstdio>
#include <vector>

#include "revisions.h"

/* 1 when the client asks for JSON: format=json as a parameter, PARAM_format
 * "json", "format=json" anywhere in the query string, or an Accept header
 * naming application/json; else 0. */
int is_json_requested();

/* The recent changes of the whole wiki, `limit` commits (50 by default), as
 * an HTML page, as the store's JSON text or (format=atom) as an Atom feed. */
int handle_recentchanges();

/* The <li> items of the recent-changes list, one per change. */
void recentchanges_write_items(FILE *out, const std::vector<revision_info> &changes);

/* The page view of /wiki/Title (else the "title" parameter, else the main
 * page); a non-empty title argument overrides the request.  An existing
 * page is the rendered article with its table of contents (status 200), a
 * missing one the invitation to create it (404); JSON gives the raw text. */
int handle_wiki(const char *title);

/* The site entry: a redirect to /wiki/ and the configured main page. */
int handle_index();

/* GET: the editor of /edit/Title, or the page source as JSON.  POST: the
 * body (a JSON object, form fields or raw text) saved as a new revision,
 * then a redirect to the page or a JSON success line.  A missing body (400)
 * or a failed save (500) ends the process with a die response. */
int handle_edit(const char *title);

/* The revisions of /history/Title, newest first, under the diff between
 * the oldid and diff revisions when both are given; in JSON, the store's
 * answers as they are; with format=atom, the page's changes as a feed. */
int handle_history(const char *title);

/* GET: the confirmation of /restore/Title?oldid=HASH.  POST: that
 * revision's text saved as the page's newest revision (summary "Restored
 * revision HASH" unless one is given), then 303 to the page. */
int handle_restore(const char *title);

/* GET: the confirmation form of /delete/Title with an optional reason.
 * POST: the page file removed in one commit, then 303 to the page, which
 * then tells who deleted it. */
int handle_delete(const char *title);

/* GET: the form of /move/Title (new title, leave a redirect, reason).
 * POST: the page renamed in one commit, then 303 to the new title. */
int handle_move(const char *title);

/* The pages holding every word and "quoted phrase" of q (or search), ASCII
 * letter case ignored, best first: title matches, then by score, then by
 * title; 20 a page from `offset`, with highlighted snippets and the total,
 * as HTML or JSON. */
int handle_search();

/* The JSON query API: action=parse renders text or a page, opensearch
 * suggests titles by prefix (ASCII letter case ignored), anything else returns page sources. */
int handle_api();

/* Every page title (those starting with `prefix`, ASCII letter case
 * ignored), grouped by first letter with subpages under their parent, with
 * size and last change of its file; as HTML or JSON. */
int handle_pages();

/* What links here, /links/Title: the pages whose text links to the title
 * and the redirects to it, as HTML or JSON; a non-empty title argument
 * overrides the request. */
int handle_links(const char *title);

#endif
