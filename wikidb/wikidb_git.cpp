/* The git runner (posix_spawnp, one pipe for standard output and standard
 * error, one deadline over the whole command) and the writers' lock. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "wikidb_internal.h"

extern char **environ;

int s_git_timeout_ms = 30000;

/* ---- child environment -------------------------------------------------------- */

/* Set for every git command: answers in English, never a prompt, no lock
 * taken by read-only commands, page paths taken literally. */
static const char *const k_git_env[] = {
    "LC_ALL=C",
    "LANGUAGE=C",
    "GIT_TERMINAL_PROMPT=0",
    "GIT_OPTIONAL_LOCKS=0",
    "GIT_LITERAL_PATHSPECS=1",
};

/* Variables removed from the caller's environment: ours above, and those that
 * would point git at another repository, index or work tree than the root. */
static const char *const k_drop_env[] = {
    "LC_ALL=", "LANGUAGE=", "GIT_TERMINAL_PROMPT=", "GIT_OPTIONAL_LOCKS=",
    "GIT_LITERAL_PATHSPECS=", "GIT_GLOB_PATHSPECS=", "GIT_NOGLOB_PATHSPECS=",
    "GIT_ICASE_PATHSPECS=", "GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE=",
    "GIT_OBJECT_DIRECTORY=", "GIT_ALTERNATE_OBJECT_DIRECTORIES=", "GIT_COMMON_DIR=",
    "GIT_NAMESPACE=", "GIT_PREFIX=",
};

static int dropped(const char *entry)
{
    for (const char *d : k_drop_env)
        if (strncmp(entry, d, strlen(d)) == 0) return 1;
    return 0;
}

/* A new null-terminated array of pointers (the strings are not copied). */
static char **child_environment(void)
{
    size_t n = 0;
    for (char **e = environ; e && *e; e++) n++;
    const size_t extra = sizeof k_git_env / sizeof k_git_env[0];
    char **env = static_cast<char **>(malloc((n + extra + 1) * sizeof *env));
    if (!env) return nullptr;
    size_t k = 0;
    for (char **e = environ; e && *e; e++)
        if (!dropped(*e)) env[k++] = *e;
    for (const char *g : k_git_env) env[k++] = const_cast<char *>(g);
    env[k] = nullptr;
    return env;
}

/* ---- small helpers ---------------------------------------------------------------- */

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static void close_fd(int *fd)
{
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

/* A pipe whose two ends are close-on-exec and above the standard descriptors,
 * so dup2 onto 0, 1 or 2 in the child always makes a fresh descriptor. */
static int make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    for (int i = 0; i < 2; i++) {
        if (fds[i] > 2) continue;
        int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            int e = errno;
            close(fds[0]);
            close(fds[1]);
            errno = e;
            return -1;
        }
        close(fds[i]);
        fds[i] = moved;
    }
    return 0;
}

/* Waits for pid until deadline (ms on the monotonic clock); returns 1 with
 * *status set when it ended, 0 when the deadline passed. */
static int wait_until(pid_t pid, int *status, long long deadline)
{
    int pause_us = 200;
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return 1;
        if (r < 0 && errno != EINTR) {
            /* Not our child any more (SIGCHLD ignored by the caller): the
             * exit code cannot be known and counts as 0. */
            *status = 0;
            return 1;
        }
        if (r == 0 && now_ms() >= deadline) return 0;
        struct timespec ts = {0, pause_us * 1000L};
        nanosleep(&ts, nullptr);
        if (pause_us < 10000) pause_us *= 2;
    }
}

static void kill_and_reap(pid_t pid)
{
    kill(-pid, SIGKILL); /* git and whatever it started: its own process group */
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

/* ---- the runner -------------------------------------------------------------------- */

int run_git_input(const char *root, const char *const *argv, const char *input,
                  size_t input_len, char **out)
{
    if (out) *out = nullptr;

    /* "git --no-pager -C root" then the arguments. */
    size_t argc = 0;
    while (argv[argc]) argc++;
    const char **args = static_cast<const char **>(malloc((argc + 5) * sizeof *args));
    char **env = child_environment();
    if (!args || !env) {
        free(args);
        free(env);
        set_error("Memory allocation failed");
        return -1;
    }
    args[0] = "git";
    args[1] = "--no-pager";
    args[2] = "-C";
    args[3] = root;
    for (size_t i = 0; i < argc; i++) args[4 + i] = argv[i];
    args[4 + argc] = nullptr;

    int outp[2] = {-1, -1}, inp[2] = {-1, -1};
    if (make_pipe(outp) != 0 || (input && make_pipe(inp) != 0)) {
        set_error("pipe failed: %d", errno);
        close_fd(&outp[0]);
        close_fd(&outp[1]);
        free(args);
        free(env);
        return -1;
    }

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&fa);
    if (rc == 0) {
        rc = posix_spawnattr_init(&attr);
        if (rc != 0) posix_spawn_file_actions_destroy(&fa);
    }
    pid_t pid = -1;
    if (rc == 0) {
        if (input)
            rc = posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
        else
            rc = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa, outp[1], 2);
        /* Default signal handling and mask in the child, in its own process
         * group so that a timeout can end everything git started. */
        sigset_t none, all_default;
        sigemptyset(&none);
        sigemptyset(&all_default);
        sigaddset(&all_default, SIGPIPE);
        sigaddset(&all_default, SIGINT);
        sigaddset(&all_default, SIGQUIT);
        sigaddset(&all_default, SIGTERM);
        sigaddset(&all_default, SIGCHLD);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all_default);
        if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
        if (rc == 0)
            rc = posix_spawnattr_setflags(
                &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        if (rc == 0)
            rc = posix_spawnp(&pid, "git", &fa, &attr, const_cast<char *const *>(args), env);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
    }
    free(args);
    free(env);
    close_fd(&outp[1]);
    close_fd(&inp[0]);
    if (rc != 0) {
        set_error("posix_spawn for git failed: %d", rc);
        close_fd(&outp[0]);
        close_fd(&inp[1]);
        return -1;
    }

    /* Writing to a child that has gone must not raise SIGPIPE in the caller:
     * block it while we write, and take away any that we caused. */
    sigset_t pipe_set, old_mask;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    int pipe_was_pending = 0, masked = 0;
    if (input) {
        sigset_t pending;
        sigpending(&pending);
        pipe_was_pending = sigismember(&pending, SIGPIPE);
        masked = pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask) == 0;
        fcntl(inp[1], F_SETFL, fcntl(inp[1], F_GETFL) | O_NONBLOCK);
        if (input_len == 0) close_fd(&inp[1]);
    }

    const long long deadline = now_ms() + s_git_timeout_ms;
    strbuf output = {nullptr, 0, 0};
    size_t written = 0;
    int timed_out = 0, got_epipe = 0;
    char chunk[65536];
    while (outp[0] >= 0) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            timed_out = 1;
            break;
        }
        struct pollfd pfd[2];
        nfds_t n = 0;
        pfd[n++] = {outp[0], POLLIN, 0};
        if (inp[1] >= 0) pfd[n++] = {inp[1], POLLOUT, 0};
        int pr = poll(pfd, n, left > 1000000 ? 1000000 : static_cast<int>(left));
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 2 && pfd[1].revents) {
            if (pfd[1].revents & (POLLERR | POLLHUP)) {
                close_fd(&inp[1]);
            } else {
                ssize_t w = write(inp[1], input + written, input_len - written);
                if (w > 0) {
                    written += static_cast<size_t>(w);
                    if (written == input_len) close_fd(&inp[1]);
                } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
                    if (errno == EPIPE) got_epipe = 1;
                    close_fd(&inp[1]);
                }
            }
        }
        if (pfd[0].revents) {
            ssize_t r = read(outp[0], chunk, sizeof chunk);
            if (r > 0) {
                strbuf_append(&output, chunk, static_cast<uint64_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_fd(&outp[0]);
            }
        }
    }
    close_fd(&outp[0]);
    close_fd(&inp[1]);

    if (masked) {
        if (got_epipe && !pipe_was_pending) {
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }

    int status = 0;
    if (!timed_out && !wait_until(pid, &status, deadline)) timed_out = 1;
    if (timed_out) {
        kill_and_reap(pid);
        set_error("git command timed out after %d ms: %s", s_git_timeout_ms,
                  output.data ? output.data : "");
        strbuf_free(&output);
        return -1;
    }

    int code;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = 128 + WTERMSIG(status);
    else
        code = 0;
    if (code != 0)
        set_error("git command failed (exit code %d): %s", code, output.data ? output.data : "");
    if (out)
        *out = output.data;
    else
        free(output.data);
    return code;
}

int run_git(const char *root, const char *const *argv, char **out)
{
    return run_git_input(root, argv, nullptr, 0, out);
}

/* ---- the writers' lock -------------------------------------------------------------- */

int wiki_lock(const char *root, int clear_index_lock)
{
    char path[1200];
    snprintf(path, sizeof path, "%s/.git/%s", root, WIKIDB_LOCK_NAME);
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        /* No repository directory to lock in (for example .git is a file
         * naming one elsewhere): go on unlocked, as git itself would. */
        return -2;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        close(fd);
        return -2;
    }

    /* A git index lock left by a process that died in the middle of a
     * command: wait while someone may still own it, that is while it is
     * younger than the runner's deadline and we have not waited that long
     * ourselves (its time may lie in the future), then remove it. */
    if (!clear_index_lock) return fd;
    const long long stale_ms = s_git_timeout_ms;
    snprintf(path, sizeof path, "%s/.git/index.lock", root);
    const long long start = now_ms();
    for (;;) {
        struct stat st;
        if (stat(path, &st) != 0) break;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        long long age_ms = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                           (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
        if (age_ms >= stale_ms || now_ms() - start >= stale_ms) {
            unlink(path);
            break;
        }
        struct timespec ts = {0, 50 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return fd;
}

void wiki_unlock(int fd)
{
    if (fd >= 0) close(fd); /* closing the descriptor releases the lock */
}
