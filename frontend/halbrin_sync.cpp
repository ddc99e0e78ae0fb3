/* halbrin-sync [--after-commit] [WIKI_ROOT]: one sync round of the wiki at WIKI_ROOT (else
 * the configured root, WIKI_ROOT in the environment first) with the
 * configured remote: fetch, integrate, push.  The configuration is read
 * as the CGI programs read it, config.json from this program's folder (or
 * WIKI_CONFIG_DIR, the CGI programs' folder of an installed wiki) or the
 * one above it, then the environment.  With --after-commit (how the
 * wiki starts it after each save) the round waits out the backoff of
 * failed rounds and leaves the work to a round already running.  What
 * the round pulled is then indexed, by a background build when it is
 * much, so that no request waits for it.  Exit
 * status 0 when the round completed (or was not due); 1 with the reason on
 * standard error otherwise. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    const bool after_commit = argc > 1 && std::strcmp(argv[1], "--after-commit") == 0;
    const int rest = after_commit ? 2 : 1;
    if (argc > rest + 1 || (argc == rest + 1 && argv[rest][0] == '-')) {
        std::fprintf(stderr, "usage: %s [--after-commit] [WIKI_ROOT]\n", argv[0]);
        return 1;
    }
    std::vector<std::string> vars;
    for (char **e = environ; e && *e; ++e)
        vars.emplace_back(*e);
    const cgi_request env = cgi_request_make(std::move(vars), -1, nullptr);
    wiki_cfg cfg;
    const char *config_dir = std::getenv("WIKI_CONFIG_DIR");
    const std::string dir = config_dir && config_dir[0] ? config_dir : command_program_dir();
    wiki_cfg_load(&cfg, env, dir.c_str());
    if (argc == rest + 1) hb_strlcpy(cfg.wiki_root, argv[rest], sizeof cfg.wiki_root);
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
    const int rc = after_commit ? wiki_sync_after_commit(db.get(), cfg) : wiki_sync_round(db.get(), cfg);
    const std::string error = wikidb_last_error();
    /* What was pulled is indexed now, or by the background build when it
     * is much (or the round failed half way through a large pull). */
    wikidb_index_catch_up(db.get());
    if (rc != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
