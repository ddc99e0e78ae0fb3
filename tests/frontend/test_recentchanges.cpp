/*
 * Checks the recent changes listing at three levels: the item markup written from records in
 * memory, the choice between JSON and HTML made from the environment, and the program itself run
 * as a CGI process. The process tests share a fixture that builds a git repository of four commits
 * afresh for each test. Most of them start the program through run(), and parse_cgi_response
 * splits its output into headers and body for the checks. The expected markup of an item is
 * spelled once, in item(), and serves both the in-memory tests and the whole-page test, so a
 * change of item layout has to be made there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "handlers.h"
#include "env_request.h"
#include "process_runner.h"
#include "wiki_db.h"

namespace {

// The search resumes one byte after the start of the last match, so overlapping matches would each
// count. The needle used here, an opening list item line, cannot overlap itself.
size_t count_of(const std::string &text, const std::string &needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Nothing is escaped here: page must come percent-encoded for the two links, and the other
// arguments must come as HTML text, because the expected markup must not depend on the escaping
// under test.
std::string item(const std::string &page, const std::string &display, const std::string &date,
                 const std::string &author, const std::string &summary) {
    std::string text = "  <li>\n"
                       "    (<a href=\"/history/" +
                       page +
                       "\">hist</a>) — \n"
                       "    <a href=\"/wiki/" +
                       page + "\"><strong>" + display +
                       "</strong></a> — \n"
                       "    <span class=\"tsy-rc-date\">" +
                       date +
                       "</span> — \n"
                       "    <span class=\"tsy-userlink\">" +
                       author + "</span> \n";
    // An empty summary drops the whole line, parentheses included, rather than leaving an empty
    // pair.
    if (!summary.empty()) text += "    (<em>" + summary + "</em>)\n";
    return text + "  </li>\n";
}

/* The items of changes given as the store's records: page, author, date
 * and summary of each, and its "more". */
struct record {
    const char *page, *author, *date, *summary;
    long more;
};
// Runs the item writer on records in memory, with no store or process, and returns what it wrote
// to the captured stream.
std::string items_of(std::initializer_list<record> records) {
    std::vector<revision_info> changes;
    // The page comes first in a record but fifth in the store's order. The hash is the same "h"
    // for every record.
    for (const record &r : records)
        changes.push_back(revision_from({"h", r.author, r.date, r.summary, r.page, 0, r.more}));
    captured_stream out;
    recentchanges_write_items(out.get(), changes);
    return out.text();
}

TEST(RecentChangesItems, OneItemPerChange) {
    EXPECT_EQ(items_of({{"Foo_Bar", "Bob", "2024-01-02 10:00:00 +0000", "Second", 0},
                        {"Main_Page", "Alice", "2024-01-01", "", 0}}),
              item("Foo_Bar", "Foo Bar", "2024-01-02 10:00:00 +0000", "Bob", "Second") +
                  item("Main_Page", "Main Page", "2024-01-01", "Alice", ""));
    EXPECT_EQ(items_of({}), "");
}

// A count of 1 takes the singular "page" and 3 the plural "pages". The items with a count of 0 in
// the test above have no such line at all.
TEST(RecentChangesItems, MorePagesOfOneChange) {
    std::string one = item("P", "P", "d", "A", "");
    // The closing list item line is 8 bytes long: two spaces, five of tag and the line feed.
    // Inserting 8 from the end puts the extra line just before it.
    one.insert(one.size() - 8, "    <span class=\"rc-more\">and 1 more page in this change</span>\n");
    EXPECT_EQ(items_of({{"P", "A", "d", "", 1}}), one);
    EXPECT_NE(items_of({{"P", "A", "d", "", 3}}).find(">and 3 more pages in this change<"), std::string::npos);
}

// A 200-byte author is cut to 127 bytes and a 70-byte date to 63. The page is encoded in two ways:
// in the links "&" becomes %26 while "/" stays as it is, and in the visible name "&" becomes an
// entity.
TEST(RecentChangesItems, FieldsAreCutAndEscaped) {
    const std::string author(200, 'a');
    const std::string date(70, 'd');
    EXPECT_EQ(items_of({{"A&B/<i>", author.c_str(), date.c_str(), "<script>alert(1)</script>", 0}}),
              item("A%26B/%3Ci%3E", "A&amp;B/&lt;i&gt;", std::string(63, 'd'), std::string(127, 'a'),
                   "&lt;script&gt;alert(1)&lt;/script&gt;"));
}

TEST(IsJsonRequested, Switches) {
    struct json_case {
        const char *query;
        const char *param_format;
        const char *accept;
        int expected;
    };
    // Any one of the three sources is enough. In the query, format=json counts wherever it stands,
    // even inside xformat=jsonp, and js%6Fn counts because %6F decodes to "o". Case matters, so
    // JSON in capitals does not count.
    const json_case cases[] = {
        {"format=json", nullptr, nullptr, 1},
        {nullptr, "json", nullptr, 1},
        {"x=1&format=json", nullptr, nullptr, 1},
        {"xformat=jsonp", nullptr, nullptr, 1},
        {nullptr, nullptr, "text/html, application/json;q=0.9", 1},
        {"format=JSON", nullptr, nullptr, 0},
        {nullptr, "JSON", "text/html", 0},
        {"format=js%6Fn", nullptr, nullptr, 1},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const json_case &c : cases) {
        scoped_env query("QUERY_STRING", c.query);
        scoped_env param("PARAM_format", c.param_format);
        scoped_env accept("HTTP_ACCEPT", c.accept);
        EXPECT_EQ(request_wants_json(env_request()), c.expected)
            << (c.query ? c.query : "-") << " " << (c.param_format ? c.param_format : "-") << " "
            << (c.accept ? c.accept : "-");
    }
}

/* A wiki made with plain git: four commits, one of which touches no page
 * and one of which touches two. */
class RecentChangesProgram : public ::testing::Test {
protected:
    // Must stay declared before root: members are initialised in order of declaration, and root is
    // built from dir.path().
    temp_dir dir;
    std::string root = dir.path() + "/wiki";

    // The dates rise from commit to commit, which gives the newest-first order that the tests
    // expect.
    void SetUp() override {
        ASSERT_EQ(run_process({"git", "init", "-q", root}, {}).exit_status, 0);
        commit("Alice", "2024-01-01T09:00:00+0000", "Create the main page", {{"pages/Main_Page.wiki", "Hello"}});
        commit("Alice", "2024-01-01T09:30:00+0000", "Add a readme", {{"README", "not a page"}});
        commit("Bob O'Neil & Co", "2024-01-02T10:00:00+0000", "Tidy & <tags>",
               {{"pages/Foo_Bar.wiki", "Foo"}, {"pages/A/B.wiki", "Sub page"}});
        commit("Carol", "2024-01-03T11:15:00+0000", "", {{"pages/Main_Page.wiki", "Hello again"}});
    }

    // A fatal assertion returns from this helper only, so commit() and SetUp() run on after a
    // failed command. The failure is still recorded, and gtest then skips the test body.
    void git(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {"git", "-C", root});
        process_result r = run_process(args, env);
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }

    // Writes the files below "wiki/" in dir, the same folder as root, then commits everything
    // changed there. Names are relative to the repository, so only those under pages/ become wiki
    // pages.
    void commit(const std::string &author, const std::string &date, const std::string &summary,
                const std::vector<std::pair<std::string, std::string>> &files) {
        for (const auto &[name, content] : files)
            dir.write_file("wiki/" + name, content);
        git({"add", "-A"});
        // The committer is named "Test" while the author comes from the environment, so a listing
        // that showed the committer would fail. Git refuses an empty message without
        // --allow-empty-message, and Carol's commit has one.
        git({"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "--allow-empty-message",
             "-m", summary},
            {"GIT_AUTHOR_NAME=" + author, "GIT_AUTHOR_EMAIL=a@example.invalid", "GIT_AUTHOR_DATE=" + date,
             "GIT_COMMITTER_DATE=" + date});
    }

    // Runs the program on the fixture's wiki with dir as its working folder; the variables in
    // extra are added after the standard ones.
    process_result run(const std::string &query, std::vector<std::string> extra = {}) {
        std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "WIKI_ROOT=" + root,
                                        "WIKI_NAME=Test Wiki"};
        env.insert(env.end(), extra.begin(), extra.end());
        return run_process({HB_RECENTCHANGES_PROGRAM}, env, {}, dir.path());
    }
};

TEST_F(RecentChangesProgram, HtmlPage) {
    process_result r = run("");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    cgi_response response = parse_cgi_response(r.out);
    ASSERT_TRUE(response.has_header_end);
    ASSERT_EQ(response.headers.size(), 6u);
    EXPECT_EQ(response.headers[0], "Content-Type: text/html; charset=utf-8");
    // The nonce is not known beforehand, so only the start of the header is compared: rfind with
    // position 0 can match nowhere but at the start. The ETag is checked in the same way.
    EXPECT_EQ(response.headers[1].rfind("Content-Security-Policy: default-src 'none'; script-src 'nonce-", 0), 0u);
    EXPECT_EQ(response.headers[2], "Referrer-Policy: same-origin");
    EXPECT_EQ(response.headers[3], "X-Content-Type-Options: nosniff");
    EXPECT_EQ(response.headers[4].rfind("ETag: \"", 0), 0u);
    EXPECT_EQ(response.headers[5], "Cache-Control: no-cache");

    const std::string &body = response.body;
    EXPECT_EQ(body.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(body.find("<title>Recent Changes — Test Wiki</title>"), std::string::npos);
    // One unbroken string pins the order as well as the markup. Bob's single commit gives two
    // items, A/B before Foo_Bar, and the readme commit gives none.
    EXPECT_NE(body.find("class=\"firstHeading\">Recent Changes</h1>\n"
                        "  <div id=\"tsy-content-text\">\n"
                        "<p>Track the most recent changes to the wiki on this page.</p>\n"
                        "<ul style=\"line-height: 2.0;\">\n" +
                        item("Main_Page", "Main Page", "2024-01-03 11:15:00 +0000", "Carol", "") +
                        item("A/B", "A/B", "2024-01-02 10:00:00 +0000", "Bob O&#39;Neil &amp; Co",
                             "Tidy &amp; &lt;tags&gt;") +
                        item("Foo_Bar", "Foo Bar", "2024-01-02 10:00:00 +0000", "Bob O&#39;Neil &amp; Co",
                             "Tidy &amp; &lt;tags&gt;") +
                        item("Main_Page", "Main Page", "2024-01-01 09:00:00 +0000", "Alice", "Create the main page") +
                        "</ul>\n  </div><!-- #tsy-content-text -->\n"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("class=\"tsy-tabs-bar\""), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 16), "</body>\n</html>\n");
}

// The limit is applied to commits before pages are counted. With limit=2, Carol and Bob give 1 + 2
// = 3 items; limit=3 adds the readme commit, which has no page, so there are still 3. "2days" is
// read as 2, while zero, negative, non-numeric and missing limits list all four items.
TEST_F(RecentChangesProgram, LimitCountsCommits) {
    struct limit_case {
        const char *query;
        size_t items;
    };
    // Newest first: Carol (1 page), Bob (2 pages), the readme (none), Alice (1).
    const limit_case cases[] = {
        {"limit=1", 1}, {"limit=2", 3},  {"limit=3", 3}, {"limit=2days", 3},  {"limit=4", 4}, {"limit=abc", 4},
        {"limit=0", 4}, {"limit=-3", 4}, {"", 4},        {"limit=100000", 4},
    };
    for (const limit_case &c : cases) {
        process_result r = run(c.query);
        EXPECT_EQ(count_of(r.out, "  <li>\n"), c.items) << c.query;
    }
}

TEST_F(RecentChangesProgram, JsonIsTheStoresTextPlusLineFeed) {
    wiki_cfg cfg{};
    std::snprintf(cfg.wiki_root, sizeof cfg.wiki_root, "%s", root.c_str());
    wiki_db_ptr db(wiki_db_open(&cfg));
    ASSERT_TRUE(db);
    // A limit of 50 is more than the four commits, so this is the whole history, which is also
    // what the program lists when no limit is given.
    std::string expected = wikidb_get_recent_changes_json(db.get(), 50);
    // Makes sure that there is a real list to compare, so that an empty result on both sides
    // cannot pass.
    ASSERT_EQ(expected.rfind("[{\"hash\":", 0), 0u);

    const std::vector<std::pair<std::string, std::vector<std::string>>> requests = {
        {"format=json", {}},
        {"", {"PARAM_format=json"}},
        {"x=1&format=json", {}},
        {"", {"HTTP_ACCEPT=application/json"}},
    };
    for (const auto &[query, extra] : requests) {
        process_result r = run(query, extra);
        EXPECT_EQ(r.exit_status, 0);
        cgi_response response = parse_cgi_response(r.out);
        ASSERT_EQ(response.headers.size(), 4u) << query;
        // Keeps only the 7 bytes up to the opening quote of the ETag, since its value is not known
        // here; the whole header list can then be compared at once.
        response.headers[2] = response.headers[2].substr(0, 7);
        EXPECT_EQ(response.headers,
                  (std::vector<std::string>{"Content-Type: application/json; charset=utf-8",
                                            "X-Content-Type-Options: nosniff", "ETag: \"", "Cache-Control: no-cache"}))
            << query;
        EXPECT_EQ(response.body, expected + "\n") << query;
    }

    process_result limited = run("format=json&limit=1");
    // A real JSON parser reads the body from standard input. A failed assert in the script gives a
    // non-zero exit status, and its message arrives in parsed.err.
    process_result parsed =
        run_process({"python3", "-c",
                     "import json,sys; d=json.load(sys.stdin); "
                     "assert [c['page'] for c in d]==['Main_Page'], d; assert d[0]['author']=='Carol'"},
                    {}, parse_cgi_response(limited.out).body);
    EXPECT_EQ(parsed.exit_status, 0) << parsed.err;
}

TEST_F(RecentChangesProgram, EmptyRepositoryGivesEmptyList) {
    // This folder is never created by the test: a root that does not exist yet must give an empty
    // list, not an error.
    std::string fresh = dir.path() + "/fresh";
    process_result html = run_process({HB_RECENTCHANGES_PROGRAM}, {"WIKI_ROOT=" + fresh}, {}, dir.path());
    EXPECT_EQ(html.exit_status, 0);
    EXPECT_NE(html.out.find("<ul style=\"line-height: 2.0;\">\n</ul>\n"), std::string::npos);
    process_result json = run_process({HB_RECENTCHANGES_PROGRAM}, {"WIKI_ROOT=" + fresh, "PARAM_format=json"}, {},
                                      dir.path());
    EXPECT_EQ(parse_cgi_response(json.out).body, "[]\n");
}

// A path below a regular file cannot be made into a folder, whatever rights the user has, so
// opening fails reliably. The error travels in the Status header while the process still exits
// with 0, and a request for JSON gets the same HTML page.
TEST_F(RecentChangesProgram, UnopenableStoreGivesDatabaseErrorPage) {
    std::string blocker = dir.write_file("blocker", "a file, not a folder");
    for (const char *query : {"", "format=json"}) {
        process_result r = run_process({HB_RECENTCHANGES_PROGRAM},
                                       {"WIKI_ROOT=" + blocker + "/wiki", std::string("QUERY_STRING=") + query}, {},
                                       dir.path());
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        cgi_response response = parse_cgi_response(r.out);
        ASSERT_EQ(response.headers.size(), 5u);
        EXPECT_EQ(response.headers[0], "Status: 500 Database Error");
        EXPECT_EQ(response.headers[1], "Content-Type: text/html; charset=utf-8");
        EXPECT_EQ(response.headers[2].rfind("Content-Security-Policy: ", 0), 0u);
        EXPECT_EQ(response.body, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Database Error</title>"
                                 "</head><body><h1>Database Error</h1><p>Failed to open wiki database.</p>"
                                 "</body></html>\n");
    }
}

/* config.json is found beside the program, or in the folder above it,
 * wherever the program is started from; never in the working folder. */
TEST_F(RecentChangesProgram, ConfigFileBesideTheProgram) {
    std::filesystem::create_directories(dir.path() + "/site/cgi-bin");
    // The program is copied because the search for its configuration starts from where the program
    // file lies.
    const std::string program = dir.path() + "/site/cgi-bin/recentchanges";
    std::filesystem::copy_file(HB_RECENTCHANGES_PROGRAM, program);
    dir.write_file("site/config.json", "{\"wiki_root\":\"" + root + "\",\"wiki_name\":\"From File\"}");
    // A decoy: dir is the working folder of both runs, so its title would show if that folder were
    // searched.
    dir.write_file("config.json", "{\"wiki_name\":\"From The Working Folder\"}");
    process_result r = run_process({program}, {}, {}, dir.path());
    EXPECT_NE(r.out.find("<title>Recent Changes — From File</title>"), std::string::npos) << r.out;
    // No WIKI_ROOT is passed, so finding the four items shows that wiki_root was taken from the
    // file too.
    EXPECT_EQ(count_of(r.out, "  <li>\n"), 4u);
    // Both files now exist, and the one beside the program must win over the one in the folder
    // above.
    dir.write_file("site/cgi-bin/config.json", "{\"wiki_root\":\"" + root + "\",\"wiki_name\":\"Beside\"}");
    r = run_process({program}, {}, {}, dir.path());
    EXPECT_NE(r.out.find("<title>Recent Changes — Beside</title>"), std::string::npos) << r.out;
}

}  // namespace
