/*
 * Renders an editor's draft with wiki_render_to_html and writes the result to the request's
 * output, either as an HTML box or as one JSON object. Only the HTML form takes the draft's
 * headings and magic words first, because the contents table must be handed to the renderer.
 */
#include "edit_preview.h"

#include "code_blocks.h"
#include "hb_cgi.h"
#include "page_sections.h"
#include "wiki_render.h"
#include "wiki_skin.h"
#include "wtcore.h"

void edit_preview_write(request &req, const char *text) {
    std::fputs("<div class=\"tsy-preview\" id=\"wikiPreview\">\n"
               "<p class=\"tsy-preview-note\"><strong>Preview.</strong> This is only a preview: your changes have "
               "not been saved yet. Go on editing below, then save.</p>\n",
               req.out);
    /* Rendering reads linked pages through the handle; the draft is the
     * request's own text, so the headings can be taken at any time. */
    const std::string contents =
        wiki_skin_toc_html(wtcore_extract_headings_json(code_blocks_masked_text(text).c_str()), page_magic_words(text));
    const hb_heap_text html = wiki_render_to_html(req.db.get(), text, req.title, contents);
    // Without a rendering the box still holds its note and is closed.
    if (html) std::fputs(html.get(), req.out);
    std::fputs("</div>\n", req.out);
}

void edit_preview_write_json(request &req, const char *text) {
    const hb_heap_text html = wiki_render_to_html(req.db.get(), text, req.title);
    std::fputs("{\"title\":", req.out);
    json_write_string(req.out, req.title);
    std::fputs(",\"preview\":true,\"html\":", req.out);
    // A null rendering becomes an empty string, which keeps the JSON well formed.
    json_write_string(req.out, html ? html.get() : "");
    std::fputs("}\n", req.out);
}
