/* Every request gets a clear status, and every JSON reply parses: the CGI
 * programs run as real processes against a wiki of their own. */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cgi_wiki_test.h"

namespace {

/* The status code of a response: its "Status:" line's, else 200. */
std::string status_code(const cgi_response &r) {
    for (const std::string &h : r.headers)
        if (h.starts_with("Status: ")) return h.substr(8, 3);
    return "200";
}

class RequestStatus : public CgiWikiTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CgiWikiTest::SetUp());
        ASSERT_EQ(wikidb_save_page(db_, "Main_Page", "main", "Ann", "first"), 0);
    }
    std::string committed_files() {
        const process_result r = run_process({"git", "-C", root(), "ls-tree", "-r", "--name-only", "HEAD"}, {});
        return r.out;
    }
};

}  // namespace

TEST_F(RequestStatus, MethodsAnEndpointDoesNotTake) {
    const struct {
        const char *program, *path, *allow;
    } endpoints[] = {
        {"edit", "/edit/Main_Page", "Allow: GET, HEAD, POST"},
        {"wiki", "/wiki/Main_Page", "Allow: GET, HEAD"},
        {"history", "/history/Main_Page", "Allow: GET, HEAD"},
        {"search", "/search", "Allow: GET, HEAD"},
        {"api", "/api", "Allow: GET, HEAD"},
    };
    for (const auto &e : endpoints)
        for (const char *method : {"PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
            const cgi_response r = run(e.program,
                                       {std::string("REQUEST_METHOD=") + method, std::string("PATH_INFO=") + e.path,
                                        "CONTENT_LENGTH=9"},
                                       "content=x");
            EXPECT_EQ(status_code(r), "405") << e.program << " " << method;
            EXPECT_TRUE(has_header(r, e.allow)) << e.program << " " << method;
        }
    for (const char *program : {"wiki", "search"}) {
        const cgi_response r = run(program, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=9"}, "content=x");
        EXPECT_EQ(status_code(r), "405") << program;
    }
    EXPECT_EQ(committed_files(), "pages/Main_Page.wiki\n");
}

TEST_F(RequestStatus, TitlesThatCannotBeStoredAreRefusedOnEveryEndpoint) {
    const std::string long_title(300, 'L');
    const std::string long_folder = std::string(256, 'F') + "/x";
    for (const std::string &title :
         {std::string(".git/config"), std::string(".git/hooks/pre-commit"), std::string("a/.git/b"),
          std::string("A/.GIT/b"), std::string("../.git/config"), std::string("a/../../x"), std::string(".hidden"),
          std::string("a//b"), long_title, long_folder,
          /* Not UTF-8: an overlong "..", a stray byte, a lone surrogate. */
          std::string("\xc0\xae\xc0\xae/etc/passwd"), std::string("Bad\xff"), std::string("S\xed\xa0\x80")}) {
        for (const char *program : {"wiki", "edit", "history", "restore", "delete", "move", "links"}) {
            SCOPED_TRACE(std::string(program) + " " + title);
            const std::string path = std::string("PATH_INFO=/") + program + "/" + title;
            const cgi_response view = run(program, {"REQUEST_METHOD=GET", path});
            EXPECT_EQ(status_code(view), "400");
            EXPECT_NE(view.body.find("Bad title"), std::string::npos);
            const cgi_response json = run(program, {"REQUEST_METHOD=GET", path, "QUERY_STRING=format=json"});
            EXPECT_EQ(status_code(json), "400");
            EXPECT_TRUE(is_valid_json(json.body)) << json.body;
        }
        const cgi_response save = run("edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/" + title, "CONTENT_LENGTH=9"},
                                      "content=x");
        EXPECT_EQ(status_code(save), "400") << title;
    }
    /* Two titles that differ only past the old cut are never one page. */
    const std::string a = std::string(240, 'T') + "_one_long_title_a";
    const cgi_response r = run("edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/" + a, "CONTENT_LENGTH=9"},
                               "content=x");
    EXPECT_EQ(status_code(r), "400");
    EXPECT_EQ(committed_files(), "pages/Main_Page.wiki\n");
}

/* A NUL byte cannot be held in a title or parameter: cut there, the rest
 * would be read as something else, so the request is refused whole. */
TEST_F(RequestStatus, NulBytesAreRefusedWherever) {
    const struct {
        const char *program;
        env_list env;
        std::string body;
    } cases[] = {
        {"api", {"REQUEST_METHOD=GET", "QUERY_STRING=action=%00"}, ""},
        {"search", {"REQUEST_METHOD=GET", "QUERY_STRING=q=a%00b"}, ""},
        {"wiki", {"REQUEST_METHOD=GET", "PATH_INFO=/wiki/A", "REQUEST_URI=/wiki/A%00B"}, ""},
        {"edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/A", "CONTENT_LENGTH=13"}, "content=x%00y"},
        {"edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/A", "CONTENT_LENGTH=3"}, std::string("x\0y", 3)},
        {"move", {"REQUEST_METHOD=POST", "PATH_INFO=/move/Main_Page", "CONTENT_LENGTH=9"}, "to=B%00C&"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.env[1]);
        const cgi_response r = run(c.program, c.env, c.body);
        EXPECT_EQ(status_code(r), "400") << r.body;
        EXPECT_NE(r.body.find("NUL"), std::string::npos) << r.body;
    }
    EXPECT_EQ(committed_files(), "pages/Main_Page.wiki\n");
    /* "%00" in a raw page text is text, not an escape. */
    const cgi_response raw = run("edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Codes", "CONTENT_LENGTH=6",
                                          "CONTENT_TYPE=text/plain"},
                                 "a %00b");
    EXPECT_EQ(status_code(raw), "302");
}

/* A move to a title that any view would refuse is refused itself. */
TEST_F(RequestStatus, MoveToATitleEveryViewRefuses) {
    for (const char *to : {"A%7FB", "A%3CB", "Bad%FF"}) {
        const std::string body = std::string("to=") + to;
        const cgi_response r = run("move", {"REQUEST_METHOD=POST", "PATH_INFO=/move/Main_Page",
                                            "CONTENT_LENGTH=" + std::to_string(body.size())},
                                   body);
        EXPECT_EQ(status_code(r), "400") << to << "\n" << r.body;
    }
    EXPECT_EQ(committed_files(), "pages/Main_Page.wiki\n");
}

/* A page and a folder of subpages share a name on disk (X.wiki and
 * X.wiki/): the second of two such saves is refused with the reason, and
 * every later save goes on. */
TEST_F(RequestStatus, PageFileAndSubpageFolderCollide) {
    const auto save = [&](const std::string &title, const char *extra = nullptr) {
        env_list env{"REQUEST_METHOD=POST", "PATH_INFO=/edit/" + title, "CONTENT_LENGTH=9"};
        if (extra) env.push_back(extra);
        return run("edit", env, "content=x");
    };
    EXPECT_EQ(status_code(save("X.wiki/Sub")), "302");
    const cgi_response refused = save("X");
    EXPECT_EQ(status_code(refused), "409") << refused.body;
    EXPECT_NE(refused.body.find("X.wiki is a folder of subpages"), std::string::npos) << refused.body;
    EXPECT_EQ(refused.body.find(root()), std::string::npos) << refused.body;
    const cgi_response json = save("X", "QUERY_STRING=format=json");
    EXPECT_EQ(status_code(json), "409");
    EXPECT_TRUE(is_valid_json(json.body)) << json.body;
    EXPECT_EQ(status_code(save("A/B")), "302");
    EXPECT_EQ(status_code(save("A/B.wiki/C")), "409");
    EXPECT_EQ(status_code(save("Y")), "302");
    EXPECT_EQ(status_code(save("X.wiki/Sub")), "302");
    EXPECT_EQ(committed_files(), "pages/A/B.wiki\npages/Main_Page.wiki\npages/X.wiki/Sub.wiki\npages/Y.wiki\n");
}

TEST_F(RequestStatus, ApiActionsAndParameters) {
    const struct {
        const char *query;
        const char *status;
    } cases[] = {
        {"action=nosuch", "400"},
        {"action=parse", "400"},
        {"action=parse&text=", "400"},
        {"action=parse&text=x", "200"},
        {"action=opensearch&search=M", "200"},
        {"action=query&titles=Main_Page", "200"},
        {"titles=Main_Page", "200"},
    };
    for (const auto &c : cases) {
        const cgi_response r = run("api", {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + c.query});
        EXPECT_EQ(status_code(r), c.status) << c.query;
        EXPECT_TRUE(is_valid_json(r.body)) << c.query << "\n" << r.body;
    }
}

TEST_F(RequestStatus, RevisionArguments) {
    ASSERT_EQ(wikidb_save_page(db_, "Main_Page", "main 2", "Ann", "second"), 0);
    const process_result log = run_process({"git", "-C", root(), "log", "--format=%H"}, {});
    const std::string h2 = log.out.substr(0, 40), h1 = log.out.substr(41, 40);
    const struct {
        std::string oldid, diff;
        const char *status;
    } cases[] = {
        {h1, h2, "200"},
        {h1.substr(0, 7), h2.substr(0, 7), "200"},
        {"--output=/tmp/x", h2, "400"},
        {"HEAD;id", h2, "400"},
        {"nothex", h2, "400"},
        {"HEAD:../../../etc/passwd", h2, "400"},
        {h1, "HEAD", "400"},
        {"0123456789abcdef0123456789abcdef01234567", h2, "404"},
    };
    for (const auto &c : cases) {
        for (const char *format : {"", "&format=json"}) {
            const cgi_response r = run("history", {"REQUEST_METHOD=GET", "PATH_INFO=/history/Main_Page",
                                                   "QUERY_STRING=oldid=" + c.oldid + "&diff=" + c.diff + format});
            EXPECT_EQ(status_code(r), c.status) << c.oldid << " " << c.diff << format;
            /* git's own words name paths of the machine: never shown. */
            EXPECT_EQ(r.body.find(root()), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find("fatal:"), std::string::npos) << r.body;
            if (*format) {
                EXPECT_TRUE(is_valid_json(r.body)) << r.body;
            }
        }
    }
}

TEST_F(RequestStatus, BodiesOverTheLimit) {
    const std::string body = "content=" + std::string(2000, 'x');
    const cgi_response over = run("edit",
                                  {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Big", "WIKI_MAX_BODY_BYTES=1000",
                                   "CONTENT_LENGTH=" + std::to_string(body.size())},
                                  body);
    EXPECT_EQ(status_code(over), "413");
    const std::string file = tmp_.write_file("body", body);
    const cgi_response over_file = run("edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Big",
                                                "WIKI_MAX_BODY_BYTES=1000", "POST_BODY_FILE=" + file});
    EXPECT_EQ(status_code(over_file), "413");
    EXPECT_EQ(committed_files(), "pages/Main_Page.wiki\n");
    const cgi_response under = run(
        "edit", {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Big", "CONTENT_LENGTH=" + std::to_string(body.size())}, body);
    EXPECT_EQ(status_code(under), "302");
}

TEST_F(RequestStatus, InvalidUtf8InEveryJsonReply) {
    /* A title, a text, an author and a summary that hold bytes no UTF-8
     * reader takes, committed by hand (the wiki itself refuses such a
     * title), and a search for such a byte. */
    {
        std::ofstream page(root() + "/pages/Bad\xff_Page.wiki", std::ios::binary);
        page << "text \xfe\xc3( \xed\xa0\x80 \xf4\x90\x80\x80 end";
    }
    ASSERT_EQ(run_process({"git", "-C", root(), "add", "pages"}, {}).exit_status, 0);
    ASSERT_EQ(run_process({"git", "-C", root(), "-c", "user.name=x", "-c", "user.email=x@x", "commit", "-q",
                           "--author=Au\xc0thor \"quoted\" <a@b>", "-m", "say \"hi\" \xff"},
                          {})
                  .exit_status,
              0);
    const struct {
        const char *program;
        env_list env;
    } replies[] = {
        {"search", {"QUERY_STRING=q=%ff&format=json"}},
        {"search", {"QUERY_STRING=q=text&format=json"}},
        {"api", {"QUERY_STRING=action=parse&text=%ff%fe"}},
        {"api", {"QUERY_STRING=action=parse&page=Bad%ff_Page"}},
        {"api", {"QUERY_STRING=action=opensearch&search=B"}},
        {"api", {"QUERY_STRING=action=opensearch&search=%ff"}},
        {"api", {"QUERY_STRING=action=query&titles=Bad%ff_Page|%fe"}},
        {"recentchanges", {"QUERY_STRING=format=json"}},
        {"history", {"PATH_INFO=/history/Bad%ff_Page", "QUERY_STRING=format=json"}},
        {"history", {"PATH_INFO=/history/", "QUERY_STRING=format=json"}},
        {"wiki", {"PATH_INFO=/wiki/Bad\xff_Page", "QUERY_STRING=format=json"}},
        {"edit", {"PATH_INFO=/edit/Bad\xff_Page", "QUERY_STRING=format=json"}},
    };
    for (auto reply : replies) {
        reply.env.push_back("REQUEST_METHOD=GET");
        const cgi_response r = run(reply.program, reply.env);
        EXPECT_TRUE(is_valid_json(r.body)) << reply.program << " " << reply.env[0] << "\n" << r.body;
    }
    /* A summary reads back as typed in recent changes and history pages. */
    for (const char *program : {"recentchanges", "history"}) {
        const cgi_response page = run(program, {"REQUEST_METHOD=GET", "PATH_INFO=/history/"});
        EXPECT_NE(page.body.find("say &quot;hi&quot;"), std::string::npos) << program << "\n" << page.body;
    }
}
