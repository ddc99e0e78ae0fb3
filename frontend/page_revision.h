/* page_revision: the page endpoint's view of one old revision
 * (/wiki/Title?oldid=HASH). */
#ifndef HALBRIN_PAGE_REVISION_H
#define HALBRIN_PAGE_REVISION_H

#include "request.h"

/* Answers the request with revision `name` of req.title rendered like the
 * current page, under a banner that says which revision it is (when, by
 * whom, why) and links to the current version, the diff with it, the
 * neighbouring revisions and the restore action; in JSON, the page answer
 * with the revision's members added.  A name that is no revision name is
 * refused with 400, one that is not a revision of the page (or one in which
 * the page has no text) with 404.  Returns the exit status, 0. */
void page_revision_view(request &req, const char *name);

#endif
