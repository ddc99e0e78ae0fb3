/* halbrin-fcgi: every endpoint of the command table as a FastCGI
 * responder, through libfcgi's reentrant interface.
 *
 *   halbrin-fcgi [--listen PATH | --listen HOST:PORT] [--workers N] [--max-requests N]
 *
 * With no --listen it serves the socket it was given as standard input, as
 * web servers and spawn-fcgi start responders.  A master process forks N
 * workers (the number of cores by default) that accept on the one socket;
 * a worker that dies, or has answered --max-requests requests, is replaced.
 * SIGTERM or SIGINT stops the accepting; the requests in flight are
 * finished and the responder exits 0.
 *
 * Each request is a value of its own (hb_cgi.h): the server's parameters,
 * then the wiki's settings from this process's environment (WIKI_ROOT and
 * the like, when the server passes none), its body read from the FastCGI
 * stream, its answer written to it.  Nothing of one request is kept for
 * the next but the store's handle, so that its index stays open (it is
 * renewed before each request as a new open would find the wiki,
 * wiki_db_take), the answers of views, kept under their entity tag
 * (answer_cache.h), and what was read of the configuration and of the
 * files tags are made of, while a watch says nothing changed them
 * (kept_inputs.h). */
#include <fcgiapp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cgi_heap.h"
#include "commands.h"
#include "wiki_db.h"

extern char **environ;

namespace {

volatile sig_atomic_t s_stopping = 0;

/* The answers of views a worker keeps: a few hundred pages of the usual
 * size, a small part of what the worker holds anyway. */
constexpr size_t s_answer_cache_budget = 4 << 20;

void s_on_stop(int) {
    s_stopping = 1;
    /* Makes a worker's accept give up instead of waiting on. */
    FCGX_ShutdownPending();
}

struct options {
    const char *listen = nullptr;
    long workers = 0;
    long max_requests = 0;
};

/* A positive count, or 0 for anything else. */
long s_count(const char *text) {
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && n > 0 ? n : 0;
}

bool s_parse(int argc, char **argv, options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return false;
        if (arg == "--listen")
            o.listen = argv[++i];
        else if (arg == "--workers" && (o.workers = s_count(argv[i + 1])) > 0)
            ++i;
        else if (arg == "--max-requests" && (o.max_requests = s_count(argv[i + 1])) > 0)
            ++i;
        else
            return false;
    }
    return true;
}

/* The first value of name in a NULL-ended "NAME=value" list, or "". */
std::string_view s_param(char **envp, std::string_view name) {
    for (char **e = envp; e && *e; ++e) {
        const std::string_view var = *e;
        if (var.size() > name.size() && var[name.size()] == '=' && var.starts_with(name))
            return var.substr(name.size() + 1);
    }
    return {};
}

/* The whole path a request asks for, decoded, as the CGI programs see it
 * in PATH_INFO: SCRIPT_NAME and PATH_INFO together (servers split the
 * path between them in different places), else REQUEST_URI's path. */
std::string s_request_path(char **envp) {
    std::string path(s_param(envp, "SCRIPT_NAME"));
    const std::string_view info = s_param(envp, "PATH_INFO");
    if (path.ends_with('/') && info.starts_with('/')) path.pop_back();
    path += info;
    if (!path.empty()) return path;
    const std::string_view uri = s_param(envp, "REQUEST_URI");
    const std::string raw(uri.substr(0, uri.find('?')));
    char decoded[wiki_title_url_size * 2];
    wiki_title_from_url(raw, decoded, sizeof decoded);
    return decoded;
}

/* The answer's stream as a FILE, so that handlers write as they always do. */
FILE *s_answer_file(FCGX_Stream *out) {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *buf, size_t n) -> ssize_t {
        /* A client that went away: the answer is dropped, quietly. */
        FCGX_PutStr(buf, static_cast<int>(n), static_cast<FCGX_Stream *>(cookie));
        return static_cast<ssize_t>(n);
    };
    return fopencookie(out, "w", io);
}

size_t s_read_stream(void *source, char *buf, size_t n) {
    const int got = FCGX_GetStr(buf, static_cast<int>(std::min<size_t>(n, INT_MAX)), static_cast<FCGX_Stream *>(source));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

/* Answers one accepted request. */
void s_answer(FCGX_Request &fr, const char *config_dir, command_host &host) {
    const std::string path_info = "PATH_INFO=" + s_request_path(fr.envp);
    const std::string_view path = std::string_view(path_info).substr(10);
    /* libfcgi keeps the server's variables until the request is finished,
     * and the process's environment stays: the request borrows them. */
    std::vector<std::string_view> vars;
    vars.reserve(64);
    vars.push_back(path_info);
    for (char **e = fr.envp; e && *e; ++e) vars.emplace_back(*e);
    /* Of this process's environment only the wiki's settings: the rest is
     * nothing a request reads, and every lookup would pass over it. */
    for (char **e = environ; e && *e; ++e)
        if (std::string_view(*e).starts_with("WIKI_")) vars.emplace_back(*e);
    FILE *out = s_answer_file(fr.out);
    if (!out) return;
    cgi_request cgi = cgi_request_borrow(std::move(vars), s_read_stream, fr.in, out);
    if (const command *cmd = command_for_path(path))
        command_run(*cmd, cgi, config_dir, &host);
    else
        cgi_write_error_html(cgi, 404, "Not Found", "<p>This wiki has no such page.</p>");
    std::fclose(out);
}

/* A worker's life: requests until it is stopped or has answered max. */
int s_worker(int sock, long max_requests, const char *config_dir) {
    FCGX_Request fr;
    if (FCGX_InitRequest(&fr, sock, 0) != 0) return 1;
    command_host host(s_answer_cache_budget);
    for (long answered = 0; !s_stopping && (max_requests == 0 || answered < max_requests); ++answered) {
        if (FCGX_Accept_r(&fr) < 0) break;
        s_answer(fr, config_dir, host);
        FCGX_Finish_r(&fr);
    }
    FCGX_Free(&fr, 1);
    return 0;
}

/* The listening socket: the one given as standard input, or a new one at
 * the address (a Unix socket path, mode 0660, or HOST:PORT). */
int s_listen(const char *address) {
    if (!address) return STDIN_FILENO; /* FastCGI's listening socket */
    const bool unix_path = std::strchr(address, '/') != nullptr;
    if (unix_path) unlink(address);
    const int sock = FCGX_OpenSocket(address, 128);
    if (sock >= 0 && unix_path) chmod(address, 0660);
    return sock;
}

/* Thrown in a new worker, out of the master's loop, so that the worker
 * ends by returning from main: its objects are destroyed and whatever
 * checks the process at its end (a leak checker) runs, as it does for a
 * program that ends normally. */
struct worker_done {
    int status;
};

pid_t s_start_worker(int sock, long max_requests, const char *config_dir) {
    const pid_t pid = fork();
    if (pid == 0) throw worker_done{s_worker(sock, max_requests, config_dir)};
    return pid;
}

/* The master's life: starts the workers and replaces those that end,
 * until it is stopped.  Returns 0; in a worker it starts, throws
 * worker_done instead. */
int s_master(int sock, const options &o, const char *config_dir) {
    long workers = o.workers ? o.workers : sysconf(_SC_NPROCESSORS_ONLN);
    if (workers < 1) workers = 1;
    std::vector<pid_t> pids;
    for (long i = 0; i < workers; ++i) pids.push_back(s_start_worker(sock, o.max_requests, config_dir));
    while (!pids.empty()) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            if (errno != EINTR) break;
            /* Stopping: the workers are told, and finish what they hold. */
            if (s_stopping)
                for (pid_t p : pids) kill(p, SIGTERM);
            continue;
        }
        /* A worker that failed is replaced after a pause, so that one
         * failing at once cannot keep the machine busy. */
        if (!s_stopping && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) usleep(200 * 1000);
        for (pid_t &p : pids) {
            if (p != done) continue;
            p = s_stopping ? -1 : s_start_worker(sock, o.max_requests, config_dir);
        }
        std::erase(pids, -1);
    }
    if (o.listen && std::strchr(o.listen, '/')) unlink(o.listen);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    if (!s_parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--listen PATH|HOST:PORT] [--workers N] [--max-requests N]\n", argv[0]);
        return 2;
    }
    cgi_heap_init();
    if (FCGX_Init() != 0) return 1;
    const int sock = s_listen(o.listen);
    if (sock < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s\n", argv[0], o.listen ? o.listen : "standard input");
        return 1;
    }
    const std::string config_dir = command_program_dir();
    /* A client gone mid-answer must cost nothing but its own answer. */
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop{};
    stop.sa_handler = s_on_stop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    try {
        return s_master(sock, o, config_dir.c_str());
    } catch (const worker_done &done) {
        return done.status;
    }
}
