/* The git runner (posix_spawnp, one pipe for standard output and one for
 * standard error, one deadline over the whole command) and the writers' lock.
 *
 * This file is the only place that starts a process.  Every descriptor it
 * makes is close-on-exec and owned by a unique_fd; the child is owned by a
 * child_guard from the moment it exists, so that no way out of the runner can
 * leave it running or unreaped. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "wikidb_buf.h"
#include "wikidb_change.h"
#include "wikidb_git.h"
#include "wikidb_util.h"

extern char **environ;

static int s_git_timeout_ms = 30000;
static thread_local child_observer s_child_observer = nullptr;

void set_child_observer(child_observer observer)
{
    s_child_observer = observer;
}

void set_git_timeout_ms(int ms)
{
    s_git_timeout_ms = ms;
}

int git_timeout_ms()
{
    return s_git_timeout_ms;
}

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* ---- child environment -------------------------------------------------------- */

namespace {

/* Set for every git command: answers in English, never a prompt, no lock
 * taken by read-only commands, page paths taken literally. */
const char *const k_git_env[] = {
    "LC_ALL=C",
    "LANGUAGE=C",
    "GIT_TERMINAL_PROMPT=0",
    "GIT_OPTIONAL_LOCKS=0",
    "GIT_LITERAL_PATHSPECS=1",
};

/* Variables removed from the caller's environment: ours above, and those that
 * would point git at another repository, index or work tree than the root. */
constexpr std::string_view k_drop_env[] = {
    "LC_ALL=",
    "LANGUAGE=",
    "GIT_TERMINAL_PROMPT=",
    "GIT_OPTIONAL_LOCKS=",
    "GIT_LITERAL_PATHSPECS=",
    "GIT_GLOB_PATHSPECS=",
    "GIT_NOGLOB_PATHSPECS=",
    "GIT_ICASE_PATHSPECS=",
    "GIT_DIR=",
    "GIT_WORK_TREE=",
    "GIT_INDEX_FILE=",
    "GIT_OBJECT_DIRECTORY=",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES=",
    "GIT_COMMON_DIR=",
    "GIT_NAMESPACE=",
    "GIT_PREFIX=",
};

bool dropped(std::string_view entry)
{
    for (std::string_view d : k_drop_env)
        if (entry.starts_with(d)) return true;
    return false;
}

/* The caller's environment without the dropped variables, plus ours and
 * extra, null-terminated; the strings are not copied.  Throws
 * std::bad_alloc. */
std::vector<const char *> child_environment(std::span<const char *const> extra)
{
    std::vector<const char *> env;
    for (char **e = environ; e && *e; e++)
        if (!dropped(*e)) env.push_back(*e);
    env.insert(env.end(), std::begin(k_git_env), std::end(k_git_env));
    env.insert(env.end(), extra.begin(), extra.end());
    env.push_back(nullptr);
    return env;
}

/* "git --no-pager -C root" then args, null-terminated.  Throws std::bad_alloc. */
std::vector<const char *> git_arguments(const char *root, std::span<const char *const> args)
{
    std::vector<const char *> argv{"git", "--no-pager", "-C", root};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return argv;
}

/* ---- waiting ------------------------------------------------------------------------ */

void sleep_us(long us)
{
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000L};
    nanosleep(&ts, nullptr);
}

/* ---- pipes ------------------------------------------------------------------------ */

/* A pipe whose two ends are close-on-exec and above the standard descriptors,
 * so dup2 onto 0, 1 or 2 in the child always makes a fresh descriptor.
 * 0 on success; -1 with errno, both ends left empty. */
int make_pipe(unique_fd &read_end, unique_fd &write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    unique_fd ends[2] = {unique_fd(fds[0]), unique_fd(fds[1])};
    for (unique_fd &end : ends) {
        if (end.get() > 2) continue;
        int moved = fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            int e = errno;
            ends[0].reset();
            ends[1].reset();
            errno = e;
            return -1;
        }
        end.reset(moved);
    }
    read_end = std::move(ends[0]);
    write_end = std::move(ends[1]);
    return 0;
}

/* ---- the child ---------------------------------------------------------------------- */

/* Owns a started child until it has been seen to end.  Letting go of it
 * any other way kills git and its process group and reaps it. */
class child_guard {
public:
    explicit child_guard(pid_t pid) noexcept : pid_(pid) {}
    child_guard(const child_guard &) = delete;
    child_guard &operator=(const child_guard &) = delete;
    ~child_guard() { kill_and_reap(); }

    /* Waits for the child until deadline (ms on the monotonic clock).  True
     * with *status set when it ended (the guard then owns nothing); false
     * when the deadline passed. */
    bool wait_until(long long deadline, int *status)
    {
        long pause_us = 200;
        for (;;) {
            pid_t r = waitpid(pid_, status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) {
                /* Not our child any more (SIGCHLD ignored by the caller): the
                 * exit code cannot be known and counts as 0. */
                *status = 0;
                break;
            }
            if (r == 0 && now_ms() >= deadline) return false;
            sleep_us(pause_us);
            if (pause_us < 10000) pause_us *= 2;
        }
        pid_ = -1;
        return true;
    }

    void kill_and_reap() noexcept
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL); /* git and whatever it started: its own process group */
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

/* The spawn attributes and file actions, destroyed with the owner. */
class spawn_setup {
public:
    spawn_setup() noexcept
    {
        rc_ = posix_spawn_file_actions_init(&actions_);
        if (rc_ != 0) return;
        have_actions_ = true;
        rc_ = posix_spawnattr_init(&attr_);
        have_attr_ = rc_ == 0;
    }
    spawn_setup(const spawn_setup &) = delete;
    spawn_setup &operator=(const spawn_setup &) = delete;
    ~spawn_setup()
    {
        if (have_attr_) posix_spawnattr_destroy(&attr_);
        if (have_actions_) posix_spawn_file_actions_destroy(&actions_);
    }

    /* Starts argv[0] from PATH with standard input from in_fd (or /dev/null
     * when it is -1), standard output into out_fd and standard error into
     * err_fd, with default
     * signal handling, an empty mask, in a process group of its own (so that
     * a timeout can end everything git started).  With only_standard, every
     * other descriptor is closed in the child, also those the caller's
     * host left open across exec (a responder's listening socket), which
     * a process that outlives the caller must not keep.  0 with the
     * child's id in *pid, or the posix_spawn error number (no child then). */
    int spawn(const char *const *argv, const char *const *envp, int in_fd, int out_fd, int err_fd,
              pid_t *pid, bool only_standard = false)
    {
        int rc = rc_;
        if (rc == 0) {
            if (in_fd >= 0)
                rc = posix_spawn_file_actions_adddup2(&actions_, in_fd, 0);
            else
                rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        }
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, err_fd, 2);
        /* After the copies onto 0, 1 and 2, which it would otherwise close. */
        if (rc == 0 && only_standard) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        sigset_t none, all_default;
        sigemptyset(&none);
        sigemptyset(&all_default);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&all_default, sig);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all_default);
        if (rc == 0) rc = posix_spawnattr_setpgroup(&attr_, 0);
        if (rc == 0)
            rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                      POSIX_SPAWN_SETPGROUP);
        if (rc == 0)
            rc = posix_spawnp(pid, argv[0], &actions_, &attr_, const_cast<char *const *>(argv),
                              const_cast<char *const *>(envp));
        return rc;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    int rc_ = 0;
    bool have_actions_ = false, have_attr_ = false;
};

/* Writing to a child that has gone must not raise SIGPIPE in the caller:
 * SIGPIPE is blocked while this lives, and one that our writes caused (and
 * that was not pending before) is taken away before the mask is restored. */
class sigpipe_block {
public:
    sigpipe_block() noexcept
    {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE);
        masked_ = pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_) == 0;
    }
    sigpipe_block(const sigpipe_block &) = delete;
    sigpipe_block &operator=(const sigpipe_block &) = delete;
    ~sigpipe_block()
    {
        if (!masked_) return;
        if (got_epipe_ && !was_pending_) {
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    void saw_epipe() noexcept { got_epipe_ = true; }

private:
    sigset_t pipe_set_, old_mask_;
    bool was_pending_ = false, masked_ = false, got_epipe_ = false;
};

/* How much of git's standard error is kept: enough for any message git
 * writes; the rest is read and dropped so that git never blocks on it. */
constexpr uint64_t k_max_error_bytes = 16384;

/* Reads what one output pipe has ready into sink (dropping what passes
 * limit); closes the pipe at its end or on an error. */
void drain(unique_fd &fd, strbuf &sink, uint64_t limit)
{
    char chunk[65536];
    ssize_t r = read(fd.get(), chunk, sizeof chunk);
    if (r > 0) {
        uint64_t room = sink.len < limit ? limit - sink.len : 0;
        strbuf_append(&sink, chunk, std::min(room, static_cast<uint64_t>(r)));
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
    }
}

/* Feeds input (when there is an input pipe) and collects standard output and
 * standard error, each into its own buffer, until git closes both, with one
 * poll over all pipes, until deadline.  Closes every pipe.  False when the
 * deadline passed first. */
bool exchange(unique_fd &out_r, unique_fd &err_r, unique_fd &in_w, std::string_view input,
              strbuf &output, strbuf &errors, long long deadline)
{
    std::optional<sigpipe_block> no_sigpipe;
    if (in_w) {
        no_sigpipe.emplace();
        fcntl(in_w.get(), F_SETFL, fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
        if (input.empty()) in_w.reset();
    }
    size_t written = 0;
    while (out_r || err_r) {
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        /* A closed pipe stays in the set as -1, which poll skips. */
        struct pollfd pfd[3] = {{out_r.get(), POLLIN, 0},
                                {err_r.get(), POLLIN, 0},
                                {in_w.get(), POLLOUT, 0}};
        int pr = poll(pfd, 3, left > 1000000 ? 1000000 : static_cast<int>(left));
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pfd[2].revents) {
            if (pfd[2].revents & (POLLERR | POLLHUP)) {
                in_w.reset();
            } else {
                ssize_t w = write(in_w.get(), input.data() + written, input.size() - written);
                if (w > 0) {
                    written += static_cast<size_t>(w);
                    if (written == input.size()) in_w.reset();
                } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
                    if (errno == EPIPE) no_sigpipe->saw_epipe();
                    in_w.reset();
                }
            }
        }
        if (pfd[0].revents) drain(out_r, output, UINT64_MAX);
        if (pfd[1].revents) drain(err_r, errors, k_max_error_bytes);
    }
    out_r.reset();
    err_r.reset();
    in_w.reset();
    return true;
}

int exit_code(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

/* The result of a git command that ended with status: its exit code, with
 * the error text set from its standard error when it is not 0. */
int judge_exit(int status, const strbuf &errors)
{
    int code = exit_code(status);
    if (code != 0) {
        set_error("git command failed (exit code %d): %s", code, errors.view().data());
        /* git names a full disk by the system's message (in English: the
         * commands run with LC_ALL=C). */
        const std::string_view said = errors.view();
        if (said.find("No space left on device") != std::string_view::npos ||
            said.find("Disk quota exceeded") != std::string_view::npos)
            set_error_kind(error_kind::no_space);
    }
    return code;
}

/* The runner behind run_git, run_git_input and run_git_index; input null
 * means none, index_file null the repository's own index. */
int run(const char *root, std::span<const char *const> args, const std::string_view *input,
        strbuf *out, const char *index_file = nullptr)
{
    if (out) *out = strbuf();
    std::vector<const char *> argv, envp;
    std::string index_env;
    try {
        argv = git_arguments(root, args);
        if (index_file) index_env = std::string("GIT_INDEX_FILE=") + index_file;
        const char *extra[] = {index_env.c_str()};
        envp = child_environment(std::span(extra, index_file ? 1 : 0));
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }

    unique_fd out_r, out_w, err_r, err_w, in_r, in_w;
    if (make_pipe(out_r, out_w) != 0 || make_pipe(err_r, err_w) != 0 ||
        (input && make_pipe(in_r, in_w) != 0)) {
        set_error("pipe failed: %s", strerror(errno));
        return -1;
    }

    pid_t pid = -1;
    int rc = spawn_setup().spawn(argv.data(), envp.data(), in_r.get(), out_w.get(), err_w.get(),
                                 &pid);
    child_guard child(rc == 0 ? pid : -1);
    /* The child's ends: ours must go, or we never see the end of the output. */
    out_w.reset();
    err_w.reset();
    in_r.reset();
    if (rc != 0) {
        set_error("posix_spawn for git failed: %s", strerror(rc));
        return -1;
    }
    /* The child leads a process group of its own (spawn_setup). */
    if (s_child_observer) s_child_observer(pid);

    const long long deadline = now_ms() + s_git_timeout_ms;
    strbuf output, errors;
    int status = 0;
    if (!exchange(out_r, err_r, in_w, input ? *input : std::string_view(), output, errors,
                  deadline) ||
        !child.wait_until(deadline, &status)) {
        child.kill_and_reap();
        set_error("git command timed out after %d ms: %s", s_git_timeout_ms, errors.view().data());
        return -1;
    }

    const int code = judge_exit(status, errors);
    if (out) *out = std::move(output);
    return code;
}

} // namespace

int run_git(const char *root, std::span<const char *const> args, strbuf *out)
{
    return run(root, args, nullptr, out);
}

int run_git_input(const char *root, std::span<const char *const> args, std::string_view input,
                  strbuf *out)
{
    return run(root, args, &input, out);
}

int run_git_index(const char *root, const char *index_file, std::span<const char *const> args,
                  const std::string_view *input, strbuf *out)
{
    return run(root, args, input, out, index_file);
}

int start_detached(std::span<const char *const> args, std::span<const char *const> extra_env,
                   int input_fd)
{
    /* setsid -f forks the program off in a session of its own and ends at
     * once, so the program is nobody's child here: a long-running caller
     * is left no process to reap.  Its disk reads and writes wait for
     * everyone else's (ionice's idle class; -t: where that cannot be
     * had, it runs all the same). */
    std::vector<const char *> argv = {"setsid", "-f", "nice", "-n", "10", "ionice", "-c", "3", "-t"},
                              envp;
    try {
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        envp = child_environment(extra_env);
    } catch (const std::bad_alloc &) {
        set_error("Memory allocation failed");
        return -1;
    }
    unique_fd null_fd = open_fd("/dev/null", O_RDWR | O_CLOEXEC);
    if (!null_fd) {
        set_error("Cannot open /dev/null: %s", strerror(errno));
        return -1;
    }
    pid_t pid = -1;
    const int rc = spawn_setup().spawn(argv.data(), envp.data(),
                                       input_fd >= 0 ? input_fd : null_fd.get(), null_fd.get(),
                                       null_fd.get(), &pid, true);
    child_guard child(rc == 0 ? pid : -1);
    if (rc != 0) {
        set_error("posix_spawn for %s failed: %s", args.empty() ? "" : args[0], strerror(rc));
        return -1;
    }
    int status = 0;
    if (!child.wait_until(now_ms() + s_git_timeout_ms, &status) || exit_code(status) != 0) {
        set_error("Starting %s in the background failed", args.empty() ? "" : args[0]);
        return -1;
    }
    return 0;
}

/* ---- the writers' lock -------------------------------------------------------------- */

namespace {

/* The lock files a git process may leave in the repository folder gitdir:
 * the "*.lock" files at its top (index.lock, HEAD.lock, packed-refs.lock,
 * config.lock, a partial commit's next-index-*.lock) and anywhere below
 * refs/.  Throws std::bad_alloc. */
std::vector<std::string> git_lock_files(const std::string &gitdir)
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    auto is_lock = [](const fs::directory_entry &e) {
        std::error_code ec;
        return e.is_regular_file(ec) && e.path().filename().string().ends_with(".lock");
    };
    std::error_code ec;
    for (fs::directory_iterator it(gitdir, ec), end; !ec && it != end; it.increment(ec))
        if (is_lock(*it)) found.push_back(it->path().string());
    for (fs::recursive_directory_iterator it(gitdir + "/refs", ec), end; !ec && it != end;
         it.increment(ec))
        if (is_lock(*it)) found.push_back(it->path().string());
    return found;
}

/* How long ago path was last changed, in ms (negative when its time lies in
 * the future); nullopt when it is gone. */
std::optional<long long> age_ms(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
           (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
}

/* Waits for each git lock file of the wiki at root to go while someone may
 * still own it, that is while it is younger than the runner's deadline and
 * we have not waited that long ourselves (its time may lie in the future),
 * and removes it after; without wait only those already older go.  Our own
 * lock is held, so no writer of ours can own one; only a git process that
 * died in the middle of a command, or one started by hand.  When the
 * intent record names a writer that is gone with every git command it
 * started, the locks are theirs and go at once. */
void clear_stale_git_locks(const char *root, bool wait)
{
    const std::string gitdir = std::string(root) + "/.git";
    if (!is_directory(gitdir.c_str())) return;
    const long long start = now_ms();
    for (;;) {
        /* Asked again at each look: the last git command of a writer that
         * was killed may take a moment to die with it. */
        const long long stale_ms = intent_writer_gone(root) ? 0 : s_git_timeout_ms;
        bool waiting = false;
        for (const std::string &lock : git_lock_files(gitdir)) {
            std::optional<long long> age = age_ms(lock);
            if (!age) continue;
            if (*age >= stale_ms || now_ms() - start >= stale_ms)
                unlink(lock.c_str());
            else
                waiting = true;
        }
        if (!waiting || !wait) return;
        sleep_us(50 * 1000);
    }
}

/* clear_stale_git_locks, without a way out for running out of memory: the
 * locks then stay, git reports them, and the change fails with that. */
void clear_git_locks_of(const char *root, bool wait) noexcept
{
    try {
        clear_stale_git_locks(root, wait);
    } catch (const std::bad_alloc &) {
    }
}

} // namespace

unique_fd wiki_lock(const char *root, bool clear_git_locks)
{
    unique_fd fd = open_fd(root, O_RDONLY | O_DIRECTORY);
    if (!fd) return fd;
    while (flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return unique_fd();
    if (clear_git_locks) clear_git_locks_of(root, true);
    return fd;
}

unique_fd wiki_try_lock(const char *root)
{
    unique_fd fd = open_fd(root, O_RDONLY | O_DIRECTORY);
    if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    if (fd) clear_git_locks_of(root, false);
    return fd;
}
