#include "wiki_sync.h"

#include <string>

#include "wikidb_ext.h"

int wiki_sync_round(wikidb_handle *db, const wiki_cfg &cfg) {
    const std::string author = std::string("Sync <sync@") + cfg.author_domain + ">";
    wikidb_sync_settings settings{};
    settings.remote = cfg.sync_remote;
    settings.branch = cfg.sync_branch;
    settings.author = author.c_str();
    return wikidb_sync_round(db, &settings);
}
