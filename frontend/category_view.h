/* category_view: what the page view adds for categories: the box at the
 * end of a page naming the categories it is filed in, and, on a category's
 * own page, the pages the category holds, read from the store's index. */
#ifndef HALBRIN_CATEGORY_VIEW_H
#define HALBRIN_CATEGORY_VIEW_H

#include <cstdio>
#include <string>
#include <vector>

#include "page_links.h"
#include "wikidb.h"

/* Writes the "Categories:" box linking each category; nothing for none. */
void category_box_write(FILE *out, const std::vector<page_category> &categories);

/* One page a category holds, with the key it is sorted and grouped by
 * (its sort key, else its title's display form). */
struct category_member {
    std::string title;
    std::string key;
};

/* The pages a category holds, split as a category page shows them, each
 * list in the order of its keys. */
struct category_members {
    std::vector<category_member> subcategories;
    std::vector<category_member> pages;
    std::vector<category_member> files;
    size_t count() const { return subcategories.size() + pages.size() + files.size(); }
};

/* Whether `title` names a category (a stored "Category:" title) that holds
 * any page in the store's index: such a category's page is there even
 * without a text of its own.  False for any other title, and when the
 * index cannot answer. */
bool category_has_members(wikidb_handle *db, const char *title);

/* The members of category `title` (a stored "Category:" title) from the
 * store; none when the store cannot tell.  Throws std::bad_alloc. */
category_members category_members_read(wikidb_handle *db, const char *title);

/* Writes the members as HTML: subcategories, pages and files, each with its
 * count and grouped under the first letter of the keys. */
void category_members_write_html(FILE *out, const category_members &members);

/* Writes the members as the JSON member "members": {"subcategories":[...],
 * "pages":[...],"files":[...]}, each entry {"title","sortkey"}. */
void category_members_write_json(FILE *out, const category_members &members);

#endif
