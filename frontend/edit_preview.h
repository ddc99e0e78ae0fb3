/* edit_preview: the editor's preview, the submitted text rendered above the
 * editor through the same pipeline as a saved page, nothing stored. */
#ifndef HALBRIN_EDIT_PREVIEW_H
#define HALBRIN_EDIT_PREVIEW_H

#include "request.h"

/* Writes the preview box of text (a draft of page req.title): a note that
 * nothing was saved, the table of contents and the rendered, sanitised
 * body. */
void edit_preview_write(request &req, const char *text);

/* Writes the JSON answer of a preview: {"title":...,"html":...}. */
void edit_preview_write_json(request &req, const char *text);

#endif
