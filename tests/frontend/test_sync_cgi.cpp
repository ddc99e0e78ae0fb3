/* /sync and the page notice of a version that could not be merged, as real
 * CGI processes, against a bare repository and a second wiki. */
#include <string>

#include "cgi_wiki_test.h"
#include "wikidb_ext.h"

namespace {

// The fixture gives each test a bare repository and a path for a second wiki, both under tmp_.
// Tests change the wikis through the C API and sync them with round(), then ask the CGI programs
// what they show or do about it. The programs learn the remote only from their environment, so a
// request without WIKI_SYNC_REMOTE behaves as a wiki with no remote.
class SyncCgi : public CgiWikiTest {
protected:
    std::string remote() const { return tmp_.path() + "/remote.git"; }
    // Nothing in the fixture makes this directory: the first wikidb_open on it has to succeed on a
    // path that is not there yet.
    std::string other_root() const { return tmp_.path() + "/other"; }

    // A fatal failure in a called function only returns from that function, so the base SetUp is
    // wrapped to stop here too.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CgiWikiTest::SetUp());
        // The branch is named outright so that git's configured default cannot differ from the
        // "main" that round() and with_remote() use.
        const process_result init = run_process({"git", "init", "-q", "--bare", "-b", "main", remote()}, {});
        ASSERT_TRUE(init.exited && init.exit_status == 0) << init.err;
    }
    // One sync of the given wiki with the shared remote, in this process. It returns void because
    // the ASSERT macros need that, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop when it
    // fails.
    void round(wikidb_handle *h) {
        // remote() returns a temporary; the copy keeps the characters behind s.remote alive until
        // the round is over.
        const std::string at = remote();
        wikidb_sync_settings s{};
        s.remote = at.c_str();
        s.branch = "main";
        s.author = "Sync <sync@test>";
        ASSERT_EQ(wikidb_sync_round(h, &s), 0) << wikidb_last_error();
    }
    /* P edited on the same line here and on the other copy; this wiki's
     * round then keeps its own text and marks the page. */
    void make_conflict() {
        // The order makes the conflict. Both copies must first share this text as their base, and
        // the laptop's edit must reach the remote before the server's last round, so that it is
        // the server's wiki that meets two changes to line two.
        save("P", "first\nsecond\n");
        ASSERT_NO_FATAL_FAILURE(round(db_));
        wikidb_handle *other = wikidb_open(other_root().c_str());
        ASSERT_NE(other, nullptr);
        // The second wiki pulls the base before it edits; without this round its P would have no
        // common ancestor with the server's.
        ASSERT_NO_FATAL_FAILURE(round(other));
        ASSERT_EQ(wikidb_save_page(other, "P", "first\nsecond from the laptop\n", "Lap", nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(round(other));
        wikidb_close(other);
        save("P", "first\nsecond from the server\n");
        ASSERT_NO_FATAL_FAILURE(round(db_));
    }
    // Posts a form body to /sync. It names no remote by itself: a test that wants a round passes
    // one in extra, while taking the other version works without.
    cgi_response post_sync(const std::string &body, env_list extra = {}) {
        env_list env = {"REQUEST_METHOD=POST", "PATH_INFO=/sync", "CONTENT_TYPE=application/x-www-form-urlencoded",
                        "CONTENT_LENGTH=" + std::to_string(body.size())};
        env.insert(env.end(), extra.begin(), extra.end());
        return run("sync", env, body);
    }
    env_list with_remote() const { return {"WIKI_SYNC_REMOTE=" + remote(), "WIKI_SYNC_BRANCH=main"}; }
};

TEST_F(SyncCgi, ConflictNoticeShowsBothAndTakesTheOtherVersion) {
    ASSERT_NO_FATAL_FAILURE(make_conflict());
    // No remote is set for this request, so the notice has to come from what the last round left
    // in the wiki.
    cgi_response r = run("wiki", {"PATH_INFO=/wiki/P"});
    EXPECT_NE(r.body.find("This page has a version from another copy that could not be merged"), std::string::npos);
    /* The difference, word by word: this copy's word out, the other's in. */
    EXPECT_NE(r.body.find("<del class=\"diffchange\">server</del>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<ins class=\"diffchange\">laptop</ins>"), std::string::npos) << r.body;
    // The offer is a form field naming the page, the same field that post_sync sends below.
    EXPECT_NE(r.body.find("name=\"use_other\" value=\"P\""), std::string::npos) << r.body;

    /* Read-only: the notice stays, the offer goes, and a post is refused. */
    r = run("wiki", {"PATH_INFO=/wiki/P", "WIKI_READ_ONLY=1"});
    EXPECT_NE(r.body.find("sync-conflict-notice"), std::string::npos);
    EXPECT_EQ(r.body.find("use_other"), std::string::npos);
    // The refusal must also leave the conflict as it was, since the next post still has to find
    // the other version.
    EXPECT_EQ(status_of(post_sync("use_other=P", {"WIKI_READ_ONLY=1"})), "Status: 403 Read-only wiki");

    r = post_sync("use_other=P");
    EXPECT_EQ(status_of(r), "Status: 303 See Other");
    EXPECT_TRUE(has_header(r, "Location: /wiki/P"));
    // The page becomes exactly the other copy's text, not a mix of both.
    EXPECT_EQ(page("P"), "first\nsecond from the laptop\n");
    r = run("wiki", {"PATH_INFO=/wiki/P"});
    EXPECT_EQ(r.body.find("sync-conflict-notice"), std::string::npos);
    /* Nothing left to take. */
    EXPECT_EQ(status_of(post_sync("use_other=P")), "Status: 409 Nothing To Take");
}

TEST_F(SyncCgi, NoticeGoesWhenThePageIsSaved) {
    ASSERT_NO_FATAL_FAILURE(make_conflict());
    // An ordinary save settles the conflict; no further round is needed before the notice goes.
    save("P", "settled by hand\n");
    const cgi_response r = run("wiki", {"PATH_INFO=/wiki/P"});
    EXPECT_EQ(r.body.find("sync-conflict-notice"), std::string::npos);
}

TEST_F(SyncCgi, StatusAsHtmlAndJson) {
    ASSERT_NO_FATAL_FAILURE(make_conflict());
    cgi_response r = run("sync", {"PATH_INFO=/sync", "QUERY_STRING=format=json"});
    ASSERT_TRUE(is_valid_json(r.body)) << r.body;
    EXPECT_NE(r.body.find("\"conflicts\":[\"P\"]"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"branch\":\"main\""), std::string::npos) << r.body;
    // A conflict is listed under conflicts and does not count as an error of the round.
    EXPECT_NE(r.body.find("\"error\":\"\""), std::string::npos) << r.body;
    // With a remote in the environment the page names it and offers a round; the same page without
    // one, below, says there is no other copy.
    r = run("sync", env_list{"PATH_INFO=/sync", "WIKI_SYNC_REMOTE=" + remote()});
    EXPECT_NE(r.body.find(remote()), std::string::npos);
    EXPECT_NE(r.body.find("<a href=\"/wiki/P\">P</a>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Sync now"), std::string::npos);
    r = run("sync", {"PATH_INFO=/sync"});
    EXPECT_NE(r.body.find("keeps in step with no other copy"), std::string::npos);
}

/* An uploaded file changed on both copies is listed by its File: page. */
TEST_F(SyncCgi, FileInConflictLinksToItsPage) {
    // The lambda returns void for the sake of ASSERT_EQ, so its calls are wrapped like those of
    // round().
    const auto upload = [](wikidb_handle *h, const std::string &bytes) {
        ASSERT_EQ(wikidb_save_file(h, "notes.txt", bytes.data(), bytes.size(), "Ann", nullptr, nullptr, nullptr), 0)
            << wikidb_last_error();
    };
    // The same order as in make_conflict: a shared base, the laptop's version pushed first, then
    // the server's round that meets it.
    ASSERT_NO_FATAL_FAILURE(upload(db_, "first\n"));
    ASSERT_NO_FATAL_FAILURE(round(db_));
    wikidb_handle *other = wikidb_open(other_root().c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_NO_FATAL_FAILURE(round(other));
    ASSERT_NO_FATAL_FAILURE(upload(other, "from the laptop\n"));
    ASSERT_NO_FATAL_FAILURE(round(other));
    wikidb_close(other);
    ASSERT_NO_FATAL_FAILURE(upload(db_, "from the server\n"));
    ASSERT_NO_FATAL_FAILURE(round(db_));
    cgi_response r = run("sync", env_list{"PATH_INFO=/sync", "WIKI_SYNC_REMOTE=" + remote()});
    // The colon is escaped in the link's address but plain in its text.
    EXPECT_NE(r.body.find("<a href=\"/wiki/File%3Anotes.txt\">File:notes.txt</a>"), std::string::npos) << r.body;

    /* Its page carries the notice, as a page does, and takes the other version. */
    r = run("wiki", {"PATH_INFO=/wiki/File:notes.txt"});
    EXPECT_NE(r.body.find("This file has a version from another copy that could not be merged"), std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("name=\"use_other_file\" value=\"notes.txt\""), std::string::npos) << r.body;
    // Files have a field of their own, use_other_file, which takes the bare name without "File:".
    r = post_sync("use_other_file=notes.txt");
    EXPECT_EQ(status_of(r), "Status: 303 See Other");
    EXPECT_TRUE(has_header(r, "Location: /wiki/File%3Anotes.txt")) << r.headers[1];
    wikidb_file_bytes bytes{};
    ASSERT_EQ(wikidb_get_file(db_, "notes.txt", nullptr, &bytes), 0);
    EXPECT_EQ(std::string(static_cast<const char *>(bytes.data), bytes.size), "from the laptop\n");
    r = run("wiki", {"PATH_INFO=/wiki/File:notes.txt"});
    EXPECT_EQ(r.body.find("sync-conflict-notice"), std::string::npos);
    EXPECT_EQ(status_of(post_sync("use_other_file=notes.txt")), "Status: 409 Nothing To Take");
}

TEST_F(SyncCgi, PostRunsARound) {
    save("P", "here\n");
    // An empty body asks for a round, and without a remote there is none to run.
    EXPECT_EQ(status_of(post_sync("")), "Status: 409 No Remote");
    cgi_response r = post_sync("", with_remote());
    EXPECT_EQ(status_of(r), "Status: 303 See Other");
    EXPECT_TRUE(has_header(r, "Location: /sync"));
    // Reading the bare repository with git shows that the round pushed the page and did not just
    // commit it locally.
    const process_result pushed = run_process({"git", "-C", remote(), "show", "main:pages/P.wiki"}, {});
    EXPECT_EQ(pushed.out, "here\n");
    r = post_sync("", {"WIKI_SYNC_REMOTE=" + tmp_.path() + "/missing.git", "QUERY_STRING=format=json"});
    EXPECT_EQ(status_of(r), "Status: 502 Error");
    EXPECT_NE(r.body.find("missing.git"), std::string::npos) << r.body;
    /* A cross-site post is refused like any write. */
    r = post_sync("", {"WIKI_SYNC_REMOTE=" + remote(), "HTTP_SEC_FETCH_SITE=cross-site"});
    EXPECT_EQ(status_of(r), "Status: 403 Cross-site request refused");
}

/* A pulled tree beyond the configured limit is refused with the reason
 * in the status, and nothing of it comes in; within the limit it does. */
TEST_F(SyncCgi, PulledTreeBeyondTheConfiguredLimitIsRefused) {
    save("Here", "mine\n");
    // Both wikis share this history before the big page is added, so the later pull differs only
    // by that page.
    ASSERT_NO_FATAL_FAILURE(round(db_));
    wikidb_handle *other = wikidb_open(other_root().c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_NO_FATAL_FAILURE(round(other));
    const std::string big(4000, 'x');
    ASSERT_EQ(wikidb_save_page(other, "Big", big.c_str(), "Lap", nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(round(other));
    wikidb_close(other);
    env_list env = with_remote();
    // The 4000 bytes of Big alone exceed this limit.
    env.push_back("WIKI_SYNC_MAX_TREE_BYTES=1000");
    EXPECT_EQ(status_of(post_sync("", env)), "Status: 502 Sync Failed");
    EXPECT_EQ(page("Big"), "<missing>");
    // This request sets neither remote nor limit, so the reason it shows must have been kept from
    // the failed round.
    const cgi_response r = run("sync", {"PATH_INFO=/sync", "QUERY_STRING=format=json"});
    EXPECT_NE(r.body.find("larger than the limit of 1000 bytes"), std::string::npos) << r.body;
    // The same pull without the low limit goes through, so the refused round has left nothing that
    // blocks the next one.
    EXPECT_EQ(status_of(post_sync("", with_remote())), "Status: 303 See Other");
    // EXPECT_TRUE keeps both 4000-byte texts out of the output when they differ.
    EXPECT_TRUE(page("Big") == big);
}

/* A save with a remote configured is pushed in the background; with the
 * remote unreachable the save is answered all the same. */
TEST_F(SyncCgi, SaveIsPushedInTheBackground) {
    const auto post_edit = [&](const char *title, const std::string &at) {
        // In a form body a plus sign is a space, so the saved text is "pushed later", with no
        // newline at its end.
        const std::string body = "content=pushed+later&summary=s";
        return run("edit",
                   {"REQUEST_METHOD=POST", std::string("PATH_INFO=/edit/") + title,
                    "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=" + std::to_string(body.size()),
                    "WIKI_SYNC_REMOTE=" + at, "WIKI_SYNC_BRANCH=main"},
                   body);
    };
    EXPECT_EQ(status_of(post_edit("Up", remote())), "Status: 302 Found");
    std::string pushed;
    // The answer comes before the push, so the test polls: up to 200 waits of 100 ms, about 20
    // seconds plus git's own time, ending as soon as the text is there.
    for (int i = 0; i < 200 && pushed != "pushed later"; ++i) {
        usleep(100 * 1000);
        pushed = run_process({"git", "-C", remote(), "show", "main:pages/Up.wiki"}, {}).out;
    }
    EXPECT_EQ(pushed, "pushed later");

    const cgi_response down = post_edit("Down", tmp_.path() + "/missing.git");
    EXPECT_EQ(status_of(down), "Status: 302 Found");
    // The save must have reached the wiki itself even though its push has nowhere to go.
    EXPECT_EQ(page("Down"), "pushed later");
}

}  // namespace
