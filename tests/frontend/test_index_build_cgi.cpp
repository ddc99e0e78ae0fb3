/* A copy with no index yet, as real CGI processes: requests answer at
 * once from git and the page files while one background build indexes the
 * wiki, and what a killed build or a save during the build leaves is
 * never taken for a whole index. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cgi_wiki_test.h"

namespace {

constexpr int s_pages = 800;
constexpr int s_commits = 150;

class IndexBuildCgi : public CgiWikiTest {
protected:
    /* A clone of a wiki larger than a request indexes itself: more commits
     * and more page texts than it takes in, and no index. */
    void SetUp() override {
        const process_result gen =
            run_process({"python3", HB_GEN_WIKI, root(), "--pages", std::to_string(s_pages), "--commits",
                         std::to_string(s_commits), "--seed", "5", "--no-pack"},
                        {});
        ASSERT_TRUE(gen.exited && gen.exit_status == 0) << gen.err;
        /* Files changed this very second are always read again; these are
         * older, as a clone's are by the time anyone searches it. */
        for (const auto &entry : std::filesystem::directory_iterator(root() + "/pages")) {
            const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), old, 0), 0);
        }
        ASSERT_NO_FATAL_FAILURE(CgiWikiTest::SetUp());
    }

    std::string lock_path() const { return root() + "/.git/halbrin-index-build"; }

    /* Whether a build holds its lock. */
    bool building() const {
        const int fd = open(lock_path().c_str(), O_RDONLY);
        if (fd < 0) return false;
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return held;
    }
    void wait_for_build() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (building() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(building()) << "the build did not end";
    }

    /* One number the index answers; -1 when it has no such table or file. */
    long index_number(const std::string &sql) const {
        sqlite3 *index = nullptr;
        long n = -1;
        if (sqlite3_open_v2((root() + "/.git/halbrin-index.sqlite").c_str(), &index, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK)
            sqlite3_exec(
                index, sql.c_str(),
                [](void *out, int, char **values, char **) {
                    *static_cast<long *>(out) = values[0] ? std::atol(values[0]) : -1;
                    return 0;
                },
                &n, nullptr);
        sqlite3_close(index);
        return n;
    }
    std::string index_tip() const {
        sqlite3 *index = nullptr;
        std::string tip;
        if (sqlite3_open_v2((root() + "/.git/halbrin-index.sqlite").c_str(), &index, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK)
            sqlite3_exec(
                index, "SELECT value FROM state WHERE key='tip'",
                [](void *out, int, char **values, char **) {
                    *static_cast<std::string *>(out) = values[0] ? values[0] : "";
                    return 0;
                },
                &tip, nullptr);
        sqlite3_close(index);
        return tip;
    }
    std::string git_line(const std::vector<std::string> &args) const {
        std::vector<std::string> argv = {"git", "-C", root()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out = run_process(argv, {}).out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    /* The index holds every commit of HEAD and every page text, with its
     * links. */
    void expect_whole(const char *when) const {
        EXPECT_EQ(index_tip(), git_line({"rev-parse", "HEAD"})) << when;
        EXPECT_EQ(index_number("SELECT count(*) FROM commits"), std::stol(git_line({"rev-list", "--count", "HEAD"})))
            << when;
        const long pages = static_cast<long>(std::distance(std::filesystem::directory_iterator(root() + "/pages"),
                                                           std::filesystem::directory_iterator()));
        EXPECT_EQ(index_number("SELECT count(*) FROM texts"), pages) << when;
        EXPECT_EQ(index_number("SELECT count(*) FROM linked"), pages) << when;
    }

    std::string search(const char *query) { return run("search", {std::string("QUERY_STRING=format=json&q=") + query}).body; }
    std::string newest_change() {
        const std::string body = run("recentchanges", {"PATH_INFO=/recentchanges", "QUERY_STRING=format=json"}).body;
        const size_t at = body.find("\"summary\":");
        return at == std::string::npos ? body : body.substr(at, body.find(',', at) - at);
    }
    std::string head_summary() const { return "\"summary\":\"" + git_line({"log", "-1", "--format=%s"}) + "\""; }

    /* The builder as a request starts it, run here. */
    process_result run_builder(const std::string &kill_at = {}) {
        env_list env;
        if (!kill_at.empty()) env.push_back("WIKIDB_TEST_KILL_AT=" + kill_at);
        return run_process({HB_REINDEX_PROGRAM, "--background", root()}, env);
    }
};

TEST_F(IndexBuildCgi, AFreshCloneIsAnsweredAtOnceWhileOneBuildIndexesIt) {
    /* While a build is at work (its lock taken here) a request neither
     * waits for the index nor starts another build: it answers from git
     * and the files, and leaves the index as it found it. */
    const int held = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string answer = search("garden");
    EXPECT_NE(answer.find("\"total\": "), std::string::npos) << answer;
    EXPECT_EQ(newest_change(), head_summary());
    EXPECT_EQ(index_tip(), "");
    close(held);

    /* The next request starts the build, whose end leaves the index whole,
     * and the answers are the same from it. */
    EXPECT_EQ(search("garden"), answer);
    wait_for_build();
    expect_whole("after the build");
    EXPECT_EQ(search("garden"), answer);
    EXPECT_EQ(newest_change(), head_summary());
}

/* A build killed half way leaves an index that knows what it lacks: the
 * answers stay those of git, and the next requests make it whole. */
TEST_F(IndexBuildCgi, AKilledBuildIsNeverTakenForAWholeIndex) {
    const std::string answer = search("zebrafinch+garden");
    wait_for_build();
    for (const char *stage : {"index-build-commits", "index-build-texts"}) {
        ASSERT_EQ(std::system(("rm -f " + root() + "/.git/halbrin-index.sqlite*").c_str()), 0);
        const process_result killed = run_builder(stage);
        ASSERT_FALSE(killed.exited) << stage;
        EXPECT_NE(index_tip(), "") << stage << ": something was kept";
        if (std::string(stage) == "index-build-commits") {
            EXPECT_NE(index_tip(), git_line({"rev-parse", "HEAD"}));
            EXPECT_EQ(newest_change(), head_summary()) << "not the last commit the build reached";
        } else {
            EXPECT_LT(index_number("SELECT count(*) FROM texts"), s_pages);
        }
        EXPECT_EQ(search("zebrafinch+garden"), answer) << stage;
        wait_for_build();
        /* Another search reads what the build could not have known. */
        search("zebrafinch+garden");
        wait_for_build();
        expect_whole(stage);
        EXPECT_EQ(search("zebrafinch+garden"), answer) << stage;
    }
}

/* Saves made while the build runs go into the index: their commits after
 * the build's own, their texts when a search next finds them changed. */
TEST_F(IndexBuildCgi, SavesDuringTheBuildAreNotLost) {
    std::thread builder([this] { EXPECT_EQ(run_builder().exit_status, 0); });
    for (int i = 0; i < 4; ++i) {
        const std::string body = "content=A+page+saved+during+the+build%2C+quuxword" + std::to_string(i) +
                                 ".&summary=during+the+build+" + std::to_string(i);
        const cgi_response r = run("edit",
                                   {"REQUEST_METHOD=POST", "PATH_INFO=/edit/Saved_" + std::to_string(i),
                                    "CONTENT_TYPE=application/x-www-form-urlencoded",
                                    "CONTENT_LENGTH=" + std::to_string(body.size())},
                                   body);
        EXPECT_EQ(status_of(r), "Status: 302 Found") << r.body;
    }
    builder.join();
    wait_for_build();
    search("quuxword0");
    wait_for_build();
    expect_whole("after saves during the build");
    for (int i = 0; i < 4; ++i) {
        const std::string word = "quuxword" + std::to_string(i);
        EXPECT_EQ(index_number("SELECT count(*) FROM text_search WHERE text_search MATCH '\"" + word + "\"'"), 1)
            << word;
        EXPECT_EQ(index_number("SELECT count(*) FROM commits WHERE summary='during the build " + std::to_string(i) +
                               "'"),
                  1);
        EXPECT_NE(search(word.c_str()).find("\"title\": \"Saved_" + std::to_string(i) + "\""), std::string::npos);
    }
}

}  // namespace
