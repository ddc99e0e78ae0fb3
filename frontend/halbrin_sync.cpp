/* halbrin-sync [WIKI_ROOT]: one sync round of the wiki at WIKI_ROOT (else
 * the configured root, WIKI_ROOT in the environment first) with the
 * configured remote: fetch, integrate, push.  The configuration is read
 * as the CGI programs read it, config.json from this program's folder or
 * the one above it, then the environment.  Exit status 0 when the round
 * completed; 1 with the reason on standard error otherwise. */
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "hb_cgi.h"
#include "hb_escape.h"
#include "wiki_db.h"
#include "wiki_sync.h"
#include "wikidb_ext.h"

extern char **environ;

int main(int argc, char **argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [WIKI_ROOT]\n", argv[0]);
        return 1;
    }
    std::vector<std::string> vars;
    for (char **e = environ; e && *e; ++e)
        vars.emplace_back(*e);
    const cgi_request env = cgi_request_make(std::move(vars), -1, nullptr);
    wiki_cfg cfg;
    const std::string dir = command_program_dir();
    wiki_cfg_load(&cfg, env, dir.c_str());
    if (argc == 2) hb_strlcpy(cfg.wiki_root, argv[1], sizeof cfg.wiki_root);
    if (!cfg.sync_remote[0]) {
        std::fprintf(stderr, "%s: no remote to sync with (set sync_remote in config.json or WIKI_SYNC_REMOTE)\n",
                     argv[0]);
        return 1;
    }
    const wiki_db_ptr db(wiki_db_open(&cfg));
    if (!db) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], cfg.wiki_root, wikidb_last_error());
        return 1;
    }
    if (wiki_sync_round(db.get(), cfg) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], wikidb_last_error());
        return 1;
    }
    return 0;
}
