/* Editing one section of a page, as real CGI processes: the edit links of
 * the page view, the editor holding one section, and saves that go through
 * the base-revision check and the merge. */
#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "cgi_wiki_test.h"
#include "wikidb_ext.h"

namespace {

constexpr const char *s_page = "intro\n== A ==\na\n=== A1 ===\na1\n== B ==\nb\n";

class SectionsCgi : public CgiWikiTest {
protected:
    cgi_response form_save(const std::string &path_and_query, const std::string &fields) {
        const size_t q = path_and_query.find('?');
        env_list env = {"REQUEST_METHOD=POST", "PATH_INFO=" + path_and_query.substr(0, q),
                        "CONTENT_TYPE=application/x-www-form-urlencoded",
                        "CONTENT_LENGTH=" + std::to_string(fields.size())};
        if (q != std::string::npos) env.push_back("QUERY_STRING=" + path_and_query.substr(q + 1));
        return run("edit", env, fields);
    }
    cgi_response get(const char *program, const std::string &path, const std::string &query = "") {
        return run(program, {"PATH_INFO=" + path, "QUERY_STRING=" + query});
    }
    std::string revision(const char *title) {
        const char *rev = wikidb_page_revision(db_, title);
        return rev ? rev : "<error>";
    }
    static std::string location_of(const cgi_response &r) {
        for (const std::string &h : r.headers)
            if (h.starts_with("Location: ")) return h.substr(10);
        return "";
    }
};

TEST_F(SectionsCgi, ViewLinksEachCountedHeadingToItsSection) {
    save("P", "== A ==\n<!--\n== Hidden ==\n-->\n=== A1 ===\n<nowiki>\n== N ==\n</nowiki>\n== B ==\n");
    const std::string body = get("wiki", "/wiki/P").body;
    for (const char *n : {"1", "2", "3"})
        EXPECT_NE(body.find(std::string("<a href=\"/edit/P?section=") + n + "\">edit</a>"), std::string::npos) << n;
    EXPECT_EQ(body.find("section=4"), std::string::npos);
    EXPECT_NE(body.find("<a class=\"tsy-tab\" href=\"/edit/P?section=new\">Add section</a>"), std::string::npos);

    /* none where the page asks for none, on a read-only wiki, or in an old
     * revision */
    save("Q", "__NOEDITSECTION__\n== A ==\n");
    EXPECT_EQ(get("wiki", "/wiki/Q").body.find("tsy-editsection"), std::string::npos);
    /* the word shown as text or hidden in a comment asks for nothing */
    save("Q2", "<nowiki>__NOEDITSECTION__</nowiki> <!-- __NOEDITSECTION__ -->\n== A ==\n");
    EXPECT_NE(get("wiki", "/wiki/Q2").body.find("tsy-editsection"), std::string::npos);
    const cgi_response read_only = run("wiki", {"PATH_INFO=/wiki/P", "WIKI_READ_ONLY=1"});
    EXPECT_EQ(read_only.body.find("tsy-editsection"), std::string::npos);
    EXPECT_EQ(read_only.body.find("section=new"), std::string::npos);
    EXPECT_EQ(get("wiki", "/wiki/P", "oldid=" + revision("P")).body.find("tsy-editsection"), std::string::npos);
}

/* The contents box follows the page's switches, in the view and in an
 * old revision alike. */
TEST_F(SectionsCgi, ContentsBoxFollowsTheSwitches) {
    save("Few", "__FORCETOC__\n== A ==\n");
    save("Many", "== A ==\n== B ==\n__NOTOC__\n== C ==\n");
    save("Shown", "<nowiki>__NOTOC__</nowiki>\n== A ==\n== B ==\n== C ==\n");
    EXPECT_NE(get("wiki", "/wiki/Few").body.find("<div id=\"toc\""), std::string::npos);
    EXPECT_EQ(get("wiki", "/wiki/Many").body.find("<div id=\"toc\""), std::string::npos);
    EXPECT_EQ(get("wiki", "/wiki/Many", "oldid=" + revision("Many")).body.find("<div id=\"toc\""),
              std::string::npos);
    EXPECT_NE(get("wiki", "/wiki/Shown").body.find("<div id=\"toc\""), std::string::npos);
}

TEST_F(SectionsCgi, EditorHoldsOneSection) {
    save("P", s_page);
    const cgi_response r = get("edit", "/edit/P", "section=1");
    EXPECT_EQ(status_of(r), "");
    EXPECT_NE(r.body.find(">== A ==\na\n=== A1 ===\na1\n</textarea>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<input type=\"hidden\" name=\"section\" value=\"1\">"), std::string::npos);
    EXPECT_NE(r.body.find("name=\"summary\" value=\"/* A */ \""), std::string::npos);

    const cgi_response json = get("edit", "/edit/P", "section=2&format=json");
    EXPECT_NE(json.body.find("\"content\": \"=== A1 ===\\na1\\n\""), std::string::npos) << json.body;
    EXPECT_NE(json.body.find("\"section\": \"2\""), std::string::npos);
    EXPECT_TRUE(is_valid_json(json.body));

    const cgi_response zero = get("edit", "/edit/P", "section=0&format=json");
    EXPECT_NE(zero.body.find("\"content\": \"intro\\n\""), std::string::npos) << zero.body;

    const cgi_response add = get("edit", "/edit/P", "section=new");
    EXPECT_NE(add.body.find("name=\"sectiontitle\""), std::string::npos);
    EXPECT_NE(add.body.find("<a class=\"tsy-tab active\" href=\"/edit/P?section=new\">"), std::string::npos);

    for (const char *bad : {"section=4", "section=x", "section=-1"}) {
        EXPECT_EQ(status_of(get("edit", "/edit/P", bad)), "Status: 400 Bad Request") << bad;
        EXPECT_EQ(status_of(get("edit", "/edit/P", std::string(bad) + "&format=json")), "Status: 400 Bad Request")
            << bad;
    }
}

TEST_F(SectionsCgi, SavingASectionReplacesItsLinesOnly) {
    save("P", s_page);
    const std::string base = revision("P");
    const struct {
        const char *fields;
        const char *expected;
        const char *location;
        const char *summary;
    } cases[] = {
        {"section=2&summary=%2F*+A1+*%2F+&content=%3D%3D%3D+A1+%3D%3D%3D%0D%0Anew",
         "intro\n== A ==\na\n=== A1 ===\nnew\n== B ==\nb\n", "/wiki/P#A1", "/* A1 */"},
        /* the summary names the heading the edit leaves */
        {"section=3&summary=fix&content=%3D%3D+Be+%3D%3D%0D%0Ab%0D%0A", "intro\n== A ==\na\n=== A1 ===\nnew\n== Be ==\nb\n",
         "/wiki/P#Be", "/* Be */ fix"},
        {"section=0&content=start%0D%0A", "start\n== A ==\na\n=== A1 ===\nnew\n== Be ==\nb\n", "/wiki/P", ""},
        {"section=new&sectiontitle=Later+on&content=more", "start\n== A ==\na\n=== A1 ===\nnew\n== Be ==\nb\n\n"
                                                            "== Later on ==\nmore\n",
         "/wiki/P#Later_on", "/* Later on */ new section"},
    };
    for (const auto &c : cases) {
        const cgi_response r = form_save("/edit/P", "base=" + revision("P") + "&" + c.fields);
        EXPECT_EQ(status_of(r), "Status: 303 See Other") << c.fields << "\n" << r.body;
        EXPECT_EQ(location_of(r), c.location) << c.fields;
        EXPECT_EQ(page("P"), c.expected) << c.fields;
        const std::string history = wikidb_get_history_json(db_, "P");
        if (c.summary[0]) {
            EXPECT_NE(history.find(std::string("\"summary\":\"") + c.summary + "\""), std::string::npos) << history;
        }
    }
    EXPECT_NE(base, revision("P"));

    /* history and recent changes link the summary to the section */
    const std::string link = "<a class=\"tsy-summary-section\" href=\"/wiki/P#Later_on\">→Later on</a>: new section";
    EXPECT_NE(get("history", "/history/P").body.find(link), std::string::npos);
    EXPECT_NE(get("recentchanges", "/recentchanges").body.find(link), std::string::npos);

    /* JSON: the section in the query, and in the answer */
    const std::string json_body = "{\"content\":\"== A ==\\nA again\\n\",\"base\":\"" + revision("P") + "\"}";
    const cgi_response json = run("edit",
                                  {"REQUEST_METHOD=POST", "PATH_INFO=/edit/P", "QUERY_STRING=section=1&format=json",
                                   "CONTENT_TYPE=application/json", "CONTENT_LENGTH=" + std::to_string(json_body.size())},
                                  json_body);
    EXPECT_NE(json.body.find("\"section\":\"1\""), std::string::npos) << json.body;
    EXPECT_EQ(page("P"), "start\n== A ==\nA again\n== Be ==\nb\n\n== Later on ==\nmore\n");

    /* a section the base text does not have: 400, nothing written */
    const std::string before = page("P");
    const cgi_response missing = form_save("/edit/P", "base=" + revision("P") + "&section=9&content=x");
    EXPECT_EQ(status_of(missing), "Status: 400 Bad Request");
    EXPECT_EQ(page("P"), before);
}

/* A form value: every byte but letters and digits percent-encoded. */
std::string form_encoded(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

/* Two editors open the page; the first saves the whole page, then the
 * second saves section 3 ("== B ==") on the revision both opened. */
TEST_F(SectionsCgi, ConcurrentEdits) {
    const struct {
        const char *title;
        const char *other;   /* the page as the first editor saved it */
        const char *status;  /* the answer to the second */
        const char *expected;
    } cases[] = {
        {"Elsewhere", "INTRO\n== A ==\na\n=== A1 ===\na1\n== B ==\nb\n", "Status: 303 See Other",
         "INTRO\n== A ==\na\n=== A1 ===\na1\n== B ==\nB!\n"},
        /* a section added above moves this one: the merge still finds it */
        {"Moved", "intro\n== New ==\nn\n== A ==\na\n=== A1 ===\na1\n== B ==\nb\n", "Status: 303 See Other",
         "intro\n== New ==\nn\n== A ==\na\n=== A1 ===\na1\n== B ==\nB!\n"},
        /* the section is gone, or its lines changed: nothing is written */
        {"Vanished", "intro\n== A ==\na\n=== A1 ===\na1\n", "Status: 409 Conflict",
         "intro\n== A ==\na\n=== A1 ===\na1\n"},
        {"Same_lines", "intro\n== A ==\na\n=== A1 ===\na1\n== B ==\nother\n", "Status: 409 Conflict",
         "intro\n== A ==\na\n=== A1 ===\na1\n== B ==\nother\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        save(c.title, s_page);
        const std::string base = revision(c.title);
        save(c.title, c.other);
        const cgi_response r =
            form_save(std::string("/edit/") + c.title, "base=" + base + "&section=3&content=" + form_encoded("== B ==\nB!\n"));
        EXPECT_EQ(status_of(r), c.status) << r.body.substr(0, 400);
        EXPECT_EQ(page(c.title), c.expected);
    }
}

TEST_F(SectionsCgi, ApiParsesOneSection) {
    save("P", s_page);
    const cgi_response r = get("api", "/api", "action=parse&page=P&section=2");
    EXPECT_NE(r.body.find("\"section\": 2"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("a1"), std::string::npos);
    EXPECT_EQ(r.body.find("intro"), std::string::npos);
    EXPECT_TRUE(is_valid_json(r.body));
    EXPECT_EQ(status_of(get("api", "/api", "action=parse&page=P&section=7")), "Status: 400 Error");
    EXPECT_EQ(status_of(get("api", "/api", "action=parse&text=%3D%3D+X+%3D%3D&section=1")), "");
}

/* A section saved with code in it leaves the code highlighted in the
 * wiki's cache, so the view the save sends the reader to need not load a
 * language's rules. */
TEST_F(SectionsCgi, SaveWarmsTheCodeCache) {
    save("P", "start\n== A ==\na\n");
    const cgi_response saved = form_save(
        "/edit/P", "base=" + revision("P") + "&section=1&content=" +
                       "%3D%3D%20A%20%3D%3D%0A%3Csource%20lang%3Dcpp%3Eint%20x%3B%3C%2Fsource%3E%0A");
    ASSERT_EQ(status_of(saved), "Status: 303 See Other") << saved.body;
    size_t files = 0;
    if (DIR *d = opendir((root() + "/.git/halbrin-code-cache").c_str())) {
        while (const dirent *e = readdir(d)) files += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(files, 1u);
}

}  // namespace
