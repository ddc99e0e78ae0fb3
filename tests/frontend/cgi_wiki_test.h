/* The fixture of the tests that run the CGI programs of build/cgi-bin as
 * real processes, each test against a wiki of its own, and the checks on
 * their answers that those tests share. */
#ifndef HALBRIN_TESTS_CGI_WIKI_TEST_H
#define HALBRIN_TESTS_CGI_WIKI_TEST_H

#include <gtest/gtest.h>

#include <algorithm>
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
