/* Page files reached without following symbolic links.
 *
 * A page file or folder under pages/ may be a symbolic link: git records
 * links, so a collaborator's pushed commit can hold one pointing anywhere
 * (a secret file, .git/config, a folder outside the wiki).  Every access to
 * a page file therefore walks its path one component at a time with openat
 * and O_NOFOLLOW from the wiki root: a component that is a link, or not a
 * folder where one is needed, ends the walk, so nothing outside the root is
 * ever read, listed or written through a page path.  The root itself is the
 * administrator's setting and is followed like any configured path.
 */
#ifndef HALBRIN_WIKIDB_PATHS_H
#define HALBRIN_WIKIDB_PATHS_H

#include <string>
#include <string_view>
#include <unordered_set>

#include "wikidb_util.h"

/* The wiki root as a folder descriptor to walk from (the root itself is
 * followed like any configured path); empty on failure (errno). */
unique_fd page_root_open(const char *root);

/* page_dir_open from a root already open. */
unique_fd page_dir_walk(int root_fd, const char *rel, bool create, std::string_view *leaf);

/* The folder holding the last component of rel ("pages/A/B.wiki") under
 * root, every component before the last opened without following links;
 * with create, missing folders are made on the way.  leaf receives the last
 * component, a NUL-terminated view into rel's text (rel must be a C
 * string).  On failure the result is empty and errno says why: ELOOP when a
 * component is a symbolic link, ENOTDIR when it is something else that is
 * not a folder, ENOENT when it is missing (and not created), EINVAL for a
 * rel without a last component. */
unique_fd page_dir_open(const char *root, const char *rel, bool create, std::string_view *leaf);

/* Whether a page file may be made at rel ("pages/A/B.wiki") under root
 * without taking another page's place: reason is set to why not, naming
 * the spot below pages/, when a folder of subpages stands where the file
 * would go ("X.wiki is a folder of subpages") or a page file stands where
 * one of its folders would go ("A.wiki is the file of page A, so it holds
 * no subpages"); left empty when the way is free.  Returns ELOOP when a
 * component is a symbolic link (which no writer goes through), else 0.
 * Looks only, makes nothing.  Throws std::bad_alloc. */
int page_path_collision(const char *root, const char *rel, std::string &reason);

/* Whether the folder name in dir holds nothing but folders that hold
 * nothing else: what a deleted subpage, or a change taken back, leaves of its
 * folders, which git does not track and no page owns.  With remove, such a
 * tree is removed, bottom up, so that a page file can take its place.  A
 * link or any other file in it, a folder deeper than a title can reach, or
 * one that cannot be read makes the answer false; so does a name that is
 * not a folder. */
bool page_dir_holds_nothing(int dir, const char *name, bool remove);

/* The page file rel under root, open for reading: a regular file reached
 * without following any link.  Empty when the file is missing, is a link,
 * lies beyond one, or is not a regular file (errno as page_dir_open, and
 * ELOOP for a link or EINVAL for a non-regular file as the last
 * component). */
unique_fd page_file_open(const char *root, const char *rel);

/* True when rel, a file below pages/ as git lists it ("pages/A/B.wiki"),
 * is a regular file reached from the open root without following a link:
 * the page list's test, which opens folders only. */
bool page_file_is_plain(int root_fd, std::string_view rel);

/* The names of the regular files (not links) right in the folder `name`
 * of the open root, itself not followed when it is a link: one pass over
 * the folder, where page_file_is_plain walks to each file.  Empty when the
 * folder cannot be read.  Throws std::bad_alloc. */
std::unordered_set<std::string> page_dir_plain_files(int root_fd, const char *name);

#endif
