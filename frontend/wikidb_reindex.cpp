/* wikidb-reindex [--background] ROOT: brings the index of the wiki at ROOT
 * up to date in one go, however long its history, and reads every page
 * file into it with the titles it links to, as "What links here" reads
 * them.  Deleting .git/halbrin-index.sqlite first rebuilds it from
 * nothing.  First it mends the changes that writers left unfinished and
 * that could not be mended when they were found.  With --background (how
 * a request that finds the index missing or far behind starts it) it
 * mends nothing and ends at once when another build is at work.  Run by
 * root, it works as the user who owns ROOT.  Exit status 0 on success, 1
 * with a message on standard error otherwise. */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "page_links.h"
#include "wikidb_ext.h"

int main(int argc, char **argv)
{
    const bool background = argc == 3 && std::strcmp(argv[1], "--background") == 0;
    if (argc != 2 && !background) {
        std::fprintf(stderr, "usage: %s [--background] WIKI_ROOT\n", argv[0]);
        return 1;
    }
    const char *root = argv[argc - 1];
    /* Opening the store would make a wiki where there is none. */
    struct stat st;
    if (stat((std::string(root) + "/.git").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "%s: no wiki at %s\n", argv[0], root);
        return 1;
    }
    /* An admin reindexes the web server's wiki as root: git refuses a
     * repository another user owns, and the index files it would make would
     * be root's, which the web server could then no longer write. */
    if (geteuid() == 0 && stat(root, &st) == 0 && st.st_uid != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(st.st_gid) != 0 || setuid(st.st_uid) != 0)) {
        std::fprintf(stderr, "%s: cannot work as the owner of %s\n", argv[0], root);
        return 1;
    }
    wikidb_handle *h = wikidb_open(root);
    if (!h) {
        std::fprintf(stderr, "%s: %s\n", argv[0], wikidb_last_error());
        return 1;
    }
    wikidb_set_link_extractor(h, page_links_extract, PAGE_LINKS_VERSION);
    if (background) {
        const int rc = wikidb_build_index(h);
        if (rc < 0) std::fprintf(stderr, "%s: %s\n", argv[0], wikidb_last_error());
        wikidb_close(h);
        return rc < 0 ? 1 : 0;
    }
    const int mended = wikidb_mend_changes(h);
    if (mended != 0) std::fprintf(stderr, "%s: %s\n", argv[0], wikidb_last_error());
    const int rc = wikidb_reindex(h);
    if (rc != 0) std::fprintf(stderr, "%s: %s\n", argv[0], wikidb_last_error());
    wikidb_close(h);
    return rc == 0 && mended == 0 ? 0 : 1;
}
