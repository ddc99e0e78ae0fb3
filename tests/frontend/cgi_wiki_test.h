/* The fixture of the tests that run the CGI programs of build/cgi-bin as
 * real processes, each test against a wiki of its own, and the checks on
 * their answers that those tests share. */
#ifndef HALBRIN_TESTS_CGI_WIKI_TEST_H
#define HALBRIN_TESTS_CGI_WIKI_TEST_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "process_runner.h"
#include "wikidb.h"

using env_list = std::vector<std::string>;

inline bool has_header(const cgi_response &r, std::string_view line) {
    return std::find(r.headers.begin(), r.headers.end(), line) != r.headers.end();
}

/* The "Status:" header line, or "" when the program left the status to
 * the host. */
inline std::string status_of(const cgi_response &r) {
    for (const std::string &h : r.headers)
        if (h.starts_with("Status:")) return h;
    return "";
}

/* Parses text with Python's JSON reader; true when it is one valid JSON
 * document.  Given bytes, the reader takes UTF-8 strictly: invalid bytes,
 * like any other fault, fail the parse. */
inline bool is_valid_json(const std::string &text) {
    const process_result r = run_process({"python3", "-c", "import json,sys; json.loads(sys.stdin.buffer.read())"}, {},
                                         text);
    return r.exited && r.exit_status == 0;
}

/* With HB_FCGI_PROGRAM naming the FastCGI responder, the tests' requests
 * go to one responder (one worker, so that every request of a test passes
 * through the same process) by libfcgi's own client, cgi-fcgi, instead of
 * to the CGI programs: the same answers are due either way.  A CGI program
 * knows its endpoint by its name, the responder by the path, so a request
 * whose path is not the program's own is sent with the program's name in
 * SCRIPT_NAME, as a server that maps each prefix to the responder sends it. */
class fcgi_responder {
public:
    static fcgi_responder *get() {
        static fcgi_responder *one = [] {
            const char *program = std::getenv("HB_FCGI_PROGRAM");
            return program && *program ? new fcgi_responder(program) : nullptr;
        }();
        return one;
    }
    const std::string &socket() const { return socket_; }

    /* The request variables env for program, as the responder routes them. */
    static env_list routed(const char *program, env_list env) {
        const std::string own = std::string("/") + (std::string_view(program) == "index" ? "" : program);
        std::string path;
        for (const std::string &v : env)
            if (v.starts_with("PATH_INFO=")) path = v.substr(10);
        const bool routed_by_path =
            path == own || (path.starts_with(own) && own.size() > 1 && path[own.size()] == '/');
        if (!routed_by_path) env.push_back("SCRIPT_NAME=" + own);
        return env;
    }

private:
    explicit fcgi_responder(const char *program) {
        char dir[] = "/tmp/hb-fcgi-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        dir_ = dir;
        socket_ = dir_ + "/socket";
        pid_ = fork();
        if (pid_ == 0) {
            execl(program, program, "--listen", socket_.c_str(), "--workers", "1", static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && access(socket_.c_str(), F_OK) != 0; ++i)
            usleep(10 * 1000);
        std::atexit([] {
            fcgi_responder *r = get();
            kill(r->pid_, SIGTERM);
            int status = 0;
            waitpid(r->pid_, &status, 0);
            rmdir(r->dir_.c_str());
        });
    }
    std::string dir_, socket_;
    pid_t pid_ = -1;
};

/* A wiki in a fresh folder, open in the store for setting pages up and
 * reading back what the programs wrote. */
class CgiWikiTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = wikidb_open(root().c_str());
        ASSERT_NE(db_, nullptr) << wikidb_last_error();
    }
    void TearDown() override { wikidb_close(db_); }

    std::string root() const { return tmp_.path() + "/wiki"; }

    /* Runs one program with the request variables in env (plus the wiki's
     * settings); the program must exit with status 0. */
    cgi_response run(const char *program, env_list env, std::string_view body = {}) {
        env.push_back("WIKI_ROOT=" + root());
        env.push_back("WIKI_NAME=Test Wiki");
        if (const fcgi_responder *fcgi = fcgi_responder::get()) {
            const process_result r = run_process({"cgi-fcgi", "-bind", "-connect", fcgi->socket()},
                                                 fcgi_responder::routed(program, env), body, tmp_.path());
            EXPECT_TRUE(r.exited && r.exit_status == 0) << program << " status " << r.exit_status << "\n" << r.err;
            return parse_cgi_response(r.out);
        }
        const process_result r = run_process({std::string(HB_CGI_BIN_DIR) + "/" + program}, env, body, tmp_.path());
        EXPECT_TRUE(r.exited && r.exit_status == 0) << program << " status " << r.exit_status << "\n" << r.err;
        return parse_cgi_response(r.out);
    }

    /* A committed revision. */
    void save(const char *title, const char *text, const char *author = "Ann", const char *summary = "edit") {
        ASSERT_EQ(wikidb_save_page(db_, title, text, author, summary), 0) << wikidb_last_error();
    }
    /* The page's current text, "<missing>" when it has none. */
    std::string page(const char *title) {
        const char *text = wikidb_get_page(db_, title);
        return text ? text : "<missing>";
    }

    temp_dir tmp_;
    wikidb_handle *db_ = nullptr;
};

#endif
