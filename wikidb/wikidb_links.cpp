/* What links here: the pages whose text links or redirects to a title.
 *
 * The index records, with each page text it holds, the titles the text
 * links to as the caller's extractor reads them.  A question is then one
 * query, and a check per listed page that its file is still exactly what
 * was indexed; a page the index does not know as it is on disk (edited
 * outside the wiki, new, indexed before its links were) is read and its
 * links extracted here, and read into the index for the next question while
 * time lasts.  Either way the extractor decides, so both give one answer. */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "wikidb_ext.h"
#include "wikidb_internal.h"
#include "wikidb_paths.h"

namespace {

/* How long one question may spend reading pages into the index. */
constexpr long k_link_refresh_ms = 1000;

/* What text does with title, a link_rows::kind, as extract reads it: a
 * redirect to it outweighs a link. */
int kind_in_text(index_link_extractor extract, const char *text, const char *title)
{
    struct question {
        const char *title;
        int kind;
    } q{title, link_rows::none};
    extract(
        text,
        [](void *data, const char *target, int redirect) {
            auto *q = static_cast<question *>(data);
            if (!target || strcmp(target, q->title) != 0) return;
            const int kind = redirect ? link_rows::redirects : link_rows::links;
            if (kind > q->kind) q->kind = kind;
        },
        &q);
    return q.kind;
}

/* What the page file rel below root does with title, read from disk as
 * wikidb_get_page reads it: none when it cannot be read. */
int kind_on_disk(index_link_extractor extract, const char *root, const char *rel,
                 const char *title)
{
    unique_fd fd = page_file_open(root, rel);
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return link_rows::none;
    strbuf sb;
    strbuf_read_fd(&sb, fd.get(), static_cast<uint64_t>(st.st_size));
    if (!sb.data) return link_rows::none;
    return kind_in_text(extract, sb.data, title);
}

} // namespace

extern "C" int wikidb_set_link_extractor(wikidb_handle *h, wikidb_link_extractor extract)
{
    clear_error();
    if (!h) {
        set_error("Invalid handle");
        return -1;
    }
    h->link_extractor = extract;
    if (h->index) index_set_link_extractor(*h->index, extract);
    return 0;
}

extern "C" int wikidb_find_backlinks(wikidb_handle *h, const char *title, wikidb_backlinks *out)
{
    clear_error();
    if (out) out->links = out->redirects = "[]";
    if (!h || !title || !out || !h->link_extractor) {
        set_error("Invalid parameters to wikidb_find_backlinks");
        return -1;
    }
    try {
        index_db *index = current_index(h);
        link_rows rows;
        if (index && !index_link_rows(*index, title, rows)) index = nullptr;
        strbuf listing;
        const int rc = list_page_files(h->root, &listing);
        strbuf links, redirects;
        if (strbuf_append(&links, "[", 1) != 0 || strbuf_append(&redirects, "[", 1) != 0)
            throw std::bad_alloc();
        const unique_fd root_fd = page_root_open(h->root);
        std::string_view ignored;
        const unique_fd pages_fd =
            root_fd ? page_dir_walk(root_fd.get(), "pages/-", false, &ignored) : unique_fd();
        std::vector<std::string> stale;
        constexpr std::string_view folder = "pages/";
        bool first_link = true, first_redirect = true;
        std::string leaf;
        page_path pp;
        if (rc == 0 && root_fd) {
            for_each_listed_page(listing.view(), "", [&](std::string_view name, std::string_view path) {
                /* Listed when the file is a regular one reached without
                 * following a link, as in wikidb_list_pages_json. */
                const bool in_top = path.starts_with(folder) &&
                                    path.find('/', folder.size()) == std::string_view::npos;
                struct stat st;
                bool plain;
                if (in_top) {
                    leaf.assign(path.substr(folder.size()));
                    plain = pages_fd &&
                            fstatat(pages_fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISREG(st.st_mode);
                } else {
                    leaf.assign(path);
                    plain = page_file_is_plain(root_fd.get(), path) &&
                            fstatat(root_fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                }
                if (!plain || name == title) return true;
                /* The page's text is that of the file its title names, which
                 * is the listed one unless git's path holds a '\'. */
                const std::string name_text(name);
                if (page_path_make(h->root, name_text.c_str(), &pp) != 0) return true;
                int kind = -1;
                if (index && path == pp.rel) kind = index_link_kind(rows, path, st);
                if (kind < 0) {
                    kind = kind_on_disk(h->link_extractor, h->root, pp.rel, title);
                    stale.emplace_back(pp.rel);
                }
                if (kind == link_rows::links) {
                    if (append_page_name(links, name, first_link) != 0) return false;
                    first_link = false;
                } else if (kind == link_rows::redirects) {
                    if (append_page_name(redirects, name, first_redirect) != 0) return false;
                    first_redirect = false;
                }
                return true;
            });
        }
        /* Read into the index for the next question, as far as time allows. */
        if (index && !stale.empty()) index_refresh_texts(*index, h->root, stale, k_link_refresh_ms);
        out->links = finish_json_array(links, h->backlinks_json);
        out->redirects = finish_json_array(redirects, h->redirects_json);
        clear_error();
        return 0;
    } catch (const std::bad_alloc &) {
        out->links = out->redirects = "[]";
        set_error("Memory allocation failed");
        return -1;
    }
}
