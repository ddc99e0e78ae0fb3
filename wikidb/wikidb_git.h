/* The git runner, the writers' lock and the store's clock
 * (wikidb_git.cpp).  Not exported from the shared library.
 *
 * A child process is owned by the runner alone, which reaps it before it
 * returns.  Never throws.
 */
#ifndef HALBRIN_WIKIDB_GIT_H
#define HALBRIN_WIKIDB_GIT_H

#include <sys/types.h>

#include <span>
#include <string_view>

#include "wikidb_buf.h"
#include "wikidb_util.h"

/* Milliseconds of the monotonic clock: the runner's deadlines and the
 * index's budgets. */
long long now_ms();

/* Sets the deadline of one git command, reading included, in milliseconds
 * (30000 unless changed); the tests shorten it to reach the timeout path. */
void set_git_timeout_ms(int ms);
/* The deadline set now. */
int git_timeout_ms();

/* Called with the process group of each git command the runner starts on
 * this thread, right after it started (null: nobody is told). */
using child_observer = void (*)(pid_t group);
void set_child_observer(child_observer observer);

/* Runs "git --no-pager -C root args...", never through a shell.  Every
 * descriptor the runner makes is close-on-exec; the child gets /dev/null (or
 * the input pipe) as standard input and one pipe as standard output and
 * standard error, and runs in its own process group.  When the call returns
 * the child has been reaped, whatever happened: on the deadline it and its
 * process group are killed first.
 *
 * Returns git's exit code (128 + signal when a signal ended it), or -1 when
 * git could not be run or timed out.  out, when given, receives the captured
 * output (data null when git printed nothing) whatever the exit code, and is
 * emptied on -1.  A non-zero result sets the error text.  Never throws. */
int run_git(const char *root, std::span<const char *const> args, strbuf *out = nullptr);
/* The same, writing input to git's standard input (then closing it) while
 * the output is read, so neither side can block the other. */
int run_git_input(const char *root, std::span<const char *const> args, std::string_view input,
                  strbuf *out);
/* The same (input null: none) with git's index kept in index_file instead
 * of the repository's own, so that a tree can be put together there
 * without touching what the working tree's index holds. */
int run_git_index(const char *root, const char *index_file, std::span<const char *const> args,
                  const std::string_view *input, strbuf *out);

/* Starts args (a program found on PATH, then its arguments) detached from
 * the caller, in a session of its own, at low priority for the processor
 * and the disk, with /dev/null as its standard streams (input_fd, when
 * not -1, as its standard input: a descriptor whose lock it is to hold
 * for as long as it runs) and the runner's environment plus extra_env; it
 * is never waited for.  0 once it is on its way; -1 with the error text
 * set when it could not be started. */
int start_detached(std::span<const char *const> args, std::span<const char *const> extra_env,
                   int input_fd = -1);

/* Takes the exclusive lock of the wiki at root (an flock on the root folder
 * itself, so it exists before the repository does), waiting for it; the lock
 * is held while the returned descriptor is open.  With clear_git_locks it
 * then deals with the lock files a git process may have left in the
 * repository (index.lock, HEAD.lock, the locks of refs, ...): each is waited
 * for while it is younger than the runner's deadline and removed after.
 * Never fails: when the root cannot be opened it returns an empty
 * descriptor and the caller goes on unlocked. */
unique_fd wiki_lock(const char *root, bool clear_git_locks);
/* The same lock when no one holds it, without waiting; of git's lock files
 * it removes only those already older than the deadline.  Empty when the
 * lock is taken. */
unique_fd wiki_try_lock(const char *root);

#endif
