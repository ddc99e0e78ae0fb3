/* The page list as git would print it, read without git where it can be
 * (wikidb_listing.cpp).  Not exported from the shared library. */
#ifndef HALBRIN_WIKIDB_LISTING_H
#define HALBRIN_WIKIDB_LISTING_H

#include "wikidb_buf.h"

/* The git command whose answer lists the page files: those git tracks and
 * those it does not ignore. */
inline constexpr const char *k_page_list_command[] = {"ls-files", "--cached", "--others",
                                                      "--exclude-standard", "pages/"};

/* The listing k_page_list_command prints for the wiki at root, into out:
 * read from the repository's index file and the pages folder when every
 * page file there is tracked and the index file is of a kind this reader
 * follows, else git's own answer.  0 on success; else run_git's result. */
int list_page_files(const char *root, strbuf *out);

/* Whether the files under pages/ and files/ of the wiki at root are, by
 * their stamps, all as git's index file last recorded them, none missing
 * and none untracked: then there is no edit made by hand to commit, which
 * this tells without a process.  False when anything differs or cannot be
 * told this way (a file changed in the second the index was written, an
 * index file of a kind the reader does not follow); git is then asked. */
bool tree_as_indexed(const char *root);

#endif
