/* handlers: one function per CGI endpoint, each the whole body of a
 * request.  A handler loads the configuration, opens the store, writes the
 * complete response to standard output and returns the exit status (0).
 * When the store cannot be opened it ends the process through a die
 * response instead.
 */
#ifndef HALBRIN_HANDLERS_H
#define HALBRIN_HANDLERS_H

#include <cstdio>

/* 1 when the client asks for JSON: format=json as a parameter, PARAM_format
 * "json", "format=json" anywhere in the query string, or an Accept header
 * naming application/json; else 0. */
int is_json_requested();

/* The recent changes of the whole wiki, `limit` commits (50 by default), as
 * an HTML page or as the store's JSON text. */
int handle_recentchanges();

/* The <li> items of the recent-changes list drawn from the store's JSON
 * array; a text that is not an array gives the "No recent changes" line. */
void recentchanges_write_items(FILE *out, const char *changes_json);

#endif
