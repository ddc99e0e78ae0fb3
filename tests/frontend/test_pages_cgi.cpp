/* The page endpoints as real CGI processes: each test runs the programs of
 * build/cgi-bin with a CGI environment against a wiki of its own. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi_wiki_test.h"
#include "commands.h"
#include "handlers.h"
#include "wikidb_ext.h"

namespace {

// Starts the wiki's programs with variables that stand for a request, and compares the status,
// headers and body they print with expected text. A test usually plants pages with put or save,
// calls run with a program name, variables and perhaps a body, and then reads the reply or the
// store. Small helpers pull tags, locations, hashes and titles out of replies, so that one answer
// can feed the next request. Where an index or a validator could hide a change, the tests alter
// files on disk, set their times back and ask again.
constexpr const char *s_html_type = "Content-Type: text/html; charset=utf-8";
constexpr const char *s_json_type = "Content-Type: application/json; charset=utf-8";

// Adds one way to plant a page to the shared fixture. A page made with put has no revision of its
// own, so tests that need a history or a base to edit from call save instead.
class PagesCgi : public CgiWikiTest {
protected:
    /* A page file without a commit: enough for views, lists and search. */
    void put(const std::string &title, std::string_view text) {
        // The title goes into the path unchanged, so callers write it as the store does, with
        // underscores for spaces. A slash in it becomes a folder level: Apple/Seeds lands in the
        // folder Apple.
        tmp_.write_file("wiki/pages/" + title + ".wiki", text);
    }
};

/* ---- page view and index ------------------------------------------------ */

TEST_F(PagesCgi, ViewShowsAnExistingPage) {
    // One link to a page that exists, one to a page that does not, and two headings, one short of
    // the number that brings a contents box.
    put("Home", "Intro [[Other]] [[Gone]]\n== One ==\n== Two ==\n");
    put("Other", "x");
    const cgi_response r = run("wiki", {"PATH_INFO=/wiki/Home"});
    EXPECT_EQ(status_of(r), "Status: 200 OK");
    EXPECT_TRUE(has_header(r, s_html_type));
    EXPECT_NE(r.body.find("<title>Home — Test Wiki</title>"), std::string::npos);
    EXPECT_NE(r.body.find("<a class=\"tsy-tab active\" href=\"/wiki/Home\">Page</a>"), std::string::npos);
    // The two links differ on purpose in the output: an existing page gets a plain link to its
    // view, a missing one the class new, a title that says so and a link to the editor. The edit
    // link of the first heading carries section=1, because section 0 is the text before it.
    EXPECT_NE(r.body.find("<p>Intro <a href=\"/wiki/Other\">Other</a> <a class=\"new\" href=\"/edit/Gone\" "
                          "title=\"Gone (page does not exist)\">Gone</a></p>\n<h2 id=\"One\">One<span class=\"tsy-editsection\">"
                          "[<a href=\"/edit/Home?section=1\">edit</a>]</span></h2>"),
              std::string::npos);
    EXPECT_EQ(r.body.find("id=\"toc\""), std::string::npos) << "two headings give no contents";
}

/* The box stands where the page's first __TOC__ stands, between blocks;
 * the later ones show nothing, and every heading keeps its edit link. */
TEST_F(PagesCgi, ViewTableOfContentsWhereTocStands) {
    // Three headings would bring a box before the first heading anyway. Here it must stand lower
    // down, between the paragraphs first and second, which shows that the word decides the place.
    put("Home", "Intro\n== One ==\nfirst\n__TOC__\nsecond\n== Two ==\n__TOC__\n== Three ==\n");
    const std::string body = run("wiki", {"PATH_INFO=/wiki/Home"}).body;
    const size_t toc = body.find("<div id=\"toc\" class=\"toc\">");
    ASSERT_NE(toc, std::string::npos);
    // The search starts one character past the box already found, so any hit is a second box.
    EXPECT_EQ(body.find("<div id=\"toc\"", toc + 1), std::string::npos);
    // std::string::npos is the largest size_t, so a missing first paragraph fails this comparison
    // as well.
    EXPECT_LT(body.find("<p>first</p>"), toc);
    EXPECT_LT(toc, body.find("<p>second</p>"));
    EXPECT_EQ(body.find("hb-toc"), std::string::npos);
    EXPECT_EQ(body.find("__TOC__"), std::string::npos);
    // Three headings, three edit links: the words between them must not shift the numbers.
    for (const char *n : {"1", "2", "3"})
        EXPECT_NE(body.find(std::string("<a href=\"/edit/Home?section=") + n + "\">edit</a>"), std::string::npos) << n;
}

TEST_F(PagesCgi, ViewTableOfContentsFromTheThirdHeading) {
    // The linked page has a heading of its own, which must stay out of this page's contents. The
    // third heading is one level deeper than the second.
    put("Home", "[[Other]]\n== One ==\n== Two ==\n=== Three ===\ntext\n");
    put("Other", "== Elsewhere ==\n");
    const std::string body = run("wiki", {"PATH_INFO=/wiki/Home"}).body;
    const size_t toc = body.find("<div id=\"toc\" class=\"toc\">");
    const size_t content = body.find("<div id=\"tsy-content-text\">");
    const size_t article = body.find("<p><a href=\"/wiki/Other\">");
    ASSERT_NE(toc, std::string::npos);
    /* After the introduction, before the first heading. */
    EXPECT_LT(content, article);
    EXPECT_LT(article, toc);
    EXPECT_LT(toc, body.find("<h2 id=\"One\">"));
    // Numbers follow the nesting: One is 1, Two is 2, and Three, a level below Two, is 2.1.
    EXPECT_NE(body.find("<a href=\"#Three\"><span class=\"tocnumber\">2.1</span> <span class=\"toctext\">Three</span>"),
              std::string::npos);
    EXPECT_EQ(body.find("Elsewhere"), std::string::npos);
}

TEST_F(PagesCgi, ViewOfAMissingPage) {
    // A missing page is still a full page with tabs and offers, but its status is 404, so that
    // programs can tell it from a page with text.
    const cgi_response r = run("wiki", {"PATH_INFO=/wiki/No_such"});
    EXPECT_EQ(status_of(r), "Status: 404 Not Found");
    EXPECT_NE(r.body.find("<p>There is currently no text in this page.</p>"), std::string::npos);
    EXPECT_NE(r.body.find("<a href=\"/search?q=No_such\">search for this page title</a> in other pages, or "
                          "<a class=\"new\" href=\"/edit/No_such\">create this page</a>."),
              std::string::npos);
    EXPECT_NE(r.body.find("<a class=\"tsy-tab active\" href=\"/wiki/No_such\">Page</a>"), std::string::npos);

    // PATH_INFO reaches a CGI program already decoded, so the quote and the apostrophe are sent
    // raw. The heading must show them as HTML entities, and the link must carry them
    // percent-encoded.
    const cgi_response escaped = run("wiki", {"PATH_INFO=/wiki/\"x'"});
    EXPECT_NE(escaped.body.find("<h1 id=\"firstHeading\" class=\"firstHeading\">&quot;x&#39;</h1>"), std::string::npos);
    EXPECT_NE(escaped.body.find("href=\"/edit/%22x%27\""), std::string::npos);

    /* the links keep "&", "?", "%" and "+" in a title */
    const cgi_response marks = run("wiki", {"PATH_INFO=/wiki/Q&A 1?+%"});
    // Traced for the title Q&A 1?+%: the space becomes an underscore, & becomes %26, ? becomes
    // %3F, + becomes %2B and % becomes %25. Left raw, the & would end the value of q and the ?
    // would start a query in the edit link.
    EXPECT_NE(marks.body.find("<a href=\"/search?q=Q%26A_1%3F%2B%25\">search for this page title</a> in other "
                              "pages, or <a class=\"new\" href=\"/edit/Q%26A_1%3F%2B%25\">create this page</a>"),
              std::string::npos);
}

TEST_F(PagesCgi, ViewAsJson) {
    put("A", "a\nb");
    cgi_response r = run("wiki", {"PATH_INFO=/wiki/A", "QUERY_STRING=format=json"});
    // The JSON answers print no Status header. Under CGI that means 200, while the HTML view above
    // states its 200 itself.
    EXPECT_EQ(status_of(r), "");
    EXPECT_TRUE(has_header(r, s_json_type));
    // The length counts the page's bytes, not the escaped form: a, a line feed and b make 3,
    // though the content member spells the line feed with two characters.
    EXPECT_EQ(r.body, "{\n  \"title\": \"A\",\n  \"exists\": true,\n  \"length\": 3,\n  \"content\": \"a\\nb\"\n}\n");
    EXPECT_TRUE(is_valid_json(r.body));

    // An Accept header asks for JSON just as format=json does. A missing page is no error in this
    // form: exists is false, the length is 0 and the content is null rather than an empty string.
    r = run("wiki", {"PATH_INFO=/wiki/\"x\\y", "HTTP_ACCEPT=application/json"});
    EXPECT_EQ(status_of(r), "");
    EXPECT_EQ(r.body,
              "{\n  \"title\": \"\\\"x\\\\y\",\n  \"exists\": false,\n  \"length\": 0,\n  \"content\": null\n}\n");
    EXPECT_TRUE(is_valid_json(r.body));
}

TEST_F(PagesCgi, ViewChoosesItsTitle) {
    // Each row is an environment and the title the view must settle on. The first letter is
    // raised, so main_page becomes Main_page. A path of /wiki/ with nothing or just blanks after
    // it means the main page, even when the query names a title. The query's title counts where
    // the path is not under /wiki/, and its + is a space there.
    struct {
        env_list env;
        const char *title;
    } cases[] = {
        {{"PATH_INFO=/wiki/main_page"}, "Main_page"},
        {{"PATH_INFO=/wiki/"}, "Start"},
        {{"PATH_INFO=/wiki/   "}, "Start"},
        {{"PATH_INFO=/other", "QUERY_STRING=title=from+query"}, "From_query"},
        {{"PATH_INFO=/wiki/", "QUERY_STRING=title=ignored"}, "Start"},
        {{}, "Start"},
    };
    for (auto &c : cases) {
        /* A path that is not the program's own reaches a CGI program only;
         * the responder routes by the path itself. */
        if (fcgi_responder::get() && !c.env.empty() && c.env[0] == "PATH_INFO=/other") continue;
        c.env.push_back("WIKI_MAIN_PAGE=Start");
        // The format goes in as a variable of its own, since two rows already use QUERY_STRING for
        // their title.
        c.env.push_back("PARAM_format=json");
        const std::string body = run("wiki", c.env).body;
        EXPECT_TRUE(body.starts_with(std::string("{\n  \"title\": \"") + c.title + "\"")) << body;
    }
}

/* One program under every endpoint's name: each name of the build's list
 * is a row of the command table, and a program started under a name that
 * is no endpoint's answers 404. */
TEST_F(PagesCgi, OneProgramUnderEveryEndpointsName) {
    // The build's list lies beside the program folder. It is read word by word, so blanks and line
    // breaks both separate names.
    std::ifstream list(std::string(HB_CGI_BIN_DIR) + "/../cgi-programs.txt");
    std::string name;
    int rows = 0;
    while (list >> name) {
        EXPECT_NE(command_named(name), nullptr) << name;
        ++rows;
    }
    // Each listed name was found in the table, so equal sizes mean that the table has no row
    // without a program, provided that the list names none twice.
    EXPECT_EQ(static_cast<size_t>(rows), commands().size());
    temp_dir dir;
    // The same binary is copied under a name of no endpoint. The program picks its endpoint from
    // the name it was started under, so this copy finds none.
    const std::string stray = dir.path() + "/nosuch";
    std::filesystem::copy_file(std::string(HB_CGI_BIN_DIR) + "/wiki", stray);
    const process_result r = run_process({stray}, {"WIKI_ROOT=" + root()});
    EXPECT_EQ(parse_cgi_response(r.out).headers.at(0), "Status: 404 Not Found") << r.out;
}

// Declared ahead because the tests of cached views need a revision's hash, while the definition
// stands with the history tests further down.
std::string hash_at(const std::string &history, int i);

/* The value of the header line name ("ETag"), or "" without one. */
std::string header_value(const cgi_response &r, std::string_view name) {
    // Requires a colon right after the name, so that a longer header name with the same beginning
    // does not match. For ETag the value starts at index 6, past the colon and one space; the
    // length test keeps that start within the line. The comparison minds upper and lower case.
    for (const std::string &h : r.headers)
        if (h.size() > name.size() + 1 && h.starts_with(name) && h[name.size()] == ':') return h.substr(name.size() + 2);
    return "";
}

/* A view answers with a tag that changes with anything it shows, and a
 * request holding the tag gets 304 without a body; writes, the editor and
 * errors carry no tag. */
TEST_F(PagesCgi, ViewsCarryValidatorsAndAnswerNotModified) {
    // Saved rather than put, because the immutable view at the end of this test needs a revision
    // to name.
    save("Home", "first");
    const env_list view = {"PATH_INFO=/wiki/Home"};
    const cgi_response first = run("wiki", view);
    const std::string tag = header_value(first, "ETag");
    // A strong tag is written in double quotes, so 34 characters leave 32 between them.
    ASSERT_EQ(tag.size(), 34u) << tag;
    EXPECT_EQ(header_value(first, "Cache-Control"), "no-cache");
    // The same request again must give the same tag. Anything that differs from run to run would
    // make each answer look new and rule out a 304.
    EXPECT_EQ(header_value(run("wiki", view), "ETag"), tag);

    // If-None-Match may hold a list, and it compares weakly: the view's own tag is found in second
    // place and in spite of the W/ in front of it.
    const cgi_response again = run("wiki", {"PATH_INFO=/wiki/Home", "HTTP_IF_NONE_MATCH=\"x\", W/" + tag});
    EXPECT_EQ(status_of(again), "Status: 304 Not Modified");
    EXPECT_EQ(header_value(again, "ETag"), tag);
    EXPECT_EQ(again.body, "");

    /* Each of these changes what the page could show. */
    const struct {
        const char *what;
        // Run before the request, for changes made in the wiki itself. Rows that do nothing here
        // change the request or the configuration through extra instead.
        std::function<void()> change;
        env_list extra;
    } changes[] = {
        {"a commit of another page", [&] { save("Other", "x"); }, {}},
        {"a hand edit of the page file", [&] { put("Home", "edited by hand, and longer"); }, {}},
        {"the configuration", [] {}, {"WIKI_NAME=Another"}},
        {"a login", [] {}, {"REMOTE_USER=ann"}},
        {"JSON", [] {}, {"QUERY_STRING=format=json"}},
    };
    // Holds the tag that a client would have from the latest state of the wiki on disk.
    std::string before = tag;
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        env_list env = view;
        env.insert(env.end(), c.extra.begin(), c.extra.end());
        env.push_back("HTTP_IF_NONE_MATCH=" + before);
        const cgi_response r = run("wiki", env);
        EXPECT_NE(status_of(r), "Status: 304 Not Modified");
        EXPECT_NE(header_value(r, "ETag"), before);
        EXPECT_FALSE(r.body.empty());
        // Changes on disk last, so the next row must start from the new tag. Extra variables hold
        // for one request, so those rows leave it alone: the rows for the configuration, the login
        // and JSON are compared with the tag taken after the hand edit.
        if (c.extra.empty()) before = header_value(r, "ETag");
    }
    // A page shown to a logged-in user carries something of that user, and private keeps it out of
    // shared caches.
    EXPECT_EQ(header_value(run("wiki", {"PATH_INFO=/wiki/Home", "REMOTE_USER=ann"}), "Cache-Control"),
              "private, no-cache");

    // A revision is named by its hash, so what the address stands for does not change. Such a view
    // may be kept for a year, 365 times 86400 seconds, without asking again, unlike the current
    // page, which must be checked each time.
    const std::string rev = hash_at(wikidb_get_history_json(db_, "Home"), 0);
    EXPECT_EQ(header_value(run("wiki", {"PATH_INFO=/wiki/Home", "QUERY_STRING=oldid=" + rev}), "Cache-Control"),
              "public, max-age=31536000, immutable");
    // Three answers without a tag: the editor, a view of a made-up revision, and a save. The save
    // comes last, as the elements of a braced list are evaluated in order.
    for (const cgi_response &r : {run("edit", {"PATH_INFO=/edit/Home"}),
                                  run("wiki", {"PATH_INFO=/wiki/Home", "QUERY_STRING=oldid=abcdef12"}),
                                  run("edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Home", "CONTENT_LENGTH=9"},
                                      "content=x")}) {
        EXPECT_EQ(header_value(r, "ETag"), "") << r.body.substr(0, 200);
    }
}

/* Every file the validators of a view of Home are made of, set to an hour
 * ago, so that a date fits the answer. */
void age_wiki_files(const std::string &root) {
    namespace fs = std::filesystem;
    // Taken from the file clock itself, because its zero point need not be that of the system
    // clock.
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // A folder's time moves when a file is added to it or removed, so the folder counts beside the
    // page file. If one of these kept its fresh time, the view would go on sending no date.
    for (const fs::path &p : {fs::path(root) / ".git/HEAD", fs::path(root) / "pages", fs::path(root) / "pages/Home.wiki"})
        fs::last_write_time(p, hour_ago);
    // A commit moves a file under refs. The branch's name is not known here, so each file found
    // there is aged.
    for (const fs::directory_entry &ref : fs::recursive_directory_iterator(fs::path(root) / ".git/refs"))
        if (ref.is_regular_file()) fs::last_write_time(ref.path(), hour_ago);
}

/* A client that revalidates by date alone: the answer's Last-Modified is
 * fresh as long as nothing changed, If-None-Match decides when both are
 * sent, and a login (what the page shows of it has no date) or a change in
 * the last second gives no date at all. */
TEST_F(PagesCgi, ViewsCarryADateAndAnswerNotModifiedSinceIt) {
    save("Home", "first");
    const env_list view = {"PATH_INFO=/wiki/Home"};
    // HTTP dates have whole seconds. A second change within the same second would carry the same
    // date, so a page changed just now is answered without one.
    EXPECT_EQ(header_value(run("wiki", view), "Last-Modified"), "") << "changed just now";
    age_wiki_files(root());
    // Nothing but the file times has changed since the request before, and now a date appears.
    const cgi_response first = run("wiki", view);
    const std::string date = header_value(first, "Last-Modified");
    ASSERT_TRUE(date.ends_with(" GMT")) << date;
    EXPECT_EQ(header_value(run("wiki", {"PATH_INFO=/wiki/Home", "REMOTE_USER=ann"}), "Last-Modified"), "");

    const struct {
        const char *what;
        env_list extra;
        bool fresh;
    } cases[] = {
        {"the same date", {"HTTP_IF_MODIFIED_SINCE=" + date}, true},
        {"a later date", {"HTTP_IF_MODIFIED_SINCE=Fri, 01 Jan 2100 00:00:00 GMT"}, true},
        {"an earlier date", {"HTTP_IF_MODIFIED_SINCE=Sat, 01 Jan 2000 00:00:00 GMT"}, false},
        {"no date at all", {"HTTP_IF_MODIFIED_SINCE=yesterday"}, false},
        {"a tag that differs", {"HTTP_IF_MODIFIED_SINCE=" + date, "HTTP_IF_NONE_MATCH=\"other\""}, false},
        {"a login", {"HTTP_IF_MODIFIED_SINCE=" + date, "REMOTE_USER=ann"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        env_list env = view;
        env.insert(env.end(), c.extra.begin(), c.extra.end());
        const cgi_response r = run("wiki", env);
        // Checks both directions: 304 exactly in the rows marked fresh, and an empty body in
        // exactly the same rows.
        EXPECT_EQ(status_of(r) == "Status: 304 Not Modified", c.fresh);
        EXPECT_EQ(r.body.empty(), c.fresh);
    }
    // The file of Home is still an hour old, yet its date no longer holds. A new page elsewhere
    // can turn a red link on Home into a plain one, so a commit to any page makes the view new.
    save("Other", "a commit anywhere");
    EXPECT_NE(status_of(run("wiki", {"PATH_INFO=/wiki/Home", "HTTP_IF_MODIFIED_SINCE=" + date})),
              "Status: 304 Not Modified");
}

/* Pages name the wiki's search description, which a browser reads with
 * absolute URLs of this site: the search and the suggestions. */
TEST_F(PagesCgi, TheSearchDescriptionNamesThisSitesSearchAndSuggestions) {
    // The name holds an ampersand and is longer than a short name may be. The link to the
    // description shows it whole, with the ampersand escaped.
    const cgi_response page = run("wiki", {"PATH_INFO=/wiki/Home", "WIKI_NAME=A wiki & more, named at length"});
    EXPECT_NE(page.body.find("<link rel=\"search\" type=\"application/opensearchdescription+xml\" "
                             "title=\"A wiki &amp; more, named at length\" href=\"/static/opensearch.xml\">"),
              std::string::npos);
    // The description needs absolute addresses, and a program learns its own from the request:
    // HTTPS=on gives the scheme, HTTP_HOST the host with its port.
    const cgi_response d = run("static", {"PATH_INFO=/static/opensearch.xml", "HTTP_HOST=wiki.example:8080",
                                          "HTTPS=on", "WIKI_NAME=A wiki & more, named at length"});
    EXPECT_EQ(header_value(d, "Content-Type"), "application/opensearchdescription+xml; charset=utf-8");
    // A short name may have 16 characters. They are counted before escaping, so the ampersand is
    // one of them and the name stops at the n of named. In the last template the & between the
    // parameters is written &amp;, as XML demands.
    for (const char *part : {"<ShortName>A wiki &amp; more, n</ShortName>",
                             "template=\"https://wiki.example:8080/search?q={searchTerms}\"",
                             "type=\"application/x-suggestions+json\" method=\"get\" "
                             "template=\"https://wiki.example:8080/api?action=opensearch&amp;search={searchTerms}\""})
        EXPECT_NE(d.body.find(part), std::string::npos) << part << "\n" << d.body;
    // The parser raises an error on text that is not well-formed, and the interpreter then exits
    // with a status other than 0. This catches a missed escape that the searches above would pass
    // over.
    const process_result xml = run_process({"python3", "-c", "import sys,xml.dom.minidom as m; m.parseString(sys.stdin.buffer.read())"}, {}, d.body);
    EXPECT_EQ(xml.exit_status, 0) << d.body;
}

/* Pages link the stylesheet under the name of its text, which is served
 * for good; any other name under /static/ is none. */
TEST_F(PagesCgi, TheStylesheetIsAFileKeptForGood) {
    const cgi_response page = run("wiki", {"PATH_INFO=/wiki/Home"});
    const std::string link = "<link rel=\"stylesheet\" href=\"/static/skin-";
    const size_t at = page.body.find(link);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page.body.find("<style>"), std::string::npos);
    // Steps back from the end of the matched link text by the length of /static/skin-, which is
    // where the address starts. It then runs to the closing quote, so the changing part of the
    // name need not be known.
    const size_t start = at + link.size() - std::string("/static/skin-").size();
    const std::string url = page.body.substr(start, page.body.find('"', start) - start);
    // Asks for exactly the address that the page gave, as a browser would. A page and a static
    // program that disagreed on the name would fail here.
    const cgi_response css = run("static", {"PATH_INFO=" + url});
    EXPECT_EQ(header_value(css, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(header_value(css, "Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_NE(css.body.find(".tsy-header"), std::string::npos);
    // A well-formed name of another text, no name at all, and a path that climbs out of the
    // folder. None may carry the header for long keeping, or a cache could hold on to the failure.
    for (const char *other : {"/static/skin-0000000000000000.css", "/static/", "/static/../wiki/Home"}) {
        const cgi_response none = run("static", {std::string("PATH_INFO=") + other});
        EXPECT_EQ(status_of(none), "Status: 404 Not Found") << other;
        EXPECT_EQ(header_value(none, "Cache-Control"), "") << other;
    }
}

TEST_F(PagesCgi, IndexRedirectsToTheMainPage) {
    const cgi_response r = run("index", {"WIKI_MAIN_PAGE=Home"});
    // The whole header list is compared, so the redirect must not bring a content type or any
    // other line.
    EXPECT_EQ(r.headers, (std::vector<std::string>{"Status: 302 Found", "Location: /wiki/Home"}));
    EXPECT_TRUE(r.has_header_end);
    EXPECT_EQ(r.body, "");
}

/* Every endpoint answers a store that cannot be opened with its die
 * response. */
TEST_F(PagesCgi, UnopenableStore) {
    // A path that leads through a regular file can be neither opened nor created, even by root, so
    // the failure does not depend on who runs the tests.
    const std::string file = tmp_.write_file("not-a-folder", "x");
    for (const char *program : {"wiki", "edit", "history", "search"}) {
        const process_result p = run_process({std::string(HB_CGI_BIN_DIR) + "/" + program},
                                             {"WIKI_ROOT=" + file + "/wiki"}, {}, tmp_.path());
        const cgi_response r = parse_cgi_response(p.out);
        // The program ends normally. The failure is told in the response, which stays complete and
        // readable.
        EXPECT_EQ(p.exit_status, 0);
        EXPECT_EQ(status_of(r), "Status: 500 Database Error") << program;
        EXPECT_NE(r.body.find("<p>Failed to open wiki database.</p>"), std::string::npos) << program;
    }
    // The API answers in JSON even here, with its own status text, so a client that parses its
    // replies meets no HTML.
    const process_result p = run_process({std::string(HB_CGI_BIN_DIR) + "/api"}, {"WIKI_ROOT=" + file + "/wiki"}, {},
                                         tmp_.path());
    const cgi_response r = parse_cgi_response(p.out);
    EXPECT_EQ(status_of(r), "Status: 500 Error");
    EXPECT_EQ(r.body, "{\"error\":\"Database unavailable\"}\n");
}

/* ---- edit --------------------------------------------------------------- */

TEST_F(PagesCgi, EditFormShowsThePageText) {
    put("Main_page", "a </textarea> & b");
    // The address spells the title with a small letter and a space. The title shown and the form's
    // action must both come out as the stored page, main page turning into Main_page.
    const cgi_response r = run("edit", {"PATH_INFO=/edit/main page"});
    EXPECT_EQ(status_of(r), "");
    EXPECT_TRUE(has_header(r, s_html_type));
    EXPECT_NE(r.body.find("<title>Editing Main page — Test Wiki</title>"), std::string::npos);
    EXPECT_NE(r.body.find("<a class=\"tsy-tab active\" href=\"/edit/Main_page\">Edit</a>"), std::string::npos);
    // With no-store a browser keeps no copy of the form, whose text and base are out of date after
    // the next save.
    EXPECT_TRUE(has_header(r, "Cache-Control: no-store"));
    /* The buttons carry their markup in data attributes that the editor
     * script binds: the script policy runs no inline handlers. */
    EXPECT_NE(r.body.find(
                  "<form id=\"editform\" action=\"/edit/Main_page\" method=\"post\">\n"
                  "<input type=\"hidden\" name=\"base\" value=\"\">\n"
                  "<div class=\"tsy-edit-toolbar\">\n"
                  "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Bold\" title=\"Bold\" "
                  "data-open=\"&#39;&#39;&#39;\" data-close=\"&#39;&#39;&#39;\" data-sample=\"Bold text\"><b>B</b>"
                  "</button>\n"),
              std::string::npos);
    // Line breaks in the data attributes are written &#10; and quotes &quot;, so a whole table
    // template fits in one quoted attribute. The ampersands that start these must not be escaped a
    // second time.
    EXPECT_NE(r.body.find(
                  "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Internal link\" "
                  "title=\"Internal link\" data-open=\"[[\" data-close=\"]]\" data-sample=\"Link title\">"
                  "[[]] Link</button>\n"
                  "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Heading\" title=\"Heading\" "
                  "data-open=\"&#10;== \" data-close=\" ==&#10;\" data-sample=\"Heading\">H2</button>\n"
                  "  <button type=\"button\" class=\"tsy-toolbar-btn\" aria-label=\"Table\" title=\"Table\" "
                  "data-open=\"&#10;{| class=&quot;wikitable&quot;&#10;|-&#10;! Header 1 !! Header 2&#10;|-&#10;"
                  "| Item 1 || Item 2&#10;|}&#10;\" data-close=\"\" data-sample=\"\">Table</button>\n"
                  "  <a class=\"tsy-toolbar-help\" href=\"/wiki/Markup_Help\" target=\"_blank\" "
                  "rel=\"noopener\">Markup help</a>\n</div>\n"),
              std::string::npos);
    /* Every field has a name a screen reader speaks: the text by its own
     * label, the summary and author by the labels bound to them. */
    EXPECT_NE(r.body.find("<textarea id=\"wpTextbox1\" aria-label=\"Page text\" name=\"content\""), std::string::npos);
    // The value of for must equal the field's id, or the label is bound to nothing.
    EXPECT_NE(r.body.find("<label class=\"tsy-field-label\" for=\"wpSummary\">Summary:</label>\n"
                          "    <input type=\"text\" id=\"wpSummary\" name=\"summary\""),
              std::string::npos);
    EXPECT_NE(r.body.find("<label class=\"tsy-field-label\" for=\"wpAuthor\">Author:</label>\n"
                          "    <input type=\"text\" id=\"wpAuthor\" name=\"author\""),
              std::string::npos);
    EXPECT_EQ(r.body.find("onclick"), std::string::npos);
    // The page's own closing tag is escaped. Left raw, it would end the field early, and the rest
    // of the text would be lost from the next save.
    EXPECT_NE(r.body.find("class=\"tsy-edit-textarea\">a &lt;/textarea&gt; &amp; b</textarea>\n"), std::string::npos);
    // The script comes after the form, with a nonce, which is how a content security policy lets
    // an inline script run.
    EXPECT_NE(r.body.find("  <a href=\"/wiki/Main_page\" style=\"font-size: 14px;\">Cancel</a>\n</div>\n</form>\n"
                          "<script nonce=\""),
              std::string::npos);
    EXPECT_NE(r.body.find("\">\nfunction insertTag(open, close, sample) {\n"), std::string::npos);

    // No title opens the editor on New_Page with an empty text, not on the main page as a view
    // would.
    const cgi_response fresh = run("edit", {"PATH_INFO=/edit/"});
    EXPECT_NE(fresh.body.find("action=\"/edit/New_Page\""), std::string::npos);
    EXPECT_NE(fresh.body.find("class=\"tsy-edit-textarea\"></textarea>"), std::string::npos);

    /* the line break a browser drops after the opening tag is a spare one */
    put("Lead", "\nafter");
    // Without the spare line break, opening the page and saving it unchanged would remove its
    // empty first line.
    EXPECT_NE(run("edit", {"PATH_INFO=/edit/Lead"}).body.find("class=\"tsy-edit-textarea\">\n\nafter</textarea>"),
              std::string::npos);
}

TEST_F(PagesCgi, EditSourceAsJson) {
    put("Q", "say \"hi\"\n");
    cgi_response r = run("edit", {"PATH_INFO=/edit/Q", "QUERY_STRING=format=json"});
    EXPECT_TRUE(has_header(r, s_json_type));
    // The page was put on disk and never saved, so it has no revision to name, and the member is
    // there but empty.
    EXPECT_EQ(r.body, "{\n  \"title\": \"Q\",\n  \"content\": \"say \\\"hi\\\"\\n\",\n  \"revision\": \"\"\n}\n");
    EXPECT_TRUE(is_valid_json(r.body));
    r = run("edit", {"PATH_INFO=/edit/Missing", "PARAM_format=json"});
    // A missing page answers with the same members as an empty one, so a client can fill in the
    // content and post it without a special case.
    EXPECT_EQ(r.body, "{\n  \"title\": \"Missing\",\n  \"content\": \"\",\n  \"revision\": \"\"\n}\n");
}

/* A form post read from standard input as CONTENT_LENGTH announces it:
 * saved with its author and summary, answered with a redirect. */
TEST_F(PagesCgi, EditSavesAFormPost) {
    // Form encoding at work: + is a space, %21 is !, %3C and %3E are the angle brackets, %2F is
    // the slash and %26 an ampersand that must not end the field.
    const std::string body = "content=Hello+world%21+%3C%2Ftextarea%3E+%26&summary=Typo&author=Ann";
    const cgi_response r = run("edit",
                               {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Greeting",
                                "CONTENT_TYPE=application/x-www-form-urlencoded",
                                "CONTENT_LENGTH=" + std::to_string(body.size())},
                               body);
    // The redirect after a save lets a reload fetch the page instead of posting the form again.
    // The list is compared whole, so the order of the headers counts too.
    EXPECT_EQ(r.headers,
              (std::vector<std::string>{"Cache-Control: no-store", "Status: 302 Found", "Location: /wiki/Greeting"}));
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(page("Greeting"), "Hello world! </textarea> &");
    const std::string history = wikidb_get_history_json(db_, "Greeting");
    EXPECT_NE(history.find("\"author\":\"Ann\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"summary\":\"Typo\""), std::string::npos) << history;
}

/* A JSON body named by POST_BODY_FILE: its author is honoured, the summary
 * it leaves out is the default; JSON requested gives the success line. */
TEST_F(PagesCgi, EditSavesAJsonPostFromABodyFile) {
    const std::string file = tmp_.write_file("body.json", "{\"content\": \"Line1\\nLine2\", \"author\": \"Bob\"}");
    // CONTENT_LENGTH and the text on standard input contradict the file on purpose: once
    // POST_BODY_FILE is given, neither may have an effect.
    const cgi_response r = run("edit",
                               {"REQUEST_METHOD=POST", "PATH_INFO=/edit/J", "QUERY_STRING=format=json",
                                "POST_BODY_FILE=" + file, "CONTENT_LENGTH=999"},
                               "content=ignored");
    EXPECT_EQ(status_of(r), "");
    EXPECT_TRUE(has_header(r, s_json_type));
    // This post named no base, and the reply names no revision. A JSON save that sends a base gets
    // the new revision back, as the test of stale bases shows.
    EXPECT_EQ(r.body, "{\"result\":\"Success\",\"title\":\"J\",\"status\":\"ok\"}\n");
    EXPECT_TRUE(is_valid_json(r.body));
    EXPECT_EQ(page("J"), "Line1\nLine2");
    const std::string history = wikidb_get_history_json(db_, "J");
    EXPECT_NE(history.find("\"author\":\"Bob\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"summary\":\"Updated page\""), std::string::npos) << history;
}

/* How each kind of body becomes the page text. */
TEST_F(PagesCgi, EditBodyForms) {
    struct {
        // A body that opens with a brace is read as JSON; one blank before the brace is enough to
        // have it stored as raw text. The body mycontent=x is taken as a form without a content
        // field and saves an empty page. Of two content fields the last one counts.
        const char *body, *saved;
    } cases[] = {
        {"hello <b>raw</b>", "hello <b>raw</b>"},
        {" {\"content\":\"x\"}", " {\"content\":\"x\"}"},
        {"summary=x&content=", ""},
        {"mycontent=x", ""},
        {"content=a&content=b", "b"},
        {"{\"content\" : \"x\"}", "x"},
        {"{\"content\":\"\"}", ""},
        {"{\"content\":\"tab\\there \\\"q\\\" \\u0041\"}", "tab\there \"q\" A"},
        {"{\"content\":\"a\\\\\",\"x\":\"y\"}", "a\\"},
        /* form and JSON line ends become LF; a raw body is stored as sent */
        {"content=a%0D%0Ab%0Dc", "a\nb\nc"},
        {"{\"content\":\"a\\r\\nb\"}", "a\nb"},
        {"raw\r\nkept", "raw\r\nkept"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string title = "Form" + std::to_string(n++);
        // The page starts with other text, so a row that expects an empty page cannot pass just
        // because nothing was saved.
        put(title, "before");
        const std::string file = tmp_.write_file(title + ".body", c.body);
        // No CONTENT_LENGTH is sent: a body file brings its own length.
        const cgi_response r = run("edit",
                                   {"REQUEST_METHOD=POST", "PATH_INFO=/edit/" + title, "POST_BODY_FILE=" + file});
        EXPECT_EQ(status_of(r), "Status: 302 Found") << c.body;
        EXPECT_EQ(page(title.c_str()), c.saved) << c.body;
    }
}

TEST_F(PagesCgi, EditPostFailures) {
    // Four ways to have no body: no length, a length of zero, a length that is no number, and a
    // body file that is not there. Text waits on standard input each time, and the answer must
    // still be that the body is missing.
    for (const env_list &no_body : {env_list{}, env_list{"CONTENT_LENGTH=0"}, env_list{"CONTENT_LENGTH=abc"},
                                    env_list{"POST_BODY_FILE=/nonexistent/body"}}) {
        env_list env = no_body;
        env.push_back("REQUEST_METHOD=POST");
        env.push_back("PATH_INFO=/edit/X");
        const cgi_response r = run("edit", env, "content=x");
        EXPECT_EQ(status_of(r), "Status: 400 Bad Request");
        EXPECT_TRUE(has_header(r, s_html_type));
        EXPECT_NE(r.body.find("<h1>Bad Request</h1><p>Missing POST body.</p>"), std::string::npos);
    }
    // The text <missing> is what page gives for a page without a file, so no failed post has left
    // an empty page behind.
    EXPECT_EQ(page("X"), "<missing>");

    const cgi_response refused = run("edit",
                                     {"REQUEST_METHOD=POST", "PATH_INFO=/edit/a/../../escape", "CONTENT_LENGTH=9"},
                                     "content=x");
    // The title is checked in its parts between slashes. The part .. starts with a dot, which
    // refuses the title before it can become a path outside the pages folder.
    EXPECT_EQ(status_of(refused), "Status: 400 Bad title");
    EXPECT_NE(refused.body.find("<p>a part of the title starts with a dot.</p>"), std::string::npos);
}

/* ---- two editors ---------------------------------------------------------- */

class EditConflicts : public PagesCgi {
protected:
    /* A form save of fields, as the editor's form sends them. */
    cgi_response form_save(const std::string &title, const std::string &fields) {
        // The fields must be form-encoded already. The length is taken from the same string that
        // is sent, so the two cannot differ.
        return run("edit",
                   {"REQUEST_METHOD=POST", "PATH_INFO=/edit/" + title, "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "CONTENT_LENGTH=" + std::to_string(fields.size())},
                   fields);
    }
    /* The base an editor opened now would send. */
    std::string editor_base(const std::string &title) {
        // Opens the real editor and reads the hidden field, so the tests also cover that the form
        // hands out a usable base.
        const std::string body = run("edit", {"PATH_INFO=/edit/" + title}).body;
        const std::string marker = "<input type=\"hidden\" name=\"base\" value=\"";
        const size_t at = body.find(marker);
        EXPECT_NE(at, std::string::npos);
        // EXPECT_NE records the failure and goes on. The ASSERT macros cannot be used in a
        // function that returns a value, so this return keeps a missing marker from being used as
        // a position.
        if (at == std::string::npos) return "";
        const size_t start = at + marker.size();
        return body.substr(start, body.find('"', start) - start);
    }
    std::string revision(const char *title) {
        // A std::string must not be built from a null pointer, so a failed lookup becomes a text
        // that equals no revision.
        const char *rev = wikidb_page_revision(db_, title);
        return rev ? rev : "<error>";
    }
};

std::string location_of(const cgi_response &r) {
    // The prefix is 10 characters long, so the address starts at index 10. An empty result means
    // that the answer had no such header, which a comparison with an address then reports.
    for (const std::string &h : r.headers)
        if (h.starts_with("Location: ")) return h.substr(10);
    return "";
}

/* Form text as a browser sends it: CRLF line ends, form-encoded. */
std::string form_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Nothing but the line feed is encoded. The texts passed in are plain letters and line
        // feeds; a space, &, + or % would have to be encoded before it could be sent this way.
        if (c == '\n')
            out += "%0D%0A";
        else
            out += c;
    }
    return out;
}

TEST_F(EditConflicts, TwoEditorsOnOneRevision) {
    // Five lines, so that the edits of the first and the last one have unchanged lines between
    // them and can be merged.
    save("Seeds", "one\ntwo\nthree\nfour\nfive\n");
    const std::string base = editor_base("Seeds");
    EXPECT_EQ(base, revision("Seeds"));

    /* the first editor saves as ever */
    cgi_response r = form_save("Seeds", "base=" + base + "&content=" + form_text("ONE\ntwo\nthree\nfour\nfive\n"));
    EXPECT_EQ(location_of(r), "/wiki/Seeds");
    // Remembered because the notice of a merge names the other edit by its two ends, the base and
    // this revision.
    const std::string first = revision("Seeds");

    /* the second, on the same base, changes other lines: merged, and told */
    r = form_save("Seeds", "base=" + base + "&content=" + form_text("one\ntwo\nthree\nfour\nFIVE\n"));
    EXPECT_EQ(status_of(r), "Status: 302 Found");
    // The redirect carries both ends of the other edit in its query. The view builds its notice
    // from them, so a later visit to the plain address does not repeat it.
    EXPECT_EQ(location_of(r), "/wiki/Seeds?merged=1&merged_from=" + base + "&merged_to=" + first);
    EXPECT_EQ(page("Seeds"), "ONE\ntwo\nthree\nfour\nFIVE\n");
    const std::string notice = run("wiki", {"PATH_INFO=/wiki/Seeds",
                                            "QUERY_STRING=merged=1&merged_from=" + base + "&merged_to=" + first})
                                   .body;
    EXPECT_NE(notice.find("Your edit was merged with another edit saved since you opened the editor. <a "
                          "href=\"/history/Seeds?oldid=" +
                          base + "&amp;diff=" + first + "\">See the other edit</a>"),
              std::string::npos);

    /* a third, still on that base, changes the first editor's line: nothing
     * saved, the editor again with the text, the conflict and a new base */
    const std::string merged = revision("Seeds");
    r = form_save("Seeds", "base=" + base + "&summary=mine&content=" + form_text("uno\ntwo\nthree\nfour\nfive\n"));
    EXPECT_EQ(status_of(r), "Status: 409 Conflict");
    EXPECT_TRUE(has_header(r, "Cache-Control: no-store"));
    EXPECT_EQ(page("Seeds"), "ONE\ntwo\nthree\nfour\nFIVE\n");
    EXPECT_NE(r.body.find("<strong>Edit conflict.</strong>"), std::string::npos);
    /* the other edit's diff as the diff page shows it, without git's headers */
    EXPECT_NE(r.body.find("<h2>The other edit</h2>\n<table class=\"diff-table\">"), std::string::npos);
    // The diff runs from the old base to the current revision, so the line that the first editor
    // replaced appears as deleted.
    EXPECT_NE(r.body.find("<td class=\"diff-deletedline\">one</td>"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("diff --git"), std::string::npos);
    // Just the first line stands between the markers. The last line, changed on one side alone,
    // has already been merged to FIVE. The angle brackets are escaped because this is text in a
    // field.
    EXPECT_NE(r.body.find(
                  "readonly>&lt;&lt;&lt;&lt;&lt;&lt;&lt; your edit\nuno\n=======\nONE\n&gt;&gt;&gt;&gt;&gt;&gt;&gt; "
                  "other edit\ntwo\nthree\nfour\nFIVE\n</textarea>"),
              std::string::npos);
    // The form now holds the current revision as its base. With the old one, sending the resolved
    // text would run into the same conflict again. The summary aside, the editor can go on from
    // here.
    EXPECT_NE(r.body.find("<form id=\"editform\" action=\"/edit/Seeds\" method=\"post\" data-unsaved>\n"
                          "<input type=\"hidden\" name=\"base\" value=\"" +
                          merged + "\">"),
              std::string::npos);
    // The field that will be sent holds the editor's own text without conflict markers, so saving
    // it as it stands cannot put markers into the page.
    EXPECT_NE(r.body.find("name=\"content\" class=\"tsy-edit-textarea\">uno\ntwo\nthree\nfour\nfive\n</textarea>"),
              std::string::npos);

    /* resolved on the new base, it saves */
    r = form_save("Seeds", "base=" + merged + "&content=" + form_text("uno\ntwo\nthree\nfour\nFIVE\n"));
    // The plain address shows that this was an ordinary save: the base was current, so there was
    // nothing to merge.
    EXPECT_EQ(location_of(r), "/wiki/Seeds");
    EXPECT_EQ(page("Seeds"), "uno\ntwo\nthree\nfour\nFIVE\n");
}

TEST_F(EditConflicts, APageCreatedMeanwhileIsAConflict) {
    const std::string base = editor_base("Fresh");
    EXPECT_EQ(base, "");
    save("Fresh", "theirs\n");
    // An empty base is not the same as none. It says that the page did not exist when the editor
    // was opened, so any page found there now is someone else's.
    const cgi_response r = form_save("Fresh", "base=&content=mine");
    EXPECT_EQ(status_of(r), "Status: 409 Conflict");
    EXPECT_NE(r.body.find("it was created in the meantime"), std::string::npos);
    EXPECT_EQ(page("Fresh"), "theirs\n");
    /* a form without a base (an old page, a script) saves as it always did */
    EXPECT_EQ(location_of(form_save("Fresh", "content=mine")), "/wiki/Fresh");
    EXPECT_EQ(page("Fresh"), "mine");
}

TEST_F(EditConflicts, JsonAndRawSavesWithAStaleBaseAreRefused) {
    // Two saves leave a stale and a current revision. The page's text is v2, and a refused save
    // must leave it so.
    save("Api", "v1\n");
    const std::string old = revision("Api");
    save("Api", "v2\n");
    const std::string current = revision("Api");
    // The refusal names both revisions in its message and repeats the current one as a member of
    // its own, so that a script can fetch it without picking the message apart.
    const std::string refusal = "{\"error\":\"Edit conflict: the page has changed since revision " + old +
                                "; its current revision is " + current + "\",\"current\":\"" + current + "\"}\n";
    struct stale_case {
        std::string query, body;
    };
    // The base may stand in the JSON body or in the query, the latter being the one place for a
    // raw body. None of these is merged as a form would be.
    const stale_case cases[] = {
        {"", "{\"content\":\"mine\",\"base\":\"" + old + "\"}"},
        {"base=" + old, "raw mine"},
        {"format=json&base=" + old, "{\"content\":\"mine\"}"},
    };
    for (const stale_case &c : cases) {
        const cgi_response r = run("edit",
                                   {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Api", "QUERY_STRING=" + c.query,
                                    "CONTENT_LENGTH=" + std::to_string(c.body.size())},
                                   c.body);
        EXPECT_EQ(status_of(r), "Status: 409 Conflict") << c.body;
        // The first two rows did not ask for JSON and get it all the same for a refusal.
        EXPECT_TRUE(has_header(r, s_json_type));
        EXPECT_EQ(r.body, refusal);
        EXPECT_EQ(page("Api"), "v2\n");
    }
    const std::string body = "{\"content\":\"v3\",\"base\":\"" + current + "\",\"summary\":\"third\"}";
    const cgi_response r = run("edit",
                               {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Api", "QUERY_STRING=format=json",
                                "CONTENT_LENGTH=" + std::to_string(body.size())},
                               body);
    // The revision is looked up after the save, so the reply must name the new one. A script can
    // use it as the base of its next save.
    EXPECT_EQ(r.body, "{\"result\":\"Success\",\"title\":\"Api\",\"status\":\"ok\",\"revision\":\"" + revision("Api") +
                          "\"}\n");
    EXPECT_EQ(page("Api"), "v3");
    EXPECT_NE(std::string(wikidb_get_history_json(db_, "Api")).find("\"summary\":\"third\""), std::string::npos);
}

/* A JSON body that is not valid, or lacks its content, changes nothing and
 * says what is wrong. */
TEST_F(PagesCgi, EditJsonBodyErrors) {
    put("Keep", "kept");
    struct error_case {
        std::string body, error;
    };
    // The third body is 14 bytes long: one brace, nine for the quoted name, a colon and three for
    // the value. Counting from zero, byte 14 is its end, where the closing brace was due. HEAD is
    // a name that git would resolve, yet it is not accepted as a base.
    const error_case cases[] = {
        {"{\"title\":\"x\"}", "{\"error\":\"The body has no \\\"content\\\" member\"}\n"},
        {"{\"content\":5}", "{\"error\":\"The member \\\"content\\\" must be a string\"}\n"},
        {"{\"content\":\"x\"", "{\"error\":\"Invalid JSON at byte 14: expected ',' or '}'\"}\n"},
        {"{\"content\":\"x\",\"base\":\"HEAD\"}", "{\"error\":\"The base is not a revision of this wiki\"}\n"},
    };
    for (const error_case &c : cases) {
        const cgi_response r = run("edit",
                                   {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Keep",
                                    "CONTENT_LENGTH=" + std::to_string(c.body.size())},
                                   c.body);
        EXPECT_EQ(status_of(r), "Status: 400 Bad Request") << c.body;
        EXPECT_EQ(r.body, c.error);
        EXPECT_TRUE(is_valid_json(r.body));
    }
    // Checked once after the loop: had any of the four posts been saved, the text would differ.
    EXPECT_EQ(page("Keep"), "kept");
}

/* A title holding a byte no title may hold is refused on every page about
 * a title, naming the byte: it never opens another page. */
TEST_F(PagesCgi, BadTitlesAreRefused) {
    // This page exists so that a wrong reading of C# is noticed: cut at the #, which starts a
    // fragment in an address, the title would open C.
    put("C", "the page C");
    for (const char *program : {"wiki", "edit", "history"}) {
        struct bad_case {
            std::string title, named;
        };
        // The byte is named as a reader should see it. The < appears escaped in HTML, and the tab,
        // which would be invisible, is given by its code. Of several bad characters the first is
        // named, as with the braces in {z}.
        const bad_case cases[] = {
            {"C#", "the character \"#\""},  {"a<b", "the character \"&lt;\""}, {"x]y", "the character \"]\""},
            {"p|q", "the character \"|\""}, {"{z}", "the character \"{\""},    {"tab\tx", "the control character 0x09"},
        };
        for (const bad_case &c : cases) {
            const cgi_response r = run(program, {std::string("PATH_INFO=/") + program + "/" + c.title});
            EXPECT_EQ(status_of(r), "Status: 400 Bad title") << program << " " << c.title;
            EXPECT_NE(r.body.find("<p>The requested page title contains " + c.named +
                                  ", which is not allowed in page "
                                  "titles.</p>"),
                      std::string::npos)
                << r.body;
        }
    }
    // The JSON form has a shorter message with the character in single quotes, which need no
    // escaping in a JSON string.
    const cgi_response json = run("wiki", {"PATH_INFO=/wiki/C#", "QUERY_STRING=format=json"});
    EXPECT_EQ(json.body, "{\"error\":\"Bad title: the character '#' is not allowed in page titles\"}\n");
    const cgi_response save = run("edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/C#", "CONTENT_LENGTH=9"},
                                  "content=x");
    EXPECT_EQ(status_of(save), "Status: 400 Bad title");
    // The post to C# was not turned into a save of C.
    EXPECT_EQ(page("C"), "the page C");
}

/* A '+' is part of a title; a page saved when '+' still became '_' is one
 * click from the title that names it now. */
TEST_F(PagesCgi, PlusIsPartOfATitle) {
    put("C", "c");
    // The path is already decoded, so its plus signs are raw. In the form body a raw + would mean
    // a space, so they are sent as %2B: content= is 8 bytes and the value 7, which makes the 15
    // announced.
    EXPECT_EQ(location_of(
                  run("edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/C++", "CONTENT_LENGTH=15"}, "content=c%2B%2B")),
              "/wiki/C%2B%2B");
    EXPECT_EQ(page("C++"), "c++");
    // The two titles are different pages, so saving C++ leaves C as it was.
    EXPECT_EQ(page("C"), "c");

    put("Hello_world", "old rule");
    const cgi_response r = run("wiki", {"PATH_INFO=/wiki/Hello+world"});
    // The view does not follow the old spelling by itself. It stays a 404 and offers the link,
    // since the reader may want the page with the plus.
    EXPECT_EQ(status_of(r), "Status: 404 Not Found");
    EXPECT_NE(r.body.find("A page saved earlier under this name is <a href=\"/wiki/Hello_world\">Hello world</a>."),
              std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC tells of the sanitizer by a macro of its own.
#define HB_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The test is nested because a preprocessor without that
// feature could not parse the call, even behind a defined() in the same condition.
#define HB_ADDRESS_SANITIZER 1
#endif
#endif

/* A body that fits in memory but whose decoded content does not: the save
 * fails and the page keeps its text instead of being emptied. */
TEST_F(PagesCgi, EditContentThatMemoryCannotHoldFailsTheSave) {
#ifdef HB_ADDRESS_SANITIZER
    // The sanitizer reserves a huge range of addresses for its own records, so a program built
    // with it could not even start under the limit.
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
    save("Big", "kept");
    const std::string fill(24 << 20, 'a');
    // Both decoders are tried, since JSON and form bodies reach their content by different ways.
    for (const std::string &big : {"{\"content\":\"" + fill + "\"}", "content=" + fill}) {
        const std::string file = tmp_.write_file("big.body", big);
        /* 40 MiB of address space: the program and the 24 MiB body, not a
         * second copy of it */
        const process_result p = run_process({"sh", "-c", "ulimit -v 40960 && exec \"$0\"",
                                              std::string(HB_CGI_BIN_DIR) + "/edit"},
                                             {"WIKI_ROOT=" + root(), "REQUEST_METHOD=POST", "PATH_INFO=/edit/Big",
                                              "POST_BODY_FILE=" + file, "WIKI_MAX_BODY_BYTES=100000000"},
                                             {}, tmp_.path());
        // The limit is 40960 KiB, which is 40 MiB; the body and a decoded copy would need 48 MiB.
        // WIKI_MAX_BODY_BYTES is set above the size of the body, so that memory and not the size
        // limit ends the save.
        EXPECT_EQ(status_of(parse_cgi_response(p.out)), "Status: 500 Save Failed") << big.substr(0, 12);
        EXPECT_EQ(page("Big"), "kept") << big.substr(0, 12);
    }
}

/* ---- history ------------------------------------------------------------ */

/* The hash of revision i (0 is the newest) in a history JSON text. */
std::string hash_at(const std::string &history, int i) {
    size_t pos = 0;
    // Each turn moves to just past the next "hash":" mark, which is 8 characters long; for i = 1
    // that is two turns. The history must hold at least i + 1 revisions, because a failed search
    // is not told apart here.
    for (int k = 0; k <= i; ++k)
        pos = history.find("\"hash\":\"", pos) + 8;
    return history.substr(pos, history.find('"', pos) - pos);
}

TEST_F(PagesCgi, HistoryListsRevisions) {
    // The first summary holds markup and an ampersand, which the list must show as text.
    save("H", "old\n", "Ann", "<b>first</b> & co");
    save("H", "new\n", "Bob", "second");
    const std::string history = wikidb_get_history_json(db_, "H");
    const cgi_response r = run("history", {"PATH_INFO=/history/H"});
    EXPECT_EQ(status_of(r), "");
    EXPECT_NE(r.body.find("<title>Revision history of H — Test Wiki</title>"), std::string::npos);
    EXPECT_NE(r.body.find("<a class=\"tsy-tab active\" href=\"/history/H\">History</a>"), std::string::npos);
    const std::string newest = hash_at(history, 0);
    // A full SHA-1 hash has 40 hexadecimal digits. The list shows the first 8, so this also guards
    // the substr in the next search.
    ASSERT_EQ(newest.size(), 40u);
    const size_t first = r.body.find("<span class=\"tsy-hash\">" + newest.substr(0, 8) + "</span>");
    const size_t bob = r.body.find("<span class=\"tsy-userlink\">Bob</span>");
    const size_t ann = r.body.find("(<em>&lt;b&gt;first&lt;/b&gt; &amp; co</em>)");
    // Stops the test here if the newest hash is not shown, with the page as the message, before
    // its position is compared.
    ASSERT_NE(first, std::string::npos) << r.body;
    EXPECT_LT(first, bob);
    EXPECT_LT(bob, ann);
    // Needed beside the order checks: a position of npos is larger than any other and would
    // satisfy the comparison above.
    EXPECT_NE(ann, std::string::npos);
    EXPECT_EQ(r.body.find("<table class=\"diff-table\">"), std::string::npos);
}

/* Commits made by git itself in the wiki, as a script of shell commands. */
void git_script(const std::string &root, const std::string &script) {
    // With sh -c the argument after the script becomes $0, so the folder is passed without being
    // pasted into the script. The script itself is pasted as shell text. The identity is exported
    // because git will not commit without one.
    const process_result r =
        run_process({"sh", "-c",
                     "cd \"$0\" && export GIT_AUTHOR_NAME=Sh GIT_AUTHOR_EMAIL=sh@x GIT_COMMITTER_NAME=Sh "
                     "GIT_COMMITTER_EMAIL=sh@x && " +
                         script,
                     root},
                    {"PATH=/usr/local/bin:/usr/bin:/bin"});
    // A failed ASSERT leaves this helper, not the test that called it. The failure is still
    // recorded.
    ASSERT_TRUE(r.exited && r.exit_status == 0) << r.err;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    // Moves on by the whole length after each hit, so overlapping hits count once. The text sought
    // must not be empty, or the position would stand still and the loop would not end.
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size())
        ++n;
    return n;
}

TEST_F(PagesCgi, RecentChangesListsTheFirstPagesOfABigChange) {
    // One commit that adds 25 pages, made by git directly instead of by saves, which would give 25
    // separate changes.
    git_script(root(), "for i in $(seq 25); do echo $i > pages/Bulk$i.wiki; done; git add pages; "
                       "git commit -q -m bulk");
    const std::string html = run("recentchanges", {"PATH_INFO=/recentchanges"}).body;
    // The page lists 20 entries and sums up the other 5 in one line.
    EXPECT_EQ(count_of(html, "  <li>\n"), 20u);
    EXPECT_EQ(count_of(html, "<span class=\"rc-more\">and 5 more pages in this change</span>"), 1u);
    const std::string json = run("recentchanges", {"QUERY_STRING=format=json"}).body;
    // The JSON form leaves nothing out, so it needs no count of further pages.
    EXPECT_EQ(count_of(json, "\"page\":"), 25u);
    EXPECT_EQ(count_of(json, "\"more\""), 0u);
}

TEST_F(PagesCgi, BusyWhenGitCannotAnswer) {
    /* The search path is the program's own environment: a responder keeps
     * its own for every request. */
    if (fcgi_responder::get()) GTEST_SKIP() << "the responder's PATH is its own";
    save("P", "text");
    /* No index to answer from, and no git to ask. */
    const std::string index = root() + "/.git/halbrin-index.sqlite";
    // SQLite may keep recent writes in the -wal file and its shared memory in -shm, so both go
    // together with the database.
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((index + suffix).c_str());
    // With a folder under the index's name, the index can be neither opened nor created anew.
    ASSERT_EQ(mkdir(index.c_str(), 0755), 0);
    // The search path leads nowhere, so the program cannot start git either. Both sources of an
    // answer are gone.
    const cgi_response r = run("recentchanges", {"PATH=/nonexistent"});
    // 503 tells a client to try again later, which an empty list of changes would not.
    EXPECT_EQ(status_of(r), "Status: 503 Service Unavailable");
    EXPECT_NE(r.body.find("The wiki is busy"), std::string::npos);
}

TEST_F(PagesCgi, HistoryDiffTable) {
    save("D", "same\nold\n");
    save("D", "same\nnew <x>\n");
    const std::string history = wikidb_get_history_json(db_, "D");
    // Revision 1 is the older of the two and revision 0 the newest. The older goes into oldid and
    // the newer into diff, so that old shows as deleted and new as added.
    const std::string q = "QUERY_STRING=oldid=" + hash_at(history, 1) + "&diff=" + hash_at(history, 0);
    const std::string body = run("history", {"PATH_INFO=/history/D", q}).body;
    const size_t table = body.find("<h2>Difference between revisions</h2>\n");
    ASSERT_NE(table, std::string::npos);
    // One row of each kind: a deleted, an added and an unchanged line, and the start of a hunk,
    // which gives the line number in words instead of git's own numbers.
    for (const char *row : {
             "<td class=\"diff-marker\">-</td><td class=\"diff-deletedline\">old</td></tr>\n",
             "<td class=\"diff-marker\">+</td><td class=\"diff-addedline\">new &lt;x&gt;</td></tr>\n",
             "<td class=\"diff-marker\"></td><td class=\"diff-context\">same</td></tr>\n",
             "<td class=\"diff-marker\">@@</td><td>Line 1</td></tr>\n",
         })
        EXPECT_NE(body.find(row), std::string::npos) << row;
    /* git's header lines stay out, and so does the list of revisions */
    EXPECT_EQ(body.find("a/pages/D.wiki"), std::string::npos);
    EXPECT_EQ(body.find("<form action=\"/history/D\""), std::string::npos);

    /* one revision name alone shows no diff */
    const std::string only = run("history", {"PATH_INFO=/history/D", "QUERY_STRING=diff=" + hash_at(history, 0)}).body;
    // A diff needs both ends, so a lone diff parameter is no request for one.
    EXPECT_EQ(only.find("<table class=\"diff-table\">"), std::string::npos);
}

TEST_F(PagesCgi, HistoryAsJson) {
    save("H", "one\n");
    save("H", "two \"quoted\"\n");
    const std::string history = wikidb_get_history_json(db_, "H");
    cgi_response r = run("history", {"PATH_INFO=/history/H", "QUERY_STRING=format=json"});
    EXPECT_TRUE(has_header(r, s_json_type));
    // The program passes on the store's text and adds a line feed, so both ways of asking see the
    // same members in the same order.
    EXPECT_EQ(r.body, history + "\n");
    EXPECT_TRUE(is_valid_json(r.body));

    r = run("history", {"PATH_INFO=/history/H",
                        "QUERY_STRING=format=json&oldid=" + hash_at(history, 1) + "&diff=" + hash_at(history, 0)});
    // Unlike the HTML table, the JSON keeps the whole diff with git's header lines, so a script
    // can use it as a patch.
    EXPECT_TRUE(r.body.starts_with("{\"title\":\"H\",\"diff\":\"diff --git a/pages/H.wiki b/pages/H.wiki\\n"))
        << r.body;
    // The text of the diff is one JSON string: its line feeds and the quotes of the page are
    // escaped.
    EXPECT_NE(r.body.find("\\n+two \\\"quoted\\\"\\n\",\"from\":\""), std::string::npos) << r.body;
    EXPECT_TRUE(is_valid_json(r.body));

    // A page that never existed has an empty history, which is a valid answer and not an error.
    r = run("history", {"PATH_INFO=/history/Never", "QUERY_STRING=format=json"});
    EXPECT_EQ(r.body, "[]\n");
}

TEST_F(PagesCgi, HistoryTitles) {
    save("Start", "s");
    save("Other", "o");
    /* no title: the main page; an empty title after the prefix: the whole wiki */
    std::string body = run("history", {"PATH_INFO=/history", "WIKI_MAIN_PAGE=Start", "QUERY_STRING=format=json"}).body;
    // Two pages were saved, so the history of Start differs from that of the whole wiki, and the
    // two cases cannot be confused.
    EXPECT_EQ(body, std::string(wikidb_get_history_json(db_, "Start")) + "\n");
    body = run("history", {"PATH_INFO=/history/", "QUERY_STRING=format=json"}).body;
    // The store takes an empty title as the whole wiki. The history program must pass it on as it
    // is, where the view would put the main page in its place.
    EXPECT_EQ(body, std::string(wikidb_get_history_json(db_, "")) + "\n");
}

/* ---- search ------------------------------------------------------------- */

/* The titles of a JSON search reply, in order. */
std::vector<std::string> result_titles(const std::string &body) {
    std::vector<std::string> titles;
    // The blank after the colon belongs to the search reply's layout. Replies written without it,
    // such as the history, would give no titles here.
    const std::string key = "\"title\": \"";
    for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
        const size_t start = at + key.size();
        // Ends at the next quote, which is enough because the titles in these tests hold no
        // escaped ones.
        titles.push_back(body.substr(start, body.find('"', start) - start));
    }
    return titles;
}

TEST_F(PagesCgi, SearchRanksTitlesFirstThenScoreThenTitle) {
    // Compost has the word four times, once in a heading, yet must rank below both pages that have
    // it in their title.
    put("Compost", "== Garden waste ==\nA garden heap feeds the garden beds of any garden.");
    put("Garden", "Where things grow.");
    put("Garden_tools", "Spades.");
    put("Beta", "one garden");
    put("Alpha", "a garden");
    put("Zoo", "nothing here");
    const cgi_response r = run("search", {"QUERY_STRING=q=GARDEN&format=json"});
    EXPECT_TRUE(has_header(r, s_json_type));
    EXPECT_TRUE(is_valid_json(r.body));
    // Alpha and Beta have one hit each, so their titles decide. Zoo has none and is left out of
    // the list and of the total. The query in capitals finds small letters too.
    EXPECT_EQ(result_titles(r.body), (std::vector<std::string>{"Garden", "Garden_tools", "Compost", "Alpha", "Beta"}));
    EXPECT_NE(r.body.find("{\n  \"query\": \"GARDEN\",\n  \"total\": 5,\n  \"offset\": 0,\n  \"results\": [\n"),
              std::string::npos);

    // Words may stand anywhere in the page, and each must be found in its text or its title.
    // Quotes, sent as %22, ask for the words side by side in that order. The last row shows that a
    // phrase can match a title as it is stored, with its underscore.
    struct {
        const char *query;
        std::vector<std::string> titles;
    } cases[] = {
        {"beds+garden", {"Compost"}},       /* every word, any order */
        {"%22garden+beds%22", {"Compost"}}, /* a phrase verbatim */
        {"%22beds+garden%22", {}},          /* ... not in another order */
        {"garden+zebra", {}},               /* one word missing */
        {"tools+garden", {"Garden_tools"}}, /* words from the title */
        {"%22garden_tools%22", {"Garden_tools"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(result_titles(run("search", {std::string("QUERY_STRING=format=json&q=") + c.query}).body), c.titles)
            << c.query;
}

TEST_F(PagesCgi, SearchCountsEveryHitAndPages) {
    for (int i = 0; i < 71; ++i) {
        char title[16];
        // Padded to three digits, so that the order of the titles is the order of the numbers:
        // P009 comes before P010.
        std::snprintf(title, sizeof title, "P%03d", i);
        put(title, "a zebra passed");
    }
    put("Zebra", "Striped.");
    std::string body = run("search", {"QUERY_STRING=q=zebra&format=json"}).body;
    EXPECT_TRUE(is_valid_json(body));
    // 71 pages have the word in their text and one in its title. The total counts them all, though
    // the reply lists 20.
    EXPECT_NE(body.find("\"total\": 72,\n  \"offset\": 0,"), std::string::npos);
    std::vector<std::string> titles = result_titles(body);
    ASSERT_EQ(titles.size(), 20u);
    EXPECT_EQ(titles[0], "Zebra");
    // Zebra takes place 0 by its title, which shifts the others by one: place 19 holds the page
    // numbered 18.
    EXPECT_EQ(titles[19], "P018");

    titles = result_titles(run("search", {"QUERY_STRING=q=zebra&format=json&offset=60"}).body);
    // From offset 60 the 72 hits leave 12, and the last of them is the page numbered 70.
    ASSERT_EQ(titles.size(), 12u);
    EXPECT_EQ(titles[11], "P070");
    /* past the end: the last page */
    body = run("search", {"QUERY_STRING=q=zebra&format=json&offset=500"}).body;
    // With 20 to a page the last one starts at 60, so an offset of 500 is brought back to that
    // instead of giving an empty list.
    EXPECT_NE(body.find("\"offset\": 60,"), std::string::npos);

    const std::string html = run("search", {"QUERY_STRING=q=zebra&offset=20"}).body;
    // The HTML counts from 1, so offset 20 shows hits 21 to 40. The links lead 20 back and 20 on.
    EXPECT_NE(html.find("<p>Found <strong>72</strong> result(s), showing 21 to 40:</p>"), std::string::npos);
    EXPECT_NE(html.find("<a rel=\"prev\" href=\"/search?q=zebra&amp;offset=0\">"), std::string::npos);
    EXPECT_NE(html.find("<a rel=\"next\" href=\"/search?q=zebra&amp;offset=40\">"), std::string::npos);
    EXPECT_NE(html.find("Go to page: <a href=\"/wiki/Zebra\"><strong>Zebra</strong></a>"), std::string::npos);
    // The direct link needs a page whose title is the query. Many pages hold the word passed, but
    // none is called so.
    EXPECT_EQ(run("search", {"QUERY_STRING=q=passed"}).body.find("Go to page"), std::string::npos);
}

/* Once the store's text index knows the pages, a search reads only those
 * it cannot rule out, yet finds what reading every page finds: pages whose
 * title alone holds the rarest word, and pages changed since they were
 * indexed. */
TEST_F(PagesCgi, SearchThroughTheTextIndexMissesNothing) {
    // Its text lacks the word zebrafinch, which stands in the title alone. A search that picked
    // its pages by an index of texts would miss it unless titles are looked at too.
    put("Zebrafinch_home", "Birds nest here.");
    put("Aviary", "A zebrafinch among the birds. See [[zebrafinch home]].");
    put("Pond", "Ducks and birds.");
    put("Shed", "Tools.");
    /* Files written this very second are always read again; these are
     * older, so the index is trusted for them. */
    for (const char *t : {"Zebrafinch_home", "Aviary", "Pond", "Shed"}) {
        // The two entries are the times of the last access and the last change. The second one is
        // what makes the file look old.
        const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root() + "/pages/" + t + ".wiki").c_str(), old, 0), 0);
    }
    const std::vector<std::string> expected = {"Zebrafinch_home", "Aviary"};
    // The first round may still read the files and fill the index, and the second can answer from
    // it. Both must give the same list.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(result_titles(run("search", {"QUERY_STRING=format=json&q=birds+zebrafinch"}).body), expected)
            << round;
    // Rewritten now, so the file's new time shows that the indexed text of Shed is out of date.
    // Before this it held neither word.
    put("Shed", "A zebrafinch in the birds' shed.");
    EXPECT_EQ(result_titles(run("search", {"QUERY_STRING=format=json&q=birds+zebrafinch"}).body),
              (std::vector<std::string>{"Zebrafinch_home", "Aviary", "Shed"}));
    // The link in Aviary has a small first letter and a space, and must still be counted for the
    // stored title.
    EXPECT_EQ(run("links", {"PATH_INFO=/links/Zebrafinch_home", "QUERY_STRING=format=json"}).body,
              "{\n  \"title\": \"Zebrafinch_home\",\n  \"links\": [\"Aviary\"],\n  \"redirects\": []\n}\n");
}

/* Answers from the index's counts are those of reading every page: the
 * same hits in the same order with the same scores, total and snippets,
 * for pages changed outside git before and after the index catches up,
 * terms the index cannot count (short, beyond ASCII) and terms in
 * headings. */
TEST_F(PagesCgi, SearchFromTheIndexEqualsAFullScan) {
    put("Garden", "== Garden beds ==\nBeds of the GARDEN.\n=garden= banana");
    put("Banana_garden", "A banana grows in the garden; bananas.\n== Banana ==\ngr\xc3\xbcn");
    put("Orchard", "== Trees ==\nNo beds. gr\xc3\xbcne B\xc3\xa4ume, garden beds.");
    put("Ab", "ab ab ab garden");
    put("Quiet", "nothing at all");
    // Chosen for what an index finds hard: capitals, a phrase, a piece inside a word, a word of
    // two letters, letters beyond ASCII, heading marks, a word found nowhere and one on a single
    // page.
    const char *const queries[] = {"garden",    "GARDEN beds",  "%22garden+beds%22", "ana",    "ab+garden",
                                   "gr%C3%BCn", "%3D%3D+trees", "banana+zebra",      "nothing"};
    // Asks each query twice, as JSON and as HTML, always in the same order, so that two lists can
    // be compared entry by entry. The JSON shows the order and the totals, the HTML the marked
    // snippets.
    const auto answers = [&] {
        std::vector<std::string> all;
        for (const char *q : queries) {
            all.push_back(run("search", {std::string("QUERY_STRING=format=json&q=") + q}).body);
            all.push_back(run("search", {std::string("QUERY_STRING=q=") + q}).body);
        }
        return all;
    };
    const auto full_scan = [&] {
        /* A directory where the index file would be leaves the store none. */
        const std::string index = root() + "/.git/halbrin-index.sqlite";
        // The index is moved aside, not deleted, so that the next answers meet it as it was left.
        // These are EXPECT checks because the lambda returns a value.
        EXPECT_EQ(std::rename(index.c_str(), (index + ".aside").c_str()), 0);
        EXPECT_EQ(mkdir(index.c_str(), 0755), 0);
        const std::vector<std::string> all = answers();
        // The folder must go before the index can have its name back.
        rmdir(index.c_str());
        std::rename((index + ".aside").c_str(), index.c_str());
        return all;
    };
    const auto age = [&] {
        for (const char *t : {"Garden", "Banana_garden", "Orchard", "Ab", "Quiet", "Quiet_too"}) {
            const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
            // The result is not checked, because on the first call Quiet_too does not exist yet
            // and on the second Ab has been removed.
            utimensat(AT_FDCWD, (root() + "/pages/" + t + ".wiki").c_str(), old, 0);
        }
    };
    age();
    answers(); /* reads the texts into the index */
    // Either side may be worked out first, since full_scan leaves the index as it found it.
    EXPECT_EQ(answers(), full_scan());
    // One page changed, one added and one removed, all behind the back of git, so no commit tells
    // of them.
    put("Quiet", "== Garden ==\nbanana garden");
    put("Quiet_too", "garden");
    std::remove((root() + "/pages/Ab.wiki").c_str());
    // Quiet gets the very time it had when it was indexed, so its time of change alone cannot show
    // that its text is new.
    age();
    // The first round meets an index that is behind, the second one that may have caught up.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(answers(), full_scan()) << round;
}

TEST_F(PagesCgi, SearchSnippetsArePlainTextWithMarks) {
    // The hit lies behind 300 letters without a blank, so a snippet from the start of the page
    // would not show it. The text around it holds one sample of each kind of markup to be removed.
    put("Orchard", std::string(300, 'x') + "\n== Trees ==\n'''Bold''' [[Target|label]] <span class=\"a\">a</span> "
                                           "x < y & the <b>Apple</b> tree [http://example.org site]");
    const cgi_response r = run("search", {"QUERY_STRING=q=apple"});
    // Links leave their label, tags and bold marks vanish, and the heading loses its equals signs.
    // The bare < and & are text and come out escaped; the mark around the hit is the one tag in
    // the snippet.
    EXPECT_NE(r.body.find("<div class=\"tsy-search-snippet\">Trees Bold label a x &lt; y &amp; the "
                          "<mark>Apple</mark> tree site</div>"),
              std::string::npos)
        << r.body;
    const std::string json = run("search", {"QUERY_STRING=q=apple&format=json"}).body;
    // JSON is no HTML, so the same snippet has neither the mark nor the escapes.
    EXPECT_NE(json.find("\"snippet\": \"Trees Bold label a x < y & the Apple tree site\""), std::string::npos) << json;
}

TEST_F(PagesCgi, SearchWithoutResults) {
    put("Apple", "x");
    // The query comes back in the search field and in the sentence below it, and must be escaped
    // in both places.
    cgi_response r = run("search", {"QUERY_STRING=q=%3Cscript%3E"});
    EXPECT_NE(r.body.find("value=\"&lt;script&gt;\""), std::string::npos);
    /* No page can be titled so: nothing is offered to create. */
    EXPECT_NE(r.body.find("<p>There were no results matching the query <strong>\"&lt;script&gt;\"</strong>.</p>\n"),
              std::string::npos);
    EXPECT_EQ(r.body.find("create the page"), std::string::npos);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    r = run("search", {"QUERY_STRING=q=pear+tree"});
    // The link carries the title as it would be stored, Pear_tree, while the sentence repeats the
    // query as it was typed.
    EXPECT_NE(r.body.find("<p>You can <a class=\"new\" href=\"/edit/Pear_tree\">create the page \"pear tree\"</a> on "
                          "this wiki!</p>\n"),
              std::string::npos)
        << r.body;

    // No query at all gives the same page with an empty one. An empty title can name no page, so
    // none is offered.
    r = run("search", {});
    EXPECT_NE(r.body.find("<strong>\"\"</strong>.</p>\n"), std::string::npos);
    EXPECT_EQ(r.body.find("create the page"), std::string::npos);

    // A quote that is never closed, and a backslash: both must be escaped in the echoed query, and
    // the open phrase is no error.
    r = run("search", {"QUERY_STRING=q=%22quoted%5C&format=json"});
    EXPECT_EQ(r.body,
              "{\n  \"query\": \"\\\"quoted\\\\\",\n  \"total\": 0,\n  \"offset\": 0,\n  \"results\": [\n  ]\n}\n");
    EXPECT_TRUE(is_valid_json(r.body));
}

/* ---- query API ---------------------------------------------------------- */

TEST_F(PagesCgi, ApiParse) {
    put("Main_Page", "[[Gone]] <span onclick=\"x\">s</span>");
    // With text given, page merely names the result, and API stands in when it is absent. Without
    // text the page of that name is rendered. The title is taken as written: Main Page with a
    // blank is not looked up as Main_Page and gives an empty text, not an error.
    struct {
        const char *query, *title, *html;
    } cases[] = {
        {"action=parse&text=Hello", "API", "<p>Hello</p>\\n"},
        {"action=parse&text=Hello&page=Notes", "Notes", "<p>Hello</p>\\n"},
        {"action=parse&page=Main+Page", "Main Page", ""},
        {"action=parse&page=Main_Page", "Main_Page",
         "<p><a class=\\\"new\\\" href=\\\"/edit/Gone\\\" title=\\\"Gone (page does not exist)\\\">Gone</a> "
         "<span>s</span></p>\\n"},
    };
    for (const auto &c : cases) {
        // The HTML sits inside a JSON string, so its quotes and its final line feed are escaped.
        // The onclick of the stored page is gone from the output.
        const cgi_response r = run("api", {std::string("QUERY_STRING=") + c.query});
        EXPECT_EQ(status_of(r), "");
        EXPECT_TRUE(has_header(r, s_json_type));
        EXPECT_EQ(r.body, std::string("{\n  \"parse\": {\n    \"title\": \"") + c.title +
                              "\",\n    \"pageid\": 0,\n    \"text\": {\n      \"*\": \"" + c.html +
                              "\"\n    }\n  }\n}\n")
            << c.query;
        EXPECT_TRUE(is_valid_json(r.body));
    }
}

TEST_F(PagesCgi, ApiOpensearch) {
    put("Main_Page", "m");
    put("Map", "m");
    put("Other", "o");
    // The reply is an array of four: the query, the titles, a description for each, which stays
    // empty, and the addresses. The three lists run in parallel, so they must have the same
    // length.
    EXPECT_EQ(run("api", {"QUERY_STRING=action=opensearch&search=Ma"}).body,
              "[\"Ma\",[\"Main_Page\",\"Map\"],[\"\",\"\"],[\"/wiki/Main_Page\",\"/wiki/Map\"]]\n");
    // Capitals do not matter for the match, but the query is echoed exactly as sent, which lets a
    // browser pair the reply with its request.
    EXPECT_EQ(run("api", {"QUERY_STRING=action=opensearch&search=mA"}).body,
              "[\"mA\",[\"Main_Page\",\"Map\"],[\"\",\"\"],[\"/wiki/Main_Page\",\"/wiki/Map\"]]\n");
    EXPECT_EQ(run("api", {"QUERY_STRING=action=opensearch&search=zz"}).body, "[\"zz\",[],[],[]]\n");
    // Without a search text each title matches, as each starts with the empty string.
    const std::string all = run("api", {"QUERY_STRING=action=opensearch"}).body;
    EXPECT_EQ(all, "[\"\",[\"Main_Page\",\"Map\",\"Other\"],[\"\",\"\",\"\"],"
                   "[\"/wiki/Main_Page\",\"/wiki/Map\",\"/wiki/Other\"]]\n");

    for (int i = 0; i < 40; ++i)
        put("Many" + std::to_string(100 + i), "x");
    const std::string many = run("api", {"QUERY_STRING=action=opensearch&search=Many"}).body;
    EXPECT_TRUE(is_valid_json(many));
    // The titles run from Many100 to Many139. The last one listed is Many131, which makes 32
    // suggestions at most.
    EXPECT_NE(many.find("\"Many131\"],["), std::string::npos);
    EXPECT_EQ(many.find("Many132"), std::string::npos);

    /* listed titles holding escapes ("\n", "\u0001") are read back whole,
     * written with the same escapes, and percent-encoded in their links */
    const std::string lone = "Cutt/" + std::string(249, 'a');
    const std::string short_u = "Cutu/" + std::string(247, 'a');
    // The part after the slash is a file name: 249 letters, the line feed and the ending .wiki
    // make 255 bytes, the most that common Linux file systems allow. The folder before it makes
    // the whole title longer still.
    put(lone + "\n", "x");
    put(short_u + "\x01", "x");
    const std::string cut = run("api", {"QUERY_STRING=action=opensearch&search=Cut"}).body;
    EXPECT_EQ(cut, "[\"Cut\",[\"" + lone + "\\n\",\"" + short_u + "\\u0001\"],[\"\",\"\"],[\"/wiki/" + lone +
                       "%0A\",\"/wiki/" + short_u + "%01\"]]\n");
    EXPECT_TRUE(is_valid_json(cut));
}

TEST_F(PagesCgi, ApiQuery) {
    put("Main_Page", "main \"text\"");
    put("Help", "help");
    // The keys are places in the request, not stored numbers: the first title is 1, the missing
    // second one -2 and the third 3. The minus sign goes with the missing member.
    const std::string body = run("api", {"QUERY_STRING=titles=Main_Page|No_Such|Help"}).body;
    EXPECT_EQ(body, "{\n  \"batchcomplete\": \"\",\n  \"query\": {\n    \"pages\": {\n"
                    "      \"1\": {\n        \"pageid\": 1,\n        \"ns\": 0,\n        \"title\": \"Main_Page\",\n"
                    "        \"contentmodel\": \"wikitext\",\n        \"pagelanguage\": \"en\",\n"
                    "        \"revisions\": [\n          {\n            \"slots\": {\n              \"main\": {\n"
                    "                \"contentmodel\": \"wikitext\",\n"
                    "                \"contentformat\": \"text/x-wiki\",\n"
                    "                \"*\": \"main \\\"text\\\"\"\n"
                    "              }\n            }\n          }\n        ]\n      },\n"
                    "      \"-2\": {\n        \"ns\": 0,\n        \"title\": \"No_Such\",\n"
                    "        \"missing\": \"\"\n      },\n"
                    "      \"3\": {\n        \"pageid\": 3,\n        \"ns\": 0,\n        \"title\": \"Help\",\n"
                    "        \"contentmodel\": \"wikitext\",\n        \"pagelanguage\": \"en\",\n"
                    "        \"revisions\": [\n          {\n            \"slots\": {\n              \"main\": {\n"
                    "                \"contentmodel\": \"wikitext\",\n"
                    "                \"contentformat\": \"text/x-wiki\",\n"
                    "                \"*\": \"help\"\n"
                    "              }\n            }\n          }\n        ]\n      }\n"
                    "    }\n  }\n}\n");
    EXPECT_TRUE(is_valid_json(body));

    // Separators alone name no title. The pages object is then empty but present, and the reply is
    // still valid JSON.
    const std::string empty = run("api", {"QUERY_STRING=titles=|||"}).body;
    EXPECT_EQ(empty, "{\n  \"batchcomplete\": \"\",\n  \"query\": {\n    \"pages\": {\n    }\n  }\n}\n");
    EXPECT_TRUE(is_valid_json(empty));

    // Empty names between separators use up no number, so in a||b| the second page is -2. Without
    // titles the main page is meant. Just the first letter is raised: main page becomes Main_page,
    // which is not the stored Main_Page.
    struct {
        const char *query;
        std::vector<const char *> keys;
    } cases[] = {
        {"titles=a||b|", {"\"-1\": {", "\"title\": \"A\"", "\"-2\": {", "\"title\": \"B\""}},
        {"", {"\"1\": {", "\"title\": \"Main_Page\""}},
        {"titles=help", {"\"1\": {", "\"title\": \"Help\""}},
        {"titles=main+page", {"\"-1\": {", "\"title\": \"Main_page\""}},
        {"action=query&titles=X", {"\"-1\": {", "\"title\": \"X\""}},
        {"titles=%22q%5C", {"\"title\": \"\\\"q\\\\\""}},
    };
    for (const auto &c : cases) {
        const std::string out = run("api", {std::string("QUERY_STRING=") + c.query, "WIKI_MAIN_PAGE=Main_Page"}).body;
        for (const char *key : c.keys)
            EXPECT_NE(out.find(key), std::string::npos) << c.query << "\n" << out;
        EXPECT_TRUE(is_valid_json(out)) << out;
    }
}

/* ---- all pages and what links here -------------------------------------- */

TEST_F(PagesCgi, AllPagesGroupsByLetterWithSubpagesUnderTheirParent) {
    // Its five bytes check the size shown. The other pages test the order: subpages on two levels,
    // a title that continues with a hyphen, a subpage without a parent, and one that starts with a
    // digit.
    put("Apple", "12345");
    put("Apple/Seeds", "x");
    put("Apple/Seeds/Deep", "x");
    put("Apple-pie", "x");
    put("Orphan/Child", "x");
    put("Banana", "x");
    put("1984", "x");
    const std::string html = run("pages", {}).body;
    EXPECT_NE(html.find("<title>All pages — Test Wiki</title>"), std::string::npos);
    // Titles that do not start with a letter share the group #, which stands before the letters.
    EXPECT_NE(html.find("<p>7 page(s).</p>\n"
                        "<section class=\"tsy-letter\">\n<h2>#</h2>\n<ul>\n"
                        "<li><a href=\"/wiki/1984\">1984</a> <span class=\"tsy-meta\">1 bytes · "),
              std::string::npos)
        << html;
    const size_t apple = html.find("<li><a href=\"/wiki/Apple\">Apple</a> <span class=\"tsy-meta\">5 bytes · ");
    const size_t seeds = html.find("<ul>\n<li><a href=\"/wiki/Apple/Seeds\">Seeds</a>");
    const size_t deep = html.find("<ul>\n<li><a href=\"/wiki/Apple/Seeds/Deep\">Deep</a>");
    const size_t pie = html.find("<li><a href=\"/wiki/Apple-pie\">Apple-pie</a>");
    const size_t b = html.find("<h2>B</h2>");
    const size_t orphan = html.find("<li><a href=\"/wiki/Orphan/Child\">Orphan/Child</a>");
    // Apple-pie must follow the subpages of Apple, though a hyphen comes before a slash in byte
    // order and plain sorting would put it between them. Since npos exceeds every position, the
    // rising chain with its last check proves that all six were found. Orphan/Child shows its full
    // title, having no parent to stand under.
    EXPECT_TRUE(apple < seeds && seeds < deep && deep < pie && pie < b && b < orphan && orphan != std::string::npos);

    // The prefix ignores capitals and is echoed as sent. Its slash is part of it, so Apple itself
    // is not in the list and two pages remain.
    const std::string filtered = run("pages", {"QUERY_STRING=prefix=aPPLE%2F&format=json"}).body;
    EXPECT_TRUE(is_valid_json(filtered)) << filtered;
    EXPECT_NE(filtered.find("{\n  \"prefix\": \"aPPLE/\",\n  \"total\": 2,\n  \"pages\": [\n"
                            "    {\"title\": \"Apple/Seeds\", \"size\": 1, \"modified\": \""),
              std::string::npos)
        << filtered;
    EXPECT_EQ(filtered.find("\"Apple\""), std::string::npos);
}

TEST_F(PagesCgi, WhatLinksHereFindsLinksAndRedirects) {
    put("Garden_beds", "the page");
    put("Linker", "See [[garden beds]] and [[Other]].");
    put("Section", "[[Garden_beds#Soil|the soil]]");
    put("Mention", "Garden beds named without a link");
    put("Commented", "<!-- [[Garden beds]] -->");
    put("Old_name", "#redirect [[Garden beds]]");
    // A redirect counts for its target alone. The second link on the line would lead here, but the
    // page must appear in neither list.
    put("Elsewhere", "#REDIRECT [[Other]] [[Garden beds]]");
    const cgi_response r = run("links", {"PATH_INFO=/links/Garden_beds", "QUERY_STRING=format=json"});
    EXPECT_TRUE(has_header(r, s_json_type));
    // Linker is found in spite of the small letter and the blank, Section in spite of the fragment
    // and the label. A name in plain text and a link inside a comment do not count.
    EXPECT_EQ(r.body, "{\n  \"title\": \"Garden_beds\",\n  \"links\": [\"Linker\", \"Section\"],\n"
                      "  \"redirects\": [\"Old_name\"]\n}\n");

    const std::string html = run("links", {"PATH_INFO=/links/Garden_beds"}).body;
    EXPECT_NE(html.find("<h1 id=\"firstHeading\" class=\"firstHeading\">What links here: Garden beds</h1>"),
              std::string::npos);
    EXPECT_NE(html.find("<ul class=\"tsy-backlinks\">\n  <li><a href=\"/wiki/Linker\">Linker</a></li>\n"
                        "  <li><a href=\"/wiki/Section\">Section</a></li>\n</ul>\n"
                        "<h2>Redirects to this page</h2>\n<ul class=\"tsy-backlinks\">\n"
                        "  <li><a href=\"/wiki/Old_name\">Old name</a></li>\n</ul>\n"),
              std::string::npos)
        << html;
    // A page need not exist to be asked about. Without links to it the answer is a sentence, not
    // an error.
    EXPECT_NE(run("links", {"PATH_INFO=/links/Nobody"}).body.find("<p>No page links here.</p>"), std::string::npos);
}

/* The page view and "What links here" read one redirect rule: where the
 * view follows a page, the page counts as a redirect, and where it shows
 * the page itself, it does not. */
TEST_F(PagesCgi, ViewAndWhatLinksHereAgreeOnRedirects) {
    put("Target", "the page");
    const struct {
        // A colon before the link and a label in it are accepted. A missing bracket, a line break
        // inside the link or text before the word makes it an ordinary page.
        const char *text;
        bool redirect;
    } cases[] = {
        {"#REDIRECT [[Target]]", true},
        {"#redirect:[[Target|shown]]", true},
        {"#REDIRECT[[Target]", false},
        {"#REDIRECT [[Target\n]]", false},
        {"x #REDIRECT [[Target]]", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The same page is rewritten for each row, so an answer kept from the row before would
        // show up as a wrong one.
        put("Pointer", c.text);
        const std::string view = run("wiki", {"PATH_INFO=/wiki/Pointer"}).body;
        EXPECT_EQ(view.find("Redirected from") != std::string::npos, c.redirect);
        const std::string links = run("links", {"PATH_INFO=/links/Target", "QUERY_STRING=format=json"}).body;
        // The check looks at the redirects list alone. A page that does not redirect may still
        // appear as an ordinary link.
        EXPECT_EQ(links.find("\"redirects\": [\"Pointer\"]") != std::string::npos, c.redirect) << links;
    }
}

/* Once the index holds the pages' links, what links here reads only the
 * pages changed since, yet answers as a scan of every page does: the same
 * program on a copy of the wiki whose index cannot be opened. */
TEST_F(PagesCgi, WhatLinksHereThroughTheIndexEqualsAFullScan) {
    const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    /* Written long ago, so that the index trusts what it read. */
    auto put_old = [&](const std::string &title, std::string_view text) {
        put(title, text);
        ASSERT_EQ(utimensat(AT_FDCWD, (root() + "/pages/" + title + ".wiki").c_str(), old, 0), 0);
    };
    /* g++ 12 warns (-Wrestrict) about a literal + std::string at -O3. */
    auto p = [](int i) {
        // The name is built by appending to a string and not with +, which keeps the warning away.
        std::string name = "P";
        return name += std::to_string(i);
    };
    constexpr int n = 24;
    for (int i = 0; i < n; ++i) {
        std::string text = p(i);
        // Spreads three links from each page over the others, the same way on each run: P0 links
        // to P5, P10 and P15, and P1 to P12, P17 and P22. The remainder by n keeps the targets
        // among the pages that exist.
        for (int k = 1; k <= 3; ++k) text.append(" [[").append(p((i * 7 + k * 5) % n)).append("]]");
        // Pages 0, 4, 8, 12, 16 and 20 link to the hub too, with a small first letter, a fragment
        // and a label.
        if (i % 4 == 0) text += " [[hub#Part|the hub]]";
        put_old(p(i), text);
    }
    put_old("Hub", "The hub links to [[P1]].");
    put_old("Sub/Page", "[[Hub]] from below");
    put_old("Old_hub", "#REDIRECT [[Hub]]");
    ASSERT_EQ(run_process({"git", "-C", root(), "add", "-A"}, {}).exit_status, 0);
    // The identity is given on the command line, so the commit does not depend on the settings of
    // the machine.
    ASSERT_EQ(run_process({"git", "-C", root(), "-c", "user.name=T", "-c", "user.email=t@x", "commit", "-qm", "pages"}, {})
                  .exit_status,
              0);

    const std::string ref = tmp_.path() + "/ref";
    std::string clear_ref = "rm -rf ";
    // cp -a keeps the file times, so the copy differs from the wiki in nothing but its index.
    clear_ref.append(ref).append(" && cp -a ").append(root()).append(" ").append(ref);
    /* The copy's index cannot be opened: it reads every page. */
    clear_ref.append(" && rm -f ").append(ref).append("/.git/halbrin-index.sqlite*");
    clear_ref.append(" && mkdir ").append(ref).append("/.git/halbrin-index.sqlite");
    // Starts the program itself and not through run, because the same question goes to two wikis.
    auto links = [&](const std::string &wiki, const std::string &title) {
        std::string wiki_root = "WIKI_ROOT=", path_info = "PATH_INFO=/links/";
        const process_result r = run_process({std::string(HB_CGI_BIN_DIR) + "/links"},
                                             {wiki_root.append(wiki), "REQUEST_METHOD=GET", path_info.append(title),
                                              "QUERY_STRING=format=json"});
        return parse_cgi_response(r.out).body;
    };
    auto expect_full_scan = [&](const char *step) {
        // The copy is made anew for each step, so it has the same changes as the wiki it is
        // compared with.
        ASSERT_EQ(run_process({"sh", "-c", clear_ref}, {}).exit_status, 0);
        for (const char *title : {"Hub", "P1", "P5", "P12", "P23", "New_target"}) {
            const std::string scan = links(ref, title);
            // Guards the comparison: two equal error answers would otherwise pass as agreement.
            EXPECT_NE(scan.find("\"links\": ["), std::string::npos) << scan;
            /* Twice: the first answer may fill the index, the second uses it. */
            for (int round = 0; round < 2; ++round)
                EXPECT_EQ(links(root(), title), scan) << step << " " << title << " " << round;
        }
    };
    expect_full_scan("indexed");
    // Checked against a written answer once, so that both ways cannot be wrong together. The
    // titles are in text order, which puts P12 before P4.
    EXPECT_EQ(links(root(), "Hub"), "{\n  \"title\": \"Hub\",\n  \"links\": [\"P0\", \"P12\", \"P16\", \"P20\", "
                                    "\"P4\", \"P8\", \"Sub/Page\"],\n  \"redirects\": [\"Old_hub\"]\n}\n");

    // P3 gains a link to the hub and P4 loses its own, so a stale entry of either kind would show
    // in the answer for Hub.
    save("P3", "Now [[Hub]] and [[New target]].");
    save("P4", "No links left.");
    expect_full_scan("after saves");

    /* Changed on disk outside git, the time stamp kept as it was. */
    put_old("P5", "[[Hub]] [[New_target]] instead of the old links");
    expect_full_scan("after an edit on disk");

    put_old("Redirect_here", "#redirect [[P12]]");
    // P8 linked to the hub so far. It must leave the links of Hub and appear among the redirects
    // to New_target.
    put_old("P8", "#REDIRECT [[New target]]");
    // P12 linked to the hub, and it is itself one of the titles asked about and the target of the
    // new redirect. Its own links must go, while the links to it stay.
    ASSERT_EQ(std::remove((root() + "/pages/P12.wiki").c_str()), 0);
    expect_full_scan("after a redirect is added and a page removed");

    std::string drop_index = "rm -f ";
    ASSERT_EQ(run_process({"sh", "-c", drop_index + root() + "/.git/halbrin-index.sqlite*"}, {}).exit_status, 0);
    // The links must come out right from the files alone, without an index to begin with.
    expect_full_scan("after deleting the index");

    /* Rebuilt in one go, every text with its links. */
    ASSERT_EQ(run_process({"sh", "-c", drop_index + root() + "/.git/halbrin-index.sqlite*"}, {}).exit_status, 0);
    ASSERT_EQ(run_process({HB_REINDEX_PROGRAM, root()}, {}).exit_status, 0);
    sqlite3 *index = nullptr;
    ASSERT_EQ(sqlite3_open((root() + "/.git/halbrin-index.sqlite").c_str(), &index), SQLITE_OK);
    // Start at -1, so that a query that gives no row cannot pass for a count of zero.
    long counts[2] = {-1, -1};
    EXPECT_EQ(sqlite3_exec(
                  index, "SELECT (SELECT count(*) FROM texts), (SELECT count(*) FROM linked)",
                  [](void *out, int, char **values, char **) {
                      // SQLite hands each column to the callback as text. The first argument is
                      // the pointer given after the callback, here the array of counts; returning
                      // 0 lets the query go on.
                      for (int i = 0; i < 2; ++i) static_cast<long *>(out)[i] = std::atol(values[i]);
                      return 0;
                  },
                  counts, nullptr),
              SQLITE_OK);
    sqlite3_close(index);
    // 24 numbered pages, Hub, Sub/Page, Old_hub and Redirect_here make 28; without P12 there are
    // 27.
    EXPECT_EQ(counts[0], n + 4 - 1) << "every page but the removed one";
    // Each indexed text has its entry in linked too, including pages without any link such as P4.
    // Otherwise they would have to be read again.
    EXPECT_EQ(counts[1], counts[0]);
    expect_full_scan("after wikidb-reindex");

    const process_result nowhere = run_process({HB_REINDEX_PROGRAM, tmp_.path() + "/nowhere"}, {});
    // A mistyped path must end in an error and leave nothing behind, rather than start an empty
    // wiki there.
    EXPECT_EQ(nowhere.exit_status, 1);
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/nowhere"));
}

}  // namespace
