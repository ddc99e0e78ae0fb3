/* The page view (/wiki/Title): the rendered article (for a redirect page,
 * the article it points to), one old revision with oldid, the notice of a
 * deleted page, the invitation to create a missing page, or the page
 * source as JSON; a page a sync round could not merge carries a notice. */
#include <cstring>
#include <string>

#include "category_view.h"
#include "code_blocks.h"
#include "diff_view.h"
#include "file_page.h"
#include "handlers.h"
#include "hb_cgi.h"
#include "page_revision.h"
#include "page_sections.h"
#include "request.h"
#include "revisions.h"
#include "wiki_redirect.h"
#include "wiki_render.h"
#include "wiki_skin.h"
#include "wiki_sync.h"
#include "wikidb_ext.h"
#include "wtcore.h"
#include "wtcore_ext.h"

namespace {

/* The page as JSON; a category's page adds its members. */
void s_write_page_json(FILE *out, const char *title, const char *text, const category_members *members) {
    std::fputs("{\n  \"title\": \"", out);
    json_escape_f(out, title);
    std::fputs("\",\n", out);
    std::fprintf(out, "  \"exists\": %s,\n", text ? "true" : "false");
    std::fprintf(out, "  \"length\": %zu,\n", text ? std::strlen(text) : size_t{0});
    std::fputs("  \"content\": ", out);
    if (text)
        json_write_string(out, text);
    else
        std::fputs("null", out);
    if (members) {
        std::fputs(",\n", out);
        category_members_write_json(out, *members);
    }
    std::fputs("\n}\n", out);
}

/* The invitation to create a missing page; a read-only wiki offers only
 * the search. */
void s_write_missing_page(FILE *out, wikidb_handle *db, const char *title, bool read_only) {
    /* The search link carries the title as a query value, so it is
     * URL-encoded first: HTML escaping alone would let a "&", "#" or "?" in
     * the title end the value early. */
    char query_value[wiki_title_size * 3];
    url_encode(title, query_value, sizeof query_value);
    char url[wiki_title_url_size];
    wiki_title_url(title, url, sizeof url);
    std::fputs("<div class=\"noarticletext\" style=\"padding: 16px; background: #fdfdfd; border: 1px solid "
               "#c8ccd1; margin-top: 12px;\">\n",
               out);
    std::fputs("  <p>There is currently no text in this page.</p>\n", out);
    /* A "+" used to become "_" in titles: a page saved under that rule is
     * still where an old link finds it, one click away. */
    char legacy[wiki_title_size];
    wiki_legacy_title(title, legacy, sizeof legacy);
    if (legacy[0] && std::strcmp(legacy, title) != 0 && wikidb_get_page(db, legacy)) {
        char legacy_url[wiki_title_url_size];
        wiki_title_url(legacy, legacy_url, sizeof legacy_url);
        char display[wiki_title_size];
        wiki_title_display(legacy, display, sizeof display);
        html_write_line(out, "  <p>A page saved earlier under this name is <a href=\"/wiki/%s\">%s</a>.</p>\n",
                        {legacy_url, display});
    }
    if (read_only) {
        html_write_line(out,
                        "  <p>You can <a href=\"/search?q=%s\">search for this page title</a> in other "
                        "pages.</p>\n</div>\n",
                        {query_value});
        return;
    }
    html_write_line(out,
                    "  <p>You can <a href=\"/search?q=%s\">search for this page title</a> in other pages, or "
                    "<a class=\"new\" href=\"/edit/%s\">create this page</a>.</p>\n",
                    {query_value, url});
    html_write_line(out,
                    "  <p><a class=\"tsy-btn-primary\" href=\"/edit/%s\" style=\"display:inline-block; "
                    "text-decoration:none;\">Create page</a></p>\n",
                    {url});
    std::fputs("</div>\n", out);
}

/* After a save that was merged with another edit (the editor redirects
 * here with merged=1 and the two revisions; not oldid and diff, which ask
 * for an old revision): the user is told, with the
 * other edit's diff one click away. */
void s_write_merge_notice(const request &req) {
    const std::string from = request_param(req, "merged_from");
    const std::string to = request_param(req, "merged_to");
    if (request_param(req, "merged") != "1" || !wiki_is_revision(from.c_str(), false) ||
        !wiki_is_revision(to.c_str(), false))
        return;
    char url[wiki_title_url_size];
    wiki_title_url(req.title, url, sizeof url);
    html_write_line(req.out,
                    "<div class=\"tsy-notice\" id=\"merge-notice\"><p>Your edit was merged with another edit saved "
                    "since you opened the editor. <a href=\"/history/%s?oldid=%s&amp;diff=%s\">See the other "
                    "edit</a>.</p></div>\n",
                    {url, from.c_str(), to.c_str()});
}

/* An uploaded file that a sync round found changed on both copies keeps
 * this copy's bytes; the notice on its page links to both versions and
 * offers the other one, until the file is next uploaded. */
void s_write_file_sync_conflict_notice(request &req, const std::string &file) {
    char mine[WIKIDB_REVISION_SIZE], other[WIKIDB_REVISION_SIZE];
    if (wikidb_sync_conflict(req.db.get(), wiki_sync_file_key(file).c_str(), mine, other) != 1) return;
    const std::string media = std::string("/media/") + wiki_title_url_of(file.c_str()).text;
    html_write_line(req.out,
                    "<div class=\"tsy-notice\" id=\"sync-conflict-notice\"><p>This file has a version from another "
                    "copy that could not be merged: <a href=\"%s?oldid=%s\">this copy's</a> and "
                    "<a href=\"%s?oldid=%s\">the other copy's</a>.</p>\n",
                    {media.c_str(), mine, media.c_str(), other});
    if (!req.cfg.read_only) {
        html_write_line(req.out,
                        "<form method=\"post\" action=\"/sync\"><input type=\"hidden\" name=\"use_other_file\" "
                        "value=\"%s\"><button type=\"submit\" class=\"tsy-btn-primary\">Use the other "
                        "version</button></form>\n",
                        {file.c_str()});
    }
    std::fputs("</div>\n", req.out);
}

/* A page that a sync round could not merge keeps this copy's text; the
 * other copy's version is in the history, and this notice shows the
 * difference between the two and offers the other one, until the page is
 * next saved.  On a file's page, the file's notice when the page text
 * has none. */
void s_write_sync_conflict_notice(request &req, const std::string &file) {
    char mine[WIKIDB_REVISION_SIZE], other[WIKIDB_REVISION_SIZE];
    if (wikidb_sync_conflict(req.db.get(), req.title, mine, other) != 1) {
        if (!file.empty()) s_write_file_sync_conflict_notice(req, file);
        return;
    }
    std::fputs("<div class=\"tsy-notice\" id=\"sync-conflict-notice\"><p>This page has a version from another "
               "copy that could not be merged.</p>\n",
               req.out);
    if (const char *diff = wikidb_get_diff(req.db.get(), req.title, mine, other); diff && diff[0]) {
        std::fputs("<details><summary>Show the difference (this copy, then the other)</summary>\n", req.out);
        diff_view_write_table(req.out, diff);
        std::fputs("</details>\n", req.out);
    }
    if (!req.cfg.read_only) {
        html_write_line(req.out,
                        "<form method=\"post\" action=\"/sync\"><input type=\"hidden\" name=\"use_other\" "
                        "value=\"%s\"><button type=\"submit\" class=\"tsy-btn-primary\">Use the other "
                        "version</button></form>\n",
                        {req.title});
    }
    std::fputs("</div>\n", req.out);
}

/* The notice of a page that has history but no file: who deleted it (or
 * moved it away) and when, with links to its history and to the restore of
 * its last text.  False when the page never existed. */
bool s_write_deleted_page(request &req) {
    const auto revs = revisions_of_history(req.db.get(), req.title);
    if (revs.empty()) return false;
    const revision_info &gone = revs[0];
    std::fputs("<div class=\"noarticletext tsy-deleted\" style=\"padding: 16px; background: #fdfdfd; border: 1px "
               "solid #c8ccd1; margin-top: 12px;\">\n",
               req.out);
    html_write_line(req.out, "  <p>This page was deleted by <span class=\"tsy-userlink\">%s</span> on %s",
                    {gone.author, gone.date});
    if (gone.summary[0]) html_write_line(req.out, " (<em>%s</em>)", {gone.summary});
    html_write_line(req.out, ".</p>\n  <p><a href=\"/history/%s\">View its history</a>",
                    {wiki_title_url_of(req.title).text});
    if (revs.size() > 1 && !req.cfg.read_only)
        html_write_line(req.out,
                        " · <a class=\"tsy-restore-link\" href=\"/restore/%s?oldid=%s\">Restore its last text</a>",
                        {wiki_title_url_of(req.title).text, revs[1].hash});
    html_write_line(req.out, " · <a class=\"new\" href=\"/edit/%s\">Create it anew</a></p>\n</div>\n",
                    {wiki_title_url_of(req.title).text});
    return true;
}

/* The article body of a page text, with its table of contents and, on a
 * wiki that may be edited, an edit link at each section's heading. */
void s_write_article(request &req, const char *text, const char *title) {
    /* Rendering looks up every link through the same handle, which
     * replaces `text`: the headings are taken first. */
    const unsigned magic_words = page_magic_words(text);
    const std::string contents =
        wiki_skin_toc_html(wtcore_extract_headings_json(code_blocks_masked_text(text).c_str()), magic_words);
    const bool edit_links = !req.cfg.read_only && !(magic_words & WTCORE_MAGIC_NOEDITSECTION);
    const std::vector<page_heading> sections = edit_links ? section_headings(text) : std::vector<page_heading>();
    const std::vector<page_category> categories = page_categories(text);
    const hb_heap_text html = wiki_render_to_html(req.db.get(), text, title, contents);
    if (html && sections.empty()) {
        std::fputs(html.get(), req.out);
    } else if (html) {
        const std::string linked = page_sections_link_headings(html.get(), sections, wiki_title_url_of(title).text);
        std::fwrite(linked.data(), 1, linked.size(), req.out);
    }
    category_box_write(req.out, categories);
}

void s_write_redirect_note(FILE *out, const char *target) {
    char display[wiki_title_size];
    wiki_title_display(target, display, sizeof display);
    html_write_line(out,
                    "<p class=\"tsy-redirect-note\">This page is a redirect to <a href=\"/wiki/%s\">%s</a>.</p>\n",
                    {wiki_title_url_of(target).text, display});
}

/* Shows the page a redirect points to in its place, one hop only: a
 * target that is itself a redirect is shown as such, not followed.  False
 * when the target does not exist (the redirect page is shown then). */
bool s_show_redirect_target(request &req, const char *target) {
    const char *text = wikidb_get_page(req.db.get(), target);
    if (!text) return false;
    char from[wiki_title_size];
    hb_strlcpy(from, req.title, sizeof from);
    hb_strlcpy(req.title, target, sizeof req.title);
    char display[wiki_title_size];
    wiki_title_display(from, display, sizeof display);
    char next[wiki_title_size];
    const bool again = wiki_redirect_target(text, next, sizeof next);
    cgi_header_status(req.cgi, 200, "OK");
    request_title_page(req, "", "view");
    html_write_line(
        req.out, "<div class=\"tsy-redirected-from\">(Redirected from <a href=\"/wiki/%s?redirect=no\">%s</a>)</div>\n",
        {wiki_title_url_of(from).text, display});
    if (again) s_write_redirect_note(req.out, next);
    s_write_article(req, text, req.title);
    return true;
}

}  // namespace

void handle_wiki(request &req) {
    const std::string oldid = request_param(req, "oldid");
    if (!oldid.empty()) return page_revision_view(req, oldid.c_str());
    const bool follow_redirect = request_param(req, "redirect") != "no";
    const char *text = wikidb_get_page(req.db.get(), req.title);

    char target[wiki_title_size];
    const bool redirect = text && wiki_redirect_target(text, target, sizeof target);
    /* A category's page lists what the category holds, whether or not it
     * has a text of its own. */
    const std::string category = page_category_title(req.title);
    category_members members;
    if (!category.empty()) {
        members = category_members_read(req.db.get(), category.c_str());
        text = wikidb_get_page(req.db.get(), req.title);
    }
    if (req.json) {
        /* A category's members are other pages' news. */
        req.keepable = category.empty();
        request_json(req);
        s_write_page_json(req.out, req.title, text, category.empty() ? nullptr : &members);
        return;
    }
    if (redirect && follow_redirect && std::strcmp(target, req.title) != 0) {
        if (s_show_redirect_target(req, target)) return;
        /* Looking the target up may have replaced the text the handle held. */
        text = wikidb_get_page(req.db.get(), req.title);
    }
    /* A file's page is there while the file is; its page text, when it has
     * one, describes it. */
    const std::string file = file_page_name(req, req.title);
    if (text || !file.empty()) {
        const std::string description = text ? text : "";
        /* The page's own text, its links and its history are what the tag
         * is made of; a redirect's target, a category's members and an
         * uploaded file are not. */
        req.keepable = !redirect && category.empty() && file.empty();
        cgi_header_status(req.cgi, 200, "OK");
        request_title_page(req, "", "view");
        s_write_merge_notice(req);
        s_write_sync_conflict_notice(req, file);
        if (!file.empty()) file_page_write(req, file);
        if (redirect) s_write_redirect_note(req.out, target);
        if (text) s_write_article(req, description.c_str(), req.title);
        if (!category.empty()) category_members_write_html(req.out, members);
    } else if (members.count() > 0) {
        cgi_header_status(req.cgi, 200, "OK");
        request_title_page(req, "", "view");
        category_members_write_html(req.out, members);
    } else {
        cgi_header_status(req.cgi, 404, "Not Found");
        request_title_page(req, "", "view");
        if (!s_write_deleted_page(req)) s_write_missing_page(req.out, req.db.get(), req.title, req.cfg.read_only);
    }
}
