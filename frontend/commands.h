/* commands: the endpoints, one row each in one table, read by one
 * dispatcher.  A CGI program is the same program under each endpoint's
 * name (cgi_main.cpp); a long-running host routes a path to its row the
 * same way.  Each row says what its request needs (request_setup); the
 * dispatcher builds the request frame from it, calls the handler and
 * writes whatever error answer ended the request early. */
#ifndef HALBRIN_COMMANDS_H
#define HALBRIN_COMMANDS_H

#include <span>
#include <string>
#include <string_view>

#include "answer_cache.h"
#include "hb_cgi.h"
#include "kept_inputs.h"
#include "request.h"

struct command {
    /* The program's name, and the first segment of the paths it answers
     * ("index" answers the site entry). */
    const char *name;
    void (*handle)(request &req);
    request_setup setup;
};

/* Every endpoint, in no particular order. */
std::span<const command> commands();

/* The row named name, or null. */
const command *command_named(std::string_view name);

/* The row answering a request for path (the whole path, "/wiki/Title"):
 * the one named by its first segment, "index" for "/" or ""; null for any
 * other. */
const command *command_for_path(std::string_view path);

/* The folder the running program's file is in, where config.json is
 * looked for ("" when it cannot be told). */
std::string command_program_dir();

/* The path of the wiki's own program name (halbrin-sync, wikidb-reindex)
 * as it lies beside the running program, or in the bin/ beside its folder
 * or the one above; "" when it is in none of them. */
std::string command_tool_path(const char *name);

/* What a host that answers request after request keeps between them: the
 * store, open; the answers of views, to be sent again while their entity
 * tag holds; and what it read of the configuration and of the files tags
 * are made of, while nothing changed them. */
struct command_host {
    wiki_db_kept kept;
    answer_cache answers;
    kept_inputs inputs;

    explicit command_host(size_t answers_budget) : answers(answers_budget) {}
};

/* Answers the request cgi with cmd (config.json is looked for in
 * config_dir, else its parent): the handler's answer, or the error answer
 * that ended it early, then the answer flushed.  A host that answers
 * request after request passes what it keeps (null: the request reads and
 * opens everything itself, and keeps nothing).  Never throws; returns 0,
 * the program's exit status. */
int command_run(const command &cmd, cgi_request &cgi, const char *config_dir, command_host *host = nullptr);

#endif
