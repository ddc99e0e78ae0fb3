/* wikidb-reindex ROOT: brings the index of the wiki at ROOT up to date in
 * one go, however long its history (a request only spends a few seconds on
 * it at a time), and reads every page file into its search index.  Deleting
 * .git/halbrin-index.sqlite first rebuilds it from nothing.  Exit status 0
 * on success, 1 with a message on standard error otherwise. */
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "wikidb_internal.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WIKI_ROOT\n", argv[0]);
        return 1;
    }
    const char *root = argv[1];
    index_ptr db = index_open(root);
    if (!db) {
        std::fprintf(stderr, "%s: no index can be kept in %s/.git\n", argv[0], root);
        return 1;
    }
    /* The runner's deadline still bounds each git command; the chunks keep
     * each one short. */
    if (index_sync(*db, root, LONG_MAX, false) != index_status::current) {
        std::fprintf(stderr, "%s: indexing the history failed: %s\n", argv[0], wikidb_last_error());
        return 1;
    }
    const char *ls[] = {"ls-files", "--cached", "--others", "--exclude-standard", "pages/"};
    strbuf out;
    if (run_git(root, ls, &out) != 0) {
        std::fprintf(stderr, "%s: listing the pages failed: %s\n", argv[0], wikidb_last_error());
        return 1;
    }
    std::vector<std::string> rels;
    std::string scratch;
    std::string_view text = out.view();
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.ends_with(".wiki")) rels.emplace_back(unquote_git_path(line, scratch));
    }
    if (!index_refresh_texts(*db, root, rels)) {
        std::fprintf(stderr, "%s: reading the page texts into the index failed\n", argv[0]);
        return 1;
    }
    return 0;
}
