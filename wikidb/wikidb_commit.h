/* The commit that ends every change of the store (wikidb_commit.cpp).  Not
 * exported from the shared library. */
#ifndef HALBRIN_WIKIDB_COMMIT_H
#define HALBRIN_WIKIDB_COMMIT_H

#include <span>
#include <string_view>

#include "wikidb.h"

/* Commits the change whose paths rels (one or two: a move names both) git
 * has staged, with message and author, so that nothing else staged or
 * changed in the tree joins the commit, judges git's answer, and brings the
 * handle's index up to the new commit.  text, when given, is the text just
 * written to rels[0] (a save), which lets the index record the commit
 * without asking git again.  0 when it committed or found nothing to commit
 * ("clean" in git's answer also counts when accept_clean is set); -1 with
 * the runner's message otherwise.  The caller holds the writers' lock. */
int commit_step(wikidb_handle *h, std::span<const char *const> rels, const char *message,
                const char *author, bool accept_clean, const std::string_view *text = nullptr);
inline int commit_step(wikidb_handle *h, const char *rel, const char *message, const char *author,
                       bool accept_clean, const std::string_view *text = nullptr)
{
    const char *rels[] = {rel};
    return commit_step(h, rels, message, author, accept_clean, text);
}

#endif
