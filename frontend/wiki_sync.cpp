/*
 * Turns the wiki's configuration into the settings of the store's sync calls. A round on an open
 * store builds them in memory through two shared helpers and returns the store's result as it is.
 * The round after a request's write hands the same values to a separate program as environment
 * variables. The last two functions translate between uploaded file names, conflict entries and
 * page titles.
 */
#include "wiki_sync.h"

#include <string>

#include "commands.h"
#include "wikidb_ext.h"

namespace {

constexpr std::string_view s_files_key = "/files/";

// The settings borrow author's characters, so author must outlive their last use. Callers
// therefore keep it in a named local instead of passing s_author's temporary.
wikidb_sync_settings s_settings(const wiki_cfg &cfg, const std::string &author) {
    wikidb_sync_settings settings{};
    settings.remote = cfg.sync_remote;
    settings.branch = cfg.sync_branch;
    settings.author = author.c_str();
    settings.max_tree_bytes = cfg.sync_max_tree_bytes;
    return settings;
}

std::string s_author(const wiki_cfg &cfg) { return std::string("Sync <sync@") + cfg.author_domain + ">"; }

}  // namespace

int wiki_sync_round(wikidb_handle *db, const wiki_cfg &cfg) {
    const std::string author = s_author(cfg);
    const wikidb_sync_settings settings = s_settings(cfg, author);
    return wikidb_sync_round(db, &settings);
}

int wiki_sync_after_commit(wikidb_handle *db, const wiki_cfg &cfg) {
    const std::string author = s_author(cfg);
    const wikidb_sync_settings settings = s_settings(cfg, author);
    return wikidb_sync_after_commit(db, &settings, cfg.sync_interval);
}

int wiki_sync_after_write(const wiki_cfg &cfg) {
    if (!cfg.sync_remote[0]) return 0;
    std::string program = command_tool_path("halbrin-sync");
    if (program.empty()) program = "halbrin-sync";
    /* The request's settings, which a responder's process environment and
     * the program's own folder need not hold. */
    const std::string env[] = {std::string("WIKI_SYNC_REMOTE=") + cfg.sync_remote,
                               std::string("WIKI_SYNC_BRANCH=") + cfg.sync_branch,
                               "WIKI_SYNC_INTERVAL=" + std::to_string(cfg.sync_interval),
                               "WIKI_SYNC_MAX_TREE_BYTES=" + std::to_string(cfg.sync_max_tree_bytes),
                               std::string("WIKI_AUTHOR_DOMAIN=") + cfg.author_domain};
    // These pointers borrow from env, and no null ends the array, so the 5 passed below must match
    // its length.
    const char *vars[] = {env[0].c_str(), env[1].c_str(), env[2].c_str(), env[3].c_str(), env[4].c_str()};
    return wikidb_start_sync(cfg.wiki_root, program.c_str(), vars, 5);
}

std::string wiki_sync_file_key(std::string_view name) { return std::string(s_files_key) + std::string(name); }

std::string wiki_sync_conflict_page(std::string_view entry) {
    // "/files/a.png" loses the 7 characters of the prefix and becomes "File:a.png".
    if (entry.starts_with(s_files_key)) return "File:" + std::string(entry.substr(s_files_key.size()));
    return std::string(entry);
}
