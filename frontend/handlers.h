/* handlers: one function per endpoint, each the body of a request and each
 * in a file of its own (handle_<name>.cpp), called by the dispatcher of
 * commands.h in the request frame of request.h, which has loaded the
 * configuration, chosen the title and opened the store as the endpoint's
 * row asks.  A handler writes its answer to req.out, or throws the error
 * answer that ends the request early (request.h).
 */
#ifndef HALBRIN_HANDLERS_H
#define HALBRIN_HANDLERS_H

#include <cstdio>
#include <vector>

#include "revisions.h"

#include "request.h"

/* The recent changes of the whole wiki, `limit` commits (50 by default), as
 * an HTML page, as the store's JSON text or (format=atom) as an Atom feed. */
void handle_recentchanges(request &req);

/* The <li> items of the recent-changes list, one per change. */
void recentchanges_write_items(FILE *out, const std::vector<revision_info> &changes);

/* The page view of /wiki/Title (else the "title" parameter, else the main
 * page).  An existing page is the rendered article with its table of
 * contents (status 200), a missing one the invitation to create it (404);
 * JSON gives the raw text. */
void handle_wiki(request &req);

/* The site entry: a redirect to /wiki/ and the configured main page. */
void handle_index(request &req);

/* GET: the editor of /edit/Title, or the page source as JSON.  POST: the
 * body (a JSON object, form fields or raw text) saved as a new revision,
 * then a redirect to the page or a JSON success line.  A missing body (400)
 * or a failed save (500) ends the process with a die response. */
void handle_edit(request &req);

/* The revisions of /history/Title, newest first, under the diff between
 * the oldid and diff revisions when both are given; in JSON, the store's
 * answers as they are; with format=atom, the page's changes as a feed. */
void handle_history(request &req);

/* GET: the confirmation of /restore/Title?oldid=HASH.  POST: that
 * revision's text saved as the page's newest revision (summary "Restored
 * revision HASH" unless one is given), then 303 to the page. */
void handle_restore(request &req);

/* GET: the confirmation form of /delete/Title with an optional reason.
 * POST: the page file removed in one commit, then 303 to the page, which
 * then tells who deleted it. */
void handle_delete(request &req);

/* GET: the form of /move/Title (new title, leave a redirect, reason).
 * POST: the page renamed in one commit, then 303 to the new title. */
void handle_move(request &req);

/* The pages holding every word and "quoted phrase" of q (or search), ASCII
 * letter case ignored, best first: title matches, then by score, then by
 * title; 20 a page from `offset`, with highlighted snippets and the total,
 * as HTML or JSON. */
void handle_search(request &req);

/* The JSON query API: action=parse renders text or a page, opensearch
 * suggests titles by prefix (ASCII letter case ignored), anything else returns page sources. */
void handle_api(request &req);

/* Every page title (those starting with `prefix`, ASCII letter case
 * ignored), grouped by first letter with subpages under their parent, with
 * size and last change of its file; as HTML or JSON. */
void handle_pages(request &req);

/* What links here, /links/Title: the pages whose text links to the title
 * and the redirects to it, as HTML or JSON. */
void handle_links(request &req);

/* The wiki's own static files: /static/skin-HASH.css, the skin's
 * stylesheet under the name of its text (wiki_skin_stylesheet_url), kept
 * by browsers for a year; any other name is 404. */
void handle_static(request &req);

/* GET: the form of /upload (a file, its name, a summary).  POST: the file,
 * as multipart/form-data or as the raw body with ?name=, stored as a new
 * version of the file in one commit when its bytes are of an allowed type
 * that its name promises (415 otherwise, with the reason; 413 beyond the
 * upload limit; 409 when base is no longer its revision); then 303 to
 * /wiki/File:Name, or the JSON success line. */
void handle_upload(request &req);

/* The bytes of the file /media/Name (oldid: of a past version; width: a
 * picture's scaled copy from the fixed ladder of widths), with the type
 * read from them, nosniff, a sandboxing policy, the disposition its type
 * allows, the blob's entity tag and single byte ranges; 404 for a name
 * that is no file. */
void handle_media(request &req);

/* The sync with another copy, /sync: its status (remote, last fetch and
 * push, commits ahead and behind, pages in conflict, last error) as HTML
 * or JSON; POST runs one round, or with use_other=Title saves the other
 * copy's version of a page in conflict. */
void handle_sync(request &req);

#endif
