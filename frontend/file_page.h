/* file_page: what the page of an uploaded file, /wiki/File:Name, shows
 * above its description (the page text of File:Name, edited like any
 * page): the picture or a link to the file, its type, size and
 * dimensions, its versions with view and restore, the pages that use it,
 * and the way to upload a new version.  The restore, delete and move
 * actions of a File: title act on the file (file_page_name tells them).
 */
#ifndef HALBRIN_FILE_PAGE_H
#define HALBRIN_FILE_PAGE_H

#include <string>

#include "request.h"

/* The file a title names when it is "File:Name" and the file Name is there
 * (or, with any_state, has ever been); "" otherwise. */
std::string file_page_name(request &req, const char *title, bool any_state = false);

/* Writes the file's part of the page of file name (file_page_name of
 * req.title), after the page's header. */
void file_page_write(request &req, const std::string &name);

#endif
