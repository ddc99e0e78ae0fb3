/* atom_feed: changes of the wiki as an Atom 1.0 feed, for feed readers.
 * The recent-changes endpoint serves the whole wiki's feed and the history
 * endpoint one page's, both with format=atom; the skin names both in the
 * document head so that browsers and readers find them.
 */
#ifndef HALBRIN_ATOM_FEED_H
#define HALBRIN_ATOM_FEED_H

#include <cstdio>
#include <vector>

#include "request.h"
#include "revisions.h"

/* 1 when the request asks for the Atom form (format=atom), else 0. */
int atom_requested(const request &req);

/* Writes the whole response (header lines and feed) for changes, newest
 * first, each naming its page.  page_title is the page of a page's feed,
 * or null for the whole wiki's.  Each entry links to the diff from the
 * page's previous revision when that revision is in the list too, else to
 * the revision itself. */
void atom_write_response(const request &req, const std::vector<revision_info> &changes, const char *page_title);

#endif
