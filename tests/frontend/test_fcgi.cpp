/* The FastCGI responder as a long-running process: one worker answers
 * request after request, and each must see the wiki as it is now and
 * nothing of the requests before it; workers that die are replaced, a
 * killed save is all or nothing, and SIGTERM stops it cleanly. */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cgi_wiki_test.h"
#include "fcgi_client.h"
#include "process_runner.h"

namespace {

/* A copy of the responder in a folder of its own (so that a config.json
 * can lie beside it), serving a socket there with one worker. */
class responder {
public:
    /* errors: where the responder's standard error goes ("": the test's). */
    explicit responder(const temp_dir &dir, std::vector<std::string> env = {}, long max_requests = 0,
                       const std::string &errors = "") {
        std::filesystem::create_directories(dir.path() + "/bin");
        program_ = dir.path() + "/bin/halbrin-fcgi";
        if (!std::filesystem::exists(program_)) std::filesystem::copy_file(HB_FCGI_PROGRAM, program_);
        socket_ = dir.path() + "/socket";
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
            if (!errors.empty()) {
                const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
            }
            const std::string max = std::to_string(max_requests);
            if (max_requests > 0)
                execl(program_.c_str(), program_.c_str(), "--listen", socket_.c_str(), "--workers", "1",
                      "--max-requests", max.c_str(), static_cast<char *>(nullptr));
            else
                execl(program_.c_str(), program_.c_str(), "--listen", socket_.c_str(), "--workers", "1",
                      static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && access(socket_.c_str(), F_OK) != 0; ++i) usleep(10 * 1000);
    }
    ~responder() { stop(); }
    responder(const responder &) = delete;
    responder &operator=(const responder &) = delete;

    /* SIGTERM, then the master's exit status (-1 when a signal ended it). */
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    const std::string &socket() const { return socket_; }

    cgi_response run(env_list env, std::string_view body = {}) const {
        const process_result r = run_process({"cgi-fcgi", "-bind", "-connect", socket_}, env, body);
        return parse_cgi_response(r.out);
    }

private:
    std::string program_, socket_;
    pid_t pid_ = -1;
    int status_ = -1;
};

class FcgiResponder : public CgiWikiTest {
protected:
    temp_dir dir_;
    env_list get(const std::string &path, env_list extra = {}) const {
        extra.push_back("REQUEST_METHOD=GET");
        extra.push_back("SCRIPT_NAME=" + path);
        extra.push_back("WIKI_ROOT=" + root());
        return extra;
    }
};

/* Sets the modification time of each file and folder under dirs to
 * seconds_ago: a change made a moment ago then counts as long past, as it
 * does for a request that comes a while after it (a worker keeps no answer
 * while a file it depends on is younger than a second). */
void set_file_times(const std::vector<std::string> &dirs, int seconds_ago) {
    const timespec when{time(nullptr) - seconds_ago, 0};
    const timespec times[2] = {when, when};
    for (const std::string &dir : dirs) {
        utimensat(AT_FDCWD, dir.c_str(), times, AT_SYMLINK_NOFOLLOW);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
            utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

/* The script nonce of an HTML answer, from its policy. */
std::string nonce_of(const cgi_response &r) {
    for (const std::string &h : r.headers) {
        const size_t at = h.find("'nonce-");
        if (h.starts_with("Content-Security-Policy:") && at != std::string::npos)
            return h.substr(at + 7, h.find('\'', at + 7) - at - 7);
    }
    return "";
}

/* The answer's body with every copy of its nonce made "NONCE". */
std::string body_without_nonce(const cgi_response &r) {
    const std::string nonce = nonce_of(r);
    std::string body = r.body;
    for (size_t at = body.find(nonce); !nonce.empty() && at != std::string::npos; at = body.find(nonce, at))
        body.replace(at, nonce.size(), "NONCE");
    return body;
}

}  // namespace

TEST_F(FcgiResponder, EachRequestSeesTheWikiAsItIsNowAndNothingOfTheLast) {
    save("Home", "first");
    responder fcgi(dir_);
    EXPECT_NE(fcgi.run(get("/wiki/Home", {"REMOTE_USER=ann"})).body.find("Logged in as <strong>ann</strong>"),
              std::string::npos);
    const cgi_response anonymous = fcgi.run(get("/wiki/Home"));
    EXPECT_EQ(anonymous.body.find("Logged in"), std::string::npos);
    EXPECT_NE(anonymous.body.find("<p>first</p>"), std::string::npos);

    /* The worker keeps its store, index open, from here on; a commit made
     * outside the responder, and a page file edited by hand. */
    EXPECT_NE(fcgi.run(get("/recentchanges")).body.find("/wiki/Home"), std::string::npos);
    const std::string git = "git -C " + root() + " -c user.name=x -c user.email=x@x ";
    tmp_.write_file("wiki/pages/Other.wiki", "by git");
    ASSERT_EQ(std::system((git + "add pages/Other.wiki && " + git + "commit -qm by-hand").c_str()), 0);
    EXPECT_NE(fcgi.run(get("/wiki/Other")).body.find("<p>by git</p>"), std::string::npos);
    EXPECT_NE(fcgi.run(get("/history/")).body.find("by-hand"), std::string::npos);
    save("Third", "by another process");
    EXPECT_NE(fcgi.run(get("/search", {"QUERY_STRING=q=another+process"})).body.find("/wiki/Third"),
              std::string::npos);
    EXPECT_EQ(fcgi.run(get("/search", {"QUERY_STRING=q=nowhere"})).body.find("/wiki/Third"), std::string::npos);

    /* Another wiki named by the next request is that wiki. */
    temp_dir elsewhere;
    env_list other_wiki = get("/wiki/Home");
    other_wiki.back() = "WIKI_ROOT=" + elsewhere.path() + "/wiki";
    EXPECT_NE(fcgi.run(other_wiki).body.find("There is currently no text in this page"), std::string::npos);
    tmp_.write_file("wiki/pages/Home.wiki", "edited by hand");
    EXPECT_NE(fcgi.run(get("/wiki/Home")).body.find("<p>edited by hand</p>"), std::string::npos);

    /* A changed configuration applies to the next request. */
    dir_.write_file("config.json", "{\"wiki_name\":\"Renamed\"}");
    EXPECT_NE(fcgi.run(get("/wiki/Home")).body.find("<title>Home — Renamed</title>"), std::string::npos);

    /* An index that cannot be opened is tried again once it can be. */
    const std::string index = root() + "/.git/halbrin-index.sqlite";
    for (const char *suffix : {"", "-wal", "-shm"}) std::remove((index + suffix).c_str());
    ASSERT_EQ(mkdir(index.c_str(), 0755), 0);
    EXPECT_NE(fcgi.run(get("/recentchanges")).body.find("by-hand"), std::string::npos);
    ASSERT_EQ(rmdir(index.c_str()), 0);
    EXPECT_NE(fcgi.run(get("/recentchanges")).body.find("by-hand"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(index));
    EXPECT_EQ(fcgi.stop(), 0);
}

/* A worker killed in the middle of a save leaves the page as last
 * committed, and is replaced: the next request is answered. */
TEST_F(FcgiResponder, AWorkerKilledDuringASaveIsAllOrNothing) {
    save("Keep", "old");
    {
        responder dying(dir_, {"WIKIDB_TEST_KILL_AT=after-add"});
        env_list post = get("/edit/Keep");
        post[0] = "REQUEST_METHOD=POST";
        post.push_back("CONTENT_LENGTH=16");
        dying.run(post, "content=new+text");
        EXPECT_NE(dying.run(get("/wiki/Keep")).body.find("<p>old</p>"), std::string::npos);
        EXPECT_EQ(dying.stop(), 0);
    }
    responder fcgi(dir_);
    env_list post = get("/edit/Other");
    post[0] = "REQUEST_METHOD=POST";
    post.push_back("CONTENT_LENGTH=9");
    EXPECT_EQ(status_of(fcgi.run(post, "content=x")), "Status: 302 Found");
    EXPECT_EQ(page("Keep"), "old");
    const process_result status = run_process({"git", "-C", root(), "status", "--porcelain"}, {});
    EXPECT_EQ(status.out, "");
}

/* A worker that has answered its share is replaced, and no request is
 * lost on the way. */
TEST_F(FcgiResponder, WorkersAreReplacedAfterTheirShare) {
    save("Home", "text");
    responder fcgi(dir_, {}, 2);
    for (int i = 0; i < 7; ++i)
        EXPECT_NE(fcgi.run(get("/wiki/Home")).body.find("<p>text</p>"), std::string::npos) << i;
    EXPECT_EQ(fcgi.stop(), 0);
}

/* Ten thousand requests of every kind through one worker, saves among
 * them: each is answered as its kind is, a save shows at once, a login
 * shows only in its own answer, and the worker (under the sanitizers,
 * whose leak check runs when it ends) reports nothing. */
TEST_F(FcgiResponder, OneWorkerAnswersTenThousandMixedRequestsAndReportsNothing) {
    save("Home", "Intro [[Other]] and [[Missing]].\n== Part ==\ntext");
    save("Other", "#REDIRECT [[Home]]");
    const std::string errors = dir_.path() + "/responder.log";
    responder fcgi(dir_, {}, 0, errors);
    const struct {
        const char *method, *path, *query, *header, *status;
    } kinds[] = {
        {"GET", "/wiki/Home", "", "", "Status: 200 OK"},
        {"GET", "/wiki/Home", "", "HTTP_IF_NONE_MATCH=*", "Status: 304 Not Modified"},
        {"GET", "/wiki/Other", "", "", "Status: 200 OK"},
        {"GET", "/wiki/Home", "format=json", "", ""},
        {"GET", "/wiki/Missing", "", "", "Status: 404 Not Found"},
        {"GET", "/wiki/Bad[title", "", "", "Status: 400 Bad title"},
        {"GET", "/history/Home", "", "REMOTE_USER=ann", ""},
        {"GET", "/recentchanges", "format=atom", "", ""},
        {"GET", "/recentchanges", "", "", ""},
        {"GET", "/search", "q=text+part", "", ""},
        {"GET", "/api", "action=opensearch&search=ho", "", ""},
        {"GET", "/api", "action=nothing", "", "Status: 400 Error"},
        {"GET", "/pages", "", "", ""},
        {"GET", "/links/Home", "", "", ""},
        {"GET", "/static/opensearch.xml", "", "", ""},
        {"GET", "/edit/Home", "", "", ""},
        {"GET", "/nowhere", "", "", "Status: 404 Not Found"},
        {"POST", "/wiki/Home", "", "", "Status: 405 Method Not Allowed"},
    };
    constexpr int total = 10000, save_every = 97;
    std::string saved;
    for (int i = 0; i < total; ++i) {
        env_list params = {"WIKI_ROOT=" + root()};
        std::string body, expected;
        bool logged_in = i % save_every == 0;
        if (i % save_every == 0) {
            saved = "Saved" + std::to_string(i);
            body = "content=" + saved;
            params.insert(params.end(), {"REQUEST_METHOD=POST", "SCRIPT_NAME=/edit/Home", "REMOTE_USER=bob",
                                         "CONTENT_TYPE=application/x-www-form-urlencoded",
                                         "CONTENT_LENGTH=" + std::to_string(body.size())});
            expected = "Status: 302 Found";
        } else {
            /* The request after a save views the page saved. */
            const auto &k = i % save_every == 1 ? kinds[0] : kinds[static_cast<size_t>(i) % std::size(kinds)];
            params.insert(params.end(), {std::string("REQUEST_METHOD=") + k.method,
                                         std::string("SCRIPT_NAME=") + k.path, std::string("QUERY_STRING=") + k.query,
                                         "CONTENT_LENGTH=0"});
            if (k.header[0]) params.push_back(k.header);
            logged_in = std::string_view(k.header).starts_with("REMOTE_USER=");
            expected = k.status;
        }
        const std::string raw = fcgi_call(fcgi.socket(), params, body);
        ASSERT_FALSE(raw.empty()) << "request " << i << " went unanswered";
        const cgi_response r = parse_cgi_response(raw);
        ASSERT_TRUE(r.has_header_end) << i << ": " << raw.substr(0, 300);
        if (!expected.empty()) {
            ASSERT_EQ(status_of(r), expected) << i << ": " << raw.substr(0, 300);
        }
        if (!logged_in) {
            ASSERT_EQ(r.body.find("Logged in as"), std::string::npos) << i;
        }
        if (i % save_every == 1 && i > 1) {
            ASSERT_NE(r.body.find("<p>" + saved + "</p>"), std::string::npos) << i;
        }
    }
    EXPECT_EQ(fcgi.stop(), 0);
    std::ifstream log(errors);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str().find("Sanitizer"), std::string::npos) << text.str().substr(0, 3000);
}

/* A worker sends a view it has made before again as it was, with a new
 * nonce and its own validators, only while nothing the view shows has
 * changed: a page file edited by hand, a commit by another process and a
 * changed configuration each show at once, and one user's answer is never
 * another's. */
TEST_F(FcgiResponder, AKeptViewIsSentOnlyWhileNothingItShowsHasChanged) {
    save("Home", "Home links [[Other]].");
    dir_.write_file("config.json", "{\"wiki_name\":\"First\"}");
    responder fcgi(dir_);
    const std::vector<std::string> everything = {root(), dir_.path()};
    set_file_times(everything, 100);
    const std::string file = root() + "/pages/Home.wiki";
    const cgi_response first = fcgi.run(get("/wiki/Home"));
    const cgi_response again = fcgi.run(get("/wiki/Home"));
    ASSERT_NE(nonce_of(first), "");
    EXPECT_NE(nonce_of(again), nonce_of(first));
    EXPECT_EQ(body_without_nonce(again), body_without_nonce(first));
    for (const char *name : {"ETag: ", "Last-Modified: ", "Cache-Control: no-cache"}) {
        const auto line = std::ranges::find_if(again.headers, [&](const std::string &h) { return h.starts_with(name); });
        EXPECT_NE(line, again.headers.end()) << name;
    }

    /* What is sent is the kept answer: a change that leaves the file's
     * size, time and inode as they were is not seen. */
    struct stat before{};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    tmp_.write_file("wiki/pages/Home.wiki", "Home links [[Othxr]].");
    const timespec times[2] = {before.st_mtim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_NE(fcgi.run(get("/wiki/Home")).body.find("Other"), std::string::npos);
    tmp_.write_file("wiki/pages/Home.wiki", "Home links [[Other]].");

    /* A page made by another process turns the red link blue. */
    EXPECT_NE(first.body.find("class=\"new\""), std::string::npos);
    save("Other", "now here");
    set_file_times(everything, 90);
    EXPECT_EQ(fcgi.run(get("/wiki/Home")).body.find("class=\"new\""), std::string::npos);

    tmp_.write_file("wiki/pages/Home.wiki", "Edited by hand.");
    set_file_times(everything, 80);
    EXPECT_NE(fcgi.run(get("/wiki/Home")).body.find("<p>Edited by hand.</p>"), std::string::npos);

    dir_.write_file("config.json", "{\"wiki_name\":\"Renamed\"}");
    set_file_times(everything, 70);
    EXPECT_NE(fcgi.run(get("/wiki/Home")).body.find("<title>Home — Renamed</title>"), std::string::npos);

    /* Each user's answer is that user's, before and after the others'. */
    for (int round = 0; round < 2; ++round) {
        const std::string ann = fcgi.run(get("/wiki/Home", {"REMOTE_USER=ann"})).body;
        const std::string bob = fcgi.run(get("/wiki/Home", {"REMOTE_USER=bob"})).body;
        const std::string nobody = fcgi.run(get("/wiki/Home")).body;
        EXPECT_NE(ann.find("Logged in as <strong>ann</strong>"), std::string::npos) << round;
        EXPECT_EQ(ann.find("bob"), std::string::npos) << round;
        EXPECT_NE(bob.find("Logged in as <strong>bob</strong>"), std::string::npos) << round;
        EXPECT_EQ(bob.find("ann"), std::string::npos) << round;
        EXPECT_EQ(nobody.find("Logged in"), std::string::npos) << round;
    }
    /* The same view asked for as JSON is JSON. */
    EXPECT_TRUE(fcgi.run(get("/wiki/Home", {"QUERY_STRING=format=json"})).body.starts_with("{"));
    EXPECT_EQ(fcgi.stop(), 0);
}

/* A worker that has searched once answers the next search from what it
 * found then while nothing changed, so every kind of change must show in
 * the very next search: a page file edited in place by hand (in the pages
 * folder and below it), one made or removed by hand, and a commit by
 * another process. */
TEST_F(FcgiResponder, ASearchSeesEveryChangeMadeSinceTheLast) {
    save("Home", "alpha words here");
    save("Sub/Page", "beta words there");
    responder fcgi(dir_);
    const auto found = [&](const char *words, const char *page) {
        const std::string q = std::string("QUERY_STRING=q=") + words;
        return fcgi.run(get("/search", {q})).body.find(std::string("href=\"/wiki/") + page + "\"") !=
               std::string::npos;
    };
    for (int warm = 0; warm < 2; ++warm) {
        EXPECT_TRUE(found("alpha", "Home"));
        EXPECT_TRUE(found("beta", "Sub/Page"));
        EXPECT_FALSE(found("gamma", "Home"));
    }
    tmp_.write_file("wiki/pages/Home.wiki", "gamma words here");
    EXPECT_TRUE(found("gamma", "Home"));
    EXPECT_FALSE(found("alpha", "Home"));
    tmp_.write_file("wiki/pages/Sub/Page.wiki", "delta words there");
    EXPECT_TRUE(found("delta", "Sub/Page"));
    EXPECT_FALSE(found("beta", "Sub/Page"));
    tmp_.write_file("wiki/pages/Made.wiki", "epsilon by hand");
    EXPECT_TRUE(found("epsilon", "Made"));
    ASSERT_EQ(std::remove((root() + "/pages/Made.wiki").c_str()), 0);
    EXPECT_FALSE(found("epsilon", "Made"));
    save("Third", "zeta by another process");
    EXPECT_TRUE(found("zeta", "Third"));
    EXPECT_EQ(fcgi.stop(), 0);
}

/* A worker looks at the configuration and at the files a view's tag is
 * made of once while nothing changes them, so each way they can change
 * must show in the very next request: a branch moved by git alone, a
 * configuration made beside the program, one that is a link to a file
 * edited elsewhere, and page files made or edited by hand in folders the
 * worker had not seen. */
TEST_F(FcgiResponder, WhatAWorkerRemembersGoesWithEveryChange) {
    save("Home", "first");
    save("Home", "second");
    save("Sub/Page", "sub text");
    responder fcgi(dir_);
    const auto tag_of = [](const cgi_response &r) {
        for (const std::string &h : r.headers)
            if (h.starts_with("ETag: ")) return h.substr(6);
        return std::string();
    };
    /* The view of path, asked for as a client holding tag would. */
    const auto revisit = [&](const std::string &path, const std::string &tag) {
        return fcgi.run(get(path, {"HTTP_IF_NONE_MATCH=" + tag}));
    };
    const auto status_304 = [](const cgi_response &r) {
        return !r.headers.empty() && r.headers.front().starts_with("Status: 304");
    };

    std::string tag = tag_of(fcgi.run(get("/wiki/Home")));
    ASSERT_FALSE(tag.empty());
    ASSERT_TRUE(status_304(revisit("/wiki/Home", tag)));
    ASSERT_TRUE(status_304(revisit("/wiki/Home", tag)));

    /* git moves the branch back one commit and touches nothing else. */
    ASSERT_EQ(std::system(("git -C " + root() + " update-ref HEAD HEAD~1").c_str()), 0);
    cgi_response r = revisit("/wiki/Home", tag);
    EXPECT_FALSE(status_304(r));
    tag = tag_of(r);
    ASSERT_TRUE(status_304(revisit("/wiki/Home", tag)));

    /* A configuration beside the program, where there was none. */
    dir_.write_file("bin/config.json", "{\"wiki_name\":\"Beside\"}");
    r = revisit("/wiki/Home", tag);
    EXPECT_NE(r.body.find("<title>Home — Beside</title>"), std::string::npos);
    tag = tag_of(r);
    ASSERT_TRUE(status_304(revisit("/wiki/Home", tag)));

    /* A configuration that is a link to a file in another folder. */
    temp_dir elsewhere;
    elsewhere.write_file("config.json", "{\"wiki_name\":\"Linked\"}");
    ASSERT_EQ(std::remove((dir_.path() + "/bin/config.json").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere.path() + "/config.json").c_str(), (dir_.path() + "/bin/config.json").c_str()), 0);
    EXPECT_NE(fcgi.run(get("/wiki/Home")).body.find("<title>Home — Linked</title>"), std::string::npos);
    elsewhere.write_file("config.json", "{\"wiki_name\":\"Relinked\"}");
    EXPECT_NE(fcgi.run(get("/wiki/Home")).body.find("<title>Home — Relinked</title>"), std::string::npos);

    /* Page files by hand: one edited in a folder below pages, one made in
     * a folder that did not exist. */
    tag = tag_of(fcgi.run(get("/wiki/Sub/Page")));
    ASSERT_TRUE(status_304(revisit("/wiki/Sub/Page", tag)));
    tmp_.write_file("wiki/pages/Sub/Page.wiki", "edited below");
    r = revisit("/wiki/Sub/Page", tag);
    EXPECT_NE(r.body.find("<p>edited below</p>"), std::string::npos);
    tag = tag_of(fcgi.run(get("/wiki/New/Deep/Page")));
    ASSERT_TRUE(status_304(revisit("/wiki/New/Deep/Page", tag)));
    tmp_.write_file("wiki/pages/New/Deep/Page.wiki", "made by hand");
    r = revisit("/wiki/New/Deep/Page", tag);
    EXPECT_NE(r.body.find("<p>made by hand</p>"), std::string::npos);
    tag = tag_of(r);
    tmp_.write_file("wiki/pages/New/Deep/Page.wiki", "made again");
    EXPECT_NE(revisit("/wiki/New/Deep/Page", tag).body.find("<p>made again</p>"), std::string::npos);
    EXPECT_EQ(fcgi.stop(), 0);
}
