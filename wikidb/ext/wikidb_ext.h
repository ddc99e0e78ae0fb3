/* Store operations for the CGI programs alone.
 *
 * The front end links the store statically, and this header is on the
 * include path of that static form only: it is neither installed nor
 * exported by the shared library, whose interface stays the thirteen
 * functions of wikidb.h.  Operations the front end needs beyond that
 * interface are declared here, with the same conventions: results owned by
 * the handle until the next call of the same function, failures as null, ""
 * or -1 with the message in wikidb_last_error().
 */
#ifndef HALBRIN_WIKIDB_EXT_H
#define HALBRIN_WIKIDB_EXT_H

#include <stddef.h>

#include "wikidb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The error text of an operation that could not get its answer in time
 * (git ran into its deadline, or the index is still being built): the wiki
 * is busy, and the front end answers 503. */
#define WIKIDB_BUSY_ERROR "The wiki is busy"

/* The handle as wikidb_open would give it now, for a process that
 * answers request after request: every result of earlier calls let go,
 * the wiki's folders and repository set up and a killed writer's change
 * mended as an open does them, a failed index open tried again at once,
 * and the index kept open only while its file is the one opened (a
 * removed or replaced index is opened anew).  0 on success; -1, with the
 * error wikidb_open would report, when the wiki cannot be set up. */
int wikidb_renew(wikidb_handle *h);

/* One page of a history: {"total":N,"offset":O,"revisions":[...]} where the
 * revisions are those of wikidb_get_history_json (of the page title, or of
 * the whole wiki when title is null or empty) from the offset-th newest on,
 * at most limit of them.  total is -1 when it is not known without walking
 * the whole repository.  Null when the answer could not be had in time
 * (WIKIDB_BUSY_ERROR) or the arguments are invalid. */
const char *wikidb_get_history_page_json(wikidb_handle *h, const char *title, long offset,
                                         long limit);

/* Recent changes as wikidb_get_recent_changes_json lists them, but at most
 * max_pages entries for each commit; the last entry shown of a commit that
 * changed more pages gets a member "more" after "page", the number of pages
 * not listed.  Null when the answer could not be had in time
 * (WIKIDB_BUSY_ERROR). */
const char *wikidb_get_recent_changes_page_json(wikidb_handle *h, int32_t limit, int32_t max_pages);

/* A list of page titles, owned by the handle until the next call of the
 * function that filled it. */
typedef struct wikidb_titles {
    const char *const *items;
    size_t count;
} wikidb_titles;

/* The titles of wikidb_list_pages_json(h, prefix), in its order, into
 * *pages, valid until the next call of this function.  0 on success (no
 * pages when git cannot list the files); -1 with *pages empty for a null
 * handle or pages, or when memory runs out. */
int wikidb_list_pages(wikidb_handle *h, const char *prefix, wikidb_titles *pages);

/* The page list of wikidb_list_pages_json(h, "") into *pages with, for
 * each page in its order, how often each of the n_terms terms occurs in the
 * page's text (ASCII letters compared lower-cased, overlapping occurrences
 * counted) and how often in the texts of its headings as the link
 * extractor reports them: *counts (when counts is given) receives
 * 2 * n_terms numbers a page, those two for each term in turn, or -1 for
 * both where the index cannot tell, and the page must be read: a term of
 * fewer than three bytes or beyond ASCII, a page changed since it was
 * indexed, a page whose headings the index does not hold as the
 * extractor's version reads them (or no extractor is set).  Pages found
 * changed are read into the index meanwhile, as far as a short time
 * allows.  0 on success (no pages when git cannot list the files); -1 with
 * *pages empty and *counts null for a null handle or invalid arguments.
 * Both are valid until the next call of this function. */
int wikidb_search_pages(wikidb_handle *h, const char *const *terms, size_t n_terms,
                        wikidb_titles *pages, const int64_t **counts);

/* ---- changes as records ------------------------------------------------ */

/* One entry of a history or of recent changes: the members of an entry of
 * the JSON documents above, as plain texts.  Owned by the handle until the
 * next call of the function that filled it. */
typedef struct wikidb_change {
    const char *hash;
    const char *author;
    const char *date; /* as git prints it with --date=iso */
    const char *summary;
    /* Recent changes: the page changed.  A followed history: the title the
     * page had then.  A history: the title asked for ("" for the whole
     * wiki). */
    const char *page;
    long long size; /* a history's: the page file's size then; else 0 */
    long more;      /* recent changes: the document's "more", else 0 */
} wikidb_change;

typedef struct wikidb_changes {
    const wikidb_change *items;
    size_t count;
    /* A history page's "total" (-1 when not known); else count. */
    long total;
} wikidb_changes;

/* wikidb_get_history_page_json as records: 0 with *out filled, or -1 with
 * *out empty when that function would give null.  With limit < 0 they are
 * instead the whole history as wikidb_get_history_json lists it (offset is
 * not used, total is the count, and the answer is never busy). */
int wikidb_get_history_page(wikidb_handle *h, const char *title, long offset, long limit,
                            wikidb_changes *out);

/* wikidb_get_history_follow_json as records: 0 with *out filled (empty
 * when git finds no history), or -1 with *out empty for invalid arguments
 * or when memory runs out. */
int wikidb_get_history_follow(wikidb_handle *h, const char *title, wikidb_changes *out);

/* wikidb_get_recent_changes_page_json as records (max_pages <= 0: every
 * page): 0 with *out filled, or -1 with *out empty when that function
 * would give null. */
int wikidb_get_recent_changes_page(wikidb_handle *h, int32_t limit, int32_t max_pages,
                                   wikidb_changes *out);

/* ---- what links here ------------------------------------------------------ */

/* What a page text names, as an extractor reports it. */
enum {
    WIKIDB_NAMES_LINK = 0,     /* a link's target title */
    WIKIDB_NAMES_REDIRECT = 1, /* the target title of the page's redirect */
    WIKIDB_NAMES_HEADING = 2,  /* a heading's text, as the page view counts headings */
    /* a category the page is filed in: the category's title, a line feed
     * (no title holds one) and the page's sort key there ("" for none) */
    WIKIDB_NAMES_CATEGORY = 3
};

/* Receives one thing a page text names, text being what kind (one of
 * WIKIDB_NAMES_) says: a title as the caller compares titles, or a
 * heading's text.  sink_data is what the extractor was given. */
typedef void (*wikidb_link_sink)(void *sink_data, const char *text, int kind);

/* Reports through sink what the page text links to (the target of its
 * redirect when it is one, else every link target) and the text of each
 * of its headings.  The store does not read wikitext itself; the caller
 * that searches or asks what links to a page supplies this.  Must not
 * throw. */
typedef void (*wikidb_link_extractor)(const char *text, wikidb_link_sink sink, void *sink_data);

/* Sets the extractor the store uses to index page texts' links and
 * headings and to read those of pages the index does not know as they are.
 * version names the rules the extractor follows (null reads as ""): when
 * the index's links and headings were read by another version, it forgets
 * them, and reads each page's again as it next meets it (a search or "What
 * links here" reads such a page itself meanwhile).  0, or -1 on a null
 * handle. */
int wikidb_set_link_extractor(wikidb_handle *h, wikidb_link_extractor extract,
                              const char *version);

/* The pages other than title whose current text, as the extractor reads it,
 * links to title (links) or redirects to it (redirects), each in the order
 * of wikidb_list_pages_json; a redirect page counts only as a redirect.
 * The index answers for the pages it holds as they are on disk; the others
 * are read.  0 with both filled, or -1 (error text set, both empty) for
 * invalid arguments or a handle without an extractor.  When git cannot
 * list the pages both are empty. */
typedef struct wikidb_backlinks {
    wikidb_titles links;
    wikidb_titles redirects;
} wikidb_backlinks;
int wikidb_find_backlinks(wikidb_handle *h, const char *title, wikidb_backlinks *out);

/* The pages whose current text, as the extractor reads it, files them in
 * category `category` (its title, "Category:Name"), in the order of
 * wikidb_list_pages_json, each with its sort key: sort_keys.items[i] is
 * that of pages.items[i] ("" when the page gave none).  Read from the index
 * as wikidb_find_backlinks reads links.  0 with both filled, or -1 (error
 * text set, both empty) for invalid arguments or a handle without an
 * extractor. */
typedef struct wikidb_category {
    wikidb_titles pages;
    wikidb_titles sort_keys;
} wikidb_category;
int wikidb_category_members(wikidb_handle *h, const char *category, wikidb_category *out);

/* Brings the index of the wiki up to date in one go, however long its
 * history, and reads every page file it lacks as it is into it, with the
 * file's links when an extractor is set, after a build at work has
 * finished.  Saves go on meanwhile: the writers' lock is taken only to
 * store each chunk of commits, and texts are stored a batch at a time, so
 * a process killed half way leaves an index that knows what it lacks.
 * 0 on success; -1 with the error text set when no index can be kept or
 * git or SQLite fails. */
int wikidb_reindex(wikidb_handle *h);

/* The background build: wikidb_reindex unless a build is at work already
 * (then 1 at once).  The build lock is the one held on standard input
 * when that is the lock file (as the builder is started), else taken
 * here.  0 when built; 1 when another build is at work; -1 as
 * wikidb_reindex. */
int wikidb_build_index(wikidb_handle *h);

/* Sets the program that builds the index in the background (started as
 * "program --background ROOT", detached, at low priority): a request
 * that finds the index missing or far behind (more than 100 commits, or
 * more than 500 changed page texts) starts it, unless one is at work, and
 * answers from git and the page files meanwhile.  Null or "": none, and
 * requests catch up themselves a few seconds at a time.  0; -1 for a null
 * handle or when memory runs out. */
int wikidb_set_index_builder(wikidb_handle *h, const char *program);

/* The index brought up to HEAD as a request brings it: itself when little
 * is missing, else by the background build.  0 when it is current; 1 when
 * the build has it in hand (or no index can be kept, the error text then
 * saying why). */
int wikidb_index_catch_up(wikidb_handle *h);

/* Mends every change that a writer left unfinished and that could not be
 * mended when it was found (kept aside in the wiki's meta folder as
 * unmended-*): 0 when none is left; -1 with the error text naming the
 * pages of those still left. */
int wikidb_mend_changes(wikidb_handle *h);

/* ---- saving against a base revision ------------------------------------ */

/* A revision is the full hash of a commit: 40 hex digits, or 64 in a
 * repository that uses SHA-256. */
#define WIKIDB_REVISION_SIZE 65

/* What wikidb_save_page_base did. */
enum {
    WIKIDB_SAVED = 0,    /* saved as sent: the page had not changed since base */
    WIKIDB_MERGED = 1,   /* the page had changed; the merge of both edits was saved */
    WIKIDB_CONFLICT = 2, /* the page had changed and the edits overlap: nothing saved */
    WIKIDB_STALE = 3     /* the page had changed and merging was not asked for: nothing saved */
};

typedef struct wikidb_save_outcome {
    /* The page's revision after the call: the commit of the save (the
     * current one when the text was unchanged), or, when nothing was saved,
     * the current revision the base was checked against.  "" for a page
     * that has never been committed. */
    char revision[WIKIDB_REVISION_SIZE];
    /* The revision the page had when the save began; after WIKIDB_MERGED
     * the other edit is the change from base to it. */
    char previous[WIKIDB_REVISION_SIZE];
    /* After WIKIDB_CONFLICT: the merge with git's conflict markers, owned by
     * the handle until the next save with a base; else null. */
    const char *merged;
} wikidb_save_outcome;

/* The revision of the page's last change: the hash of the newest commit that
 * touched its file, "" when no commit has.  Null (error text set) when the
 * title is refused or git fails.  Owned by the handle until the next call. */
const char *wikidb_page_revision(wikidb_handle *h, const char *title);

/* Saves content as the page's new text when the page's revision is still
 * base ("" meaning the page has no revision yet), all under the writers'
 * lock so that two saves on one base cannot both pass the check.  When the
 * page has changed since base: with merge set, base's text, the current text
 * and content are merged with "git merge-file"; a clean merge is saved, an
 * overlapping one is not.  A page created since a base of "" is a conflict
 * unless both texts are the same.  Without merge nothing is saved.
 *
 * Returns one of the WIKIDB_ outcomes above with *out filled, or -1 with
 * the error text set (invalid title or base, a file or git failure). */
int wikidb_save_page_base(wikidb_handle *h, const char *title, const char *content,
                          const char *author, const char *summary, const char *base, int merge,
                          wikidb_save_outcome *out);

/* ---- moves ------------------------------------------------------------ */

/* Renames page `from` to `to` in one commit under the writers' lock; with
 * leave_redirect the old title keeps a page whose text is
 * "#REDIRECT [[to]]" and a line feed.  The message is the summary when
 * non-empty, else "Move <from> to <to>".  0 on success; -1 with nothing
 * changed on failure: "Page not found: <from>", "Page already exists: <to>",
 * "Invalid parameters to wikidb_move_page" (a title the store refuses, or
 * both the same) or git's complaint. */
int wikidb_move_page(wikidb_handle *h, const char *from, const char *to, const char *author,
                     const char *summary, int leave_redirect);

/* The history document of page `title` (as wikidb_get_history_json) that
 * goes on past the moves that brought the page to this title (up to 16 of
 * them): each entry has a sixth member "page", the title the page had in
 * that revision.  "[]" for an invalid title or when git fails; never null.
 * Replaces the document wikidb_get_history_json returned last. */
const char *wikidb_get_history_follow_json(wikidb_handle *h, const char *title);

/* git's unified diff from the text of page from_title at revision `from` to
 * that of to_title at `to` (both revisions 4 to 64 hexadecimal digits); ""
 * when the texts are the same.  Null when an argument is invalid or either
 * page is not in its revision. */
const char *wikidb_get_diff_between(wikidb_handle *h, const char *from_title, const char *from,
                                    const char *to_title, const char *to);

/* 1 when title names a page: a regular file reached without following a
 * link, what wikidb_get_page reads; 0 when it names none; -1 (error text
 * set) for a null handle or a title the store refuses.  The file is looked
 * at, never read: a page view asks this of every link it shows. */
int wikidb_page_exists(wikidb_handle *h, const char *title);

/* ---- uploaded files ----------------------------------------------------- */

/* Uploaded files (pictures, documents) live beside the pages as files/NAME
 * in the working tree, each change one commit, made and mended as page
 * changes are.  Their names follow the titles' rule (wikidb_title_problem):
 * a name the store refuses fails with WIKIDB_ERROR_BAD_TITLE. */

/* The bytes of one version of a file, owned by the handle until the next
 * wikidb_get_file on it.  blob is git's object name of the bytes (40 hex
 * digits), which changes exactly when the bytes do. */
typedef struct wikidb_file_bytes {
    const char *data;
    size_t size;
    char blob[41];
} wikidb_file_bytes;

/* What tells one state of a file from another without reading it: any
 * change of its bytes changes one of these. */
typedef struct wikidb_file_stamp {
    long long size;
    long long mtime_ns;
    long long inode;
} wikidb_file_stamp;

/* The wiki root h was opened on, for the caches the front end keeps
 * beside the repository; "" for a null handle. */
const char *wikidb_root(wikidb_handle *h);

/* 1 when the file name is there (with its stamp in *stamp when given), 0
 * when not, -1 (error text set) for a null handle or a refused name.  The
 * file is looked at, never read. */
int wikidb_file_exists(wikidb_handle *h, const char *name, wikidb_file_stamp *stamp);

/* Stores size bytes of data as the file's new version and commits it with
 * author and summary (default message "Upload NAME").  base as for
 * wikidb_save_page_base without merging: null stores whatever the file
 * holds now, "" only a file that has never been committed, a revision only
 * while it is still the file's last change.  WIKIDB_SAVED or WIKIDB_STALE
 * with *out filled (when out is given), or -1 with the error text set. */
int wikidb_save_file(wikidb_handle *h, const char *name, const void *data, size_t size,
                     const char *author, const char *summary, const char *base,
                     wikidb_save_outcome *out);

/* The file's bytes now (hash null or "") or at revision hash (4 to 64 hex
 * digits) into *out.  0 on success; 1 when the file is not there (then or
 * now); -1 with the error text set for invalid arguments or when memory
 * runs out. */
int wikidb_get_file(wikidb_handle *h, const char *name, const char *hash, wikidb_file_bytes *out);

/* The revision of the file's last change, as wikidb_page_revision. */
const char *wikidb_file_revision(wikidb_handle *h, const char *name);

/* Removes the file and commits that, as wikidb_delete_page does a page;
 * its description page ("File:" name), when there, goes in the same commit.
 * A name whose description page's title would be too long for the store
 * has no description page. */
int wikidb_delete_file(wikidb_handle *h, const char *name, const char *author,
                       const char *summary);

/* Renames the file, as wikidb_move_page does a page (no redirect is left;
 * "Page not found: ", "Page already exists: " name the files); its
 * description page, when there, moves to "File:" to in the same commit
 * ("Page already exists: File:..." when that page is taken; a refusal of
 * kind WIKIDB_ERROR_BAD_TITLE when that title would be too long). */
int wikidb_move_file(wikidb_handle *h, const char *from, const char *to, const char *author,
                     const char *summary);

/* Makes the file's bytes those of revision hash again in a new commit ("Rollback NAME to
 * HASH"), as wikidb_rollback does a page. */
int wikidb_restore_file(wikidb_handle *h, const char *name, const char *hash,
                        const char *author);

/* The file's revisions, newest first, as records (page: the name; size: the
 * file's size then).  0, or -1 with *out empty for invalid arguments. */
int wikidb_get_file_history(wikidb_handle *h, const char *name, wikidb_changes *out);

/* The names of every file, in git's order.  0, or -1 with *out empty when
 * git cannot list them. */
int wikidb_list_files(wikidb_handle *h, wikidb_titles *out);

/* ---- titles and failures ----------------------------------------------- */

/* Why title cannot be stored as a page of the wiki h holds (a sentence such
 * as "a part of the title starts with a dot"), or null when it can.  Titles
 * are refused whole, never cut.  The text is a constant of the store; a null
 * handle counts as a root of no length. */
const char *wikidb_title_problem(wikidb_handle *h, const char *title);

/* What the last failure described by wikidb_last_error() was about, so that
 * a caller can answer each kind differently. */
enum wikidb_error_kind {
    WIKIDB_ERROR_NONE = 0,
    WIKIDB_ERROR_BAD_TITLE = 1, /* a title that cannot be stored */
    WIKIDB_ERROR_NO_SPACE = 2,  /* the disk (or the quota) is full */
    WIKIDB_ERROR_FAILED = 3,    /* anything else */
    /* the page's file or folders would collide with another page's: its
     * file would be a folder of subpages, or a folder would be a page
     * file; the error text says which, naming no path of the machine */
    WIKIDB_ERROR_CONFLICT = 4
};
enum wikidb_error_kind wikidb_last_error_kind(void);

/* ---- keeping in step with another copy ----------------------------------- */

/* The largest pulled tree taken when the settings name no limit: the sum of
 * its files' sizes. */
#define WIKIDB_SYNC_MAX_TREE_BYTES (1024LL * 1024 * 1024)

typedef struct wikidb_sync_settings {
    const char *remote;       /* any URL or path git accepts */
    const char *branch;       /* null or "": the branch HEAD names */
    const char *author;       /* "Name <address>" of the commits a round makes */
    long long max_tree_bytes; /* <= 0: WIKIDB_SYNC_MAX_TREE_BYTES */
    int allow_unrelated;      /* merge a history that shares no commit with ours */
} wikidb_sync_settings;

/* One round with the remote: fetches its branch, integrates it under the
 * writers' lock (hand edits in the tree are committed first; a
 * fast-forward where it can, else a merge commit whose pages changed on
 * both sides are merged line by line; a page whose edits overlap keeps
 * our text and is marked in conflict, the remote's text staying in the
 * merge's second parent; a page deleted on one side and edited on the
 * other keeps the edit; a page or upload on one side where the other has
 * a folder of the same name keeps our side's, file or folder, the
 * remote's staying in the merge's second parent), and pushes, fetching and integrating again when
 * the push is refused as not a fast-forward.  A remote branch that does
 * not exist yet is made by the push.  Nothing changes when the remote's
 * history shares no commit with ours (unless allow_unrelated), or its
 * tree holds a symbolic link, a submodule, a ".git" part, a page name the
 * store refuses, a file outside pages/, or more bytes than the limit.  A
 * round killed at any point leaves the wiki as it was or wholly
 * integrated.  Rounds run one at a time (this one waits for another), and
 * one more runs when a round after a commit asked for it meanwhile.  The
 * outcome, with the times, is kept in the sync status.
 * 0 when the round completed; -1 with the reason in the error text. */
int wikidb_sync_round(wikidb_handle *h, const wikidb_sync_settings *s);

/* The round that follows a commit: skipped (0) while the last rounds failed
 * and their backoff has not passed (5 s after the first failure, doubled
 * after each further one, at most interval seconds), and when another round
 * is at work, which is then asked to run once more; else
 * wikidb_sync_round's result. */
int wikidb_sync_after_commit(wikidb_handle *h, const wikidb_sync_settings *s, long interval);

/* Starts "program --after-commit root" detached, in a session of its own
 * and at low priority, with the n_env "NAME=value" texts of env added to
 * its environment, and does not wait for it.  0 once it is on its way; -1
 * with the error text set when it could not be started. */
int wikidb_start_sync(const char *root, const char *program, const char *const *env, size_t n_env);

/* What the sync status records.  Texts are "" when there is nothing to
 * say; times are seconds since the epoch, 0 for never; ahead and behind
 * are -1 when not known.  Owned by the handle until the next call. */
typedef struct wikidb_sync_status {
    const char *remote;
    const char *branch;
    const char *error;     /* why the last round failed; "" after a success */
    long long last_attempt, last_fetch, last_push;
    long failures;         /* rounds failed since the last that completed */
    long ahead, behind;    /* commits we have that the remote lacks, and back */
    wikidb_titles conflicts; /* pages still showing a version they could not merge,
                                and uploaded files as "/files/NAME" */
} wikidb_sync_status;

/* 0 with *out filled (all empty when no round ever ran); -1 for a null
 * handle or out, or when memory runs out. */
int wikidb_get_sync_status(wikidb_handle *h, wikidb_sync_status *out);

/* Whether the page (or the uploaded file, titled "/files/NAME") still
 * carries a version from another copy that could not be merged: 1 with
 * other set to the commit holding that version (the page's file in it is
 * the other text) and mine to the page's revision then, 0 when it does not (never had one, or was saved since), -1 for
 * invalid arguments. */
int wikidb_sync_conflict(wikidb_handle *h, const char *title, char mine[WIKIDB_REVISION_SIZE],
                         char other[WIKIDB_REVISION_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
