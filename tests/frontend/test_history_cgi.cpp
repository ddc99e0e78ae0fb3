/* The history-aware pages as real CGI processes: the history list, diffs,
 * old revisions, restore, delete, move and redirects, each against a wiki
 * of its own. */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cgi_wiki_test.h"
#include "wikidb_ext.h"

namespace {

// The match is exact and case-sensitive, so a test for "long " is not met by the title Long.
bool contains(const std::string &text, std::string_view part) { return text.find(part) != std::string::npos; }

// Tests take their expected values straight from the store through db_ and compare them with what
// the CGI programs print. The helpers pick fields out of the store's JSON by plain text search, so
// they rely on its newest-first order and on there being no space after a key's colon.
class HistoryCgi : public CgiWikiTest {
protected:
    /* Runs one program on path with the query, as a form POST when post is
     * not empty. */
    cgi_response run(const char *program, const std::string &path, const std::string &query = "",
                     const std::string &post = "") {
        // CGI hands over the request in environment variables. Both values are put in as given, so
        // callers must percent-encode the query themselves.
        env_list env = {"PATH_INFO=" + path, "QUERY_STRING=" + query};
        // An empty post leaves REQUEST_METHOD unset here. A test that wants to submit an empty
        // field must still send its name, as "to=" does in the move test.
        if (!post.empty()) {
            env.push_back("REQUEST_METHOD=POST");
            env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
            // A CGI program learns from CONTENT_LENGTH how much of its input to read. The length
            // is that of the encoded body, in bytes.
            env.push_back("CONTENT_LENGTH=" + std::to_string(post.size()));
        }
        return CgiWikiTest::run(program, env, post);
    }

    /* The full hash of the i-th newest revision of title. */
    std::string hash(const char *title, int i) {
        // Each turn of the loop leaves pos on the first digit of a hash, 8 being the length of the
        // key with its quotes and colon. For i = 1 the second turn searches on from the newest
        // hash and stops at the one before it. The title must have more than i revisions.
        const std::string history = wikidb_get_history_json(db_, title);
        size_t pos = 0;
        for (int k = 0; k <= i; ++k)
            pos = history.find("\"hash\":\"", pos) + 8;
        return history.substr(pos, 40);
    }
    int commits() {
        // An empty title asks for the history of the whole wiki, so saves, moves, restores and
        // deletions of every page count. Tests compare the number before and after a request to
        // show whether it stored something.
        const std::string history = wikidb_get_history_json(db_, "");
        int n = 0;
        for (size_t pos = history.find("\"hash\""); pos != std::string::npos; pos = history.find("\"hash\"", pos + 1))
            ++n;
        return n;
    }
    /* The newest commit's summary. */
    std::string last_summary() {
        const std::string history = wikidb_get_history_json(db_, "");
        // The key with its quotes and colon is 11 characters long, and the value is taken up to
        // the next quote. This suits summaries without quotes or escapes, and the wiki must have
        // at least one commit.
        const size_t pos = history.find("\"summary\":\"") + 11;
        return history.substr(pos, history.find('"', pos) - pos);
    }
};

}  // namespace

TEST_F(HistoryCgi, HistoryListLinksEveryRevision) {
    // The markup in this summary is there to show that the list escapes it. The texts are 4 and 8
    // bytes long, which gives the sizes checked below.
    save("H", "one\n", "Ann", "<b>first</b>");
    save("H", "one\ntwo\n", "Bob", "second");
    const std::string old = hash("H", 1), cur = hash("H", 0);
    const cgi_response r = run("history", "/history/H");
    // A CGI reply without a Status header counts as 200. The history program is expected to leave
    // it out, whereas the wiki program sends "Status: 200 OK".
    EXPECT_EQ(status_of(r), "");
    const std::string &b = r.body;
    // The radio groups carry the names oldid and diff, the same parameters the history program
    // takes for a diff.
    EXPECT_TRUE(contains(b, "<input type=\"radio\" name=\"oldid\" value=\"" + old + "\"")) << b;
    EXPECT_TRUE(contains(b, "<input type=\"radio\" name=\"diff\" value=\"" + cur + "\""));
    EXPECT_TRUE(contains(b, "Compare selected revisions"));
    EXPECT_TRUE(contains(b, "<a href=\"/wiki/H?oldid=" + old + "\">view</a>"));
    EXPECT_TRUE(contains(b, "<a href=\"/history/H?oldid=" + old + "&amp;diff=" + cur + "\">diff</a>"));
    EXPECT_TRUE(contains(b, "<a href=\"/restore/H?oldid=" + old + "\">restore this version</a>"));
    // Restoring the newest revision would change nothing, so its row must have no such link.
    EXPECT_FALSE(contains(b, "<a href=\"/restore/H?oldid=" + cur + "\""));
    // The change is counted against the revision before: 8 - 4 = +4. The first revision has none
    // before it, so its whole 4 bytes count as added.
    EXPECT_TRUE(contains(b, "8 bytes <span class=\"tsy-size-up\">(+4)</span>"));
    EXPECT_TRUE(contains(b, "4 bytes <span class=\"tsy-size-up\">(+4)</span>"));
    EXPECT_TRUE(contains(b, "(<em>&lt;b&gt;first&lt;/b&gt;</em>)"));
    EXPECT_TRUE(contains(b, "<a href=\"/move/H\">Move this page</a>"));
    EXPECT_TRUE(contains(b, "<a href=\"/delete/H\">Delete this page</a>"));

    /* The JSON list stays the store's document. */
    const cgi_response json = run("history", "/history/H", "format=json");
    // The program may add only the final newline; the rest must equal the store's text byte for
    // byte.
    EXPECT_EQ(json.body, std::string(wikidb_get_history_json(db_, "H")) + "\n");
}

TEST_F(HistoryCgi, DiffIsReadableAndNamesBothRevisions) {
    save("D", "keep\nthe quick fox\n", "Ann", "first");
    save("D", "keep\nthe slow fox\n", "Bob", "second");
    // The request below passes the newer hash as oldid and only seven digits of the older one as
    // diff, so it covers both swapped order and shortened names.
    const std::string old = hash("D", 1), cur = hash("D", 0);
    /* The order of the two names does not matter: older on the left. */
    const cgi_response r = run("history", "/history/D", "oldid=" + cur + "&diff=" + old.substr(0, 7));
    EXPECT_EQ(status_of(r), "");
    const std::string &b = r.body;
    // Neither the patch header nor the path under which the page is stored may show up in the
    // readable diff.
    EXPECT_FALSE(contains(b, "diff --git"));
    EXPECT_FALSE(contains(b, "pages/D.wiki"));
    EXPECT_TRUE(contains(b, "<td>Line 1</td>"));
    // Only the word that differs is marked: the words around it stay outside the del and ins tags.
    EXPECT_TRUE(contains(b, "the <del class=\"diffchange\">quick</del> fox"));
    EXPECT_TRUE(contains(b, "the <ins class=\"diffchange\">slow</ins> fox"));
    // The headings link to the full hashes although one was given shortened. Their positions in
    // the page stand for the columns, the left one being written first.
    const size_t left = b.find("<a href=\"/wiki/D?oldid=" + old + "\"><strong>Revision as of");
    const size_t right = b.find("<a href=\"/wiki/D?oldid=" + cur + "\"><strong>Revision as of");
    ASSERT_NE(left, std::string::npos) << b;
    EXPECT_LT(left, right);
    EXPECT_TRUE(contains(b, "<span class=\"tsy-userlink\">Bob</span>"));
    EXPECT_TRUE(contains(b, "(<em>first</em>)"));

    const cgi_response json = run("history", "/history/D", "format=json&oldid=" + old + "&diff=" + cur);
    EXPECT_TRUE(is_valid_json(json.body)) << json.body;
    // The object ends with both full hashes, from the older to the newer.
    EXPECT_TRUE(contains(json.body, "\"from\":\"" + old + "\",\"to\":\"" + cur + "\"}"));
}

/* Names that are no revision give 400, revisions of another page 404;
 * never git's own words. */
TEST_F(HistoryCgi, BadRevisionNames) {
    save("A", "a");
    save("B", "b");
    // The hash of B is a real commit in the same store but not part of A's history, so it tells
    // "exists" apart from "belongs to this page".
    const std::string other = hash("B", 0), mine = hash("A", 0);
    // A 400 is for text that does not have the form of a hash: "zz", an empty value, something
    // shaped like a command-line option, and HEAD, although git itself would resolve that name. A
    // 404 is for a well-formed name that is not in the page's history, such as deadbeef or the
    // hash from B.
    struct {
        const char *program;
        std::string path, query, status;
    } cases[] = {
        {"history", "/history/A", "oldid=zz&diff=" + mine, "Status: 400 Bad Revision"},
        {"history", "/history/A", "oldid=--output=x&diff=" + mine, "Status: 400 Bad Revision"},
        {"history", "/history/A", "oldid=" + other + "&diff=" + mine, "Status: 404 Revision Not Found"},
        {"wiki", "/wiki/A", "oldid=HEAD", "Status: 400 Bad Revision"},
        {"wiki", "/wiki/A", "oldid=" + other, "Status: 404 Revision Not Found"},
        {"wiki", "/wiki/A", "oldid=deadbeef", "Status: 404 Revision Not Found"},
        {"restore", "/restore/A", "oldid=" + other, "Status: 404 Revision Not Found"},
        {"restore", "/restore/A", "oldid=", "Status: 400 Bad Revision"},
    };
    for (const auto &c : cases) {
        // Each case runs twice, as a page and as JSON, and the status must be the same in both.
        for (const char *format : {"", "&format=json"}) {
            const cgi_response r = run(c.program, c.path, c.query + format);
            EXPECT_EQ(status_of(r), c.status) << c.path << "?" << c.query << format;
            // Git starts its own error messages with "fatal:", so the word would show that its
            // output had leaked into the reply.
            EXPECT_FALSE(contains(r.body, "fatal")) << r.body;
            if (*format) {
                EXPECT_TRUE(r.body.starts_with("{\"error\":")) << r.body;
            }
        }
    }
    const cgi_response r = run("wiki", "/wiki/A", "oldid=" + other);
    EXPECT_TRUE(contains(r.body, other + " is not a revision of the page A.")) << r.body;
}

TEST_F(HistoryCgi, OldRevisionView) {
    save("R", "== Old ==\n<script>alert(1)</script> first\n", "Ann", "one");
    save("R", "second\n", "Bob", "two");
    save("R", "third\n", "Cy", "three");
    // Index 0 is the newest, so h2 is Ann's text, h1 Bob's and h0 Cy's.
    const std::string h0 = hash("R", 0), h1 = hash("R", 1), h2 = hash("R", 2);
    cgi_response r = run("wiki", "/wiki/R", "oldid=" + h2);
    EXPECT_EQ(status_of(r), "Status: 200 OK");
    const std::string &b = r.body;
    EXPECT_TRUE(contains(b, "<h2 id=\"Old\">Old</h2>"));
    // The current text has no script in it, so this checks that old text is sanitised as well when
    // it is rendered.
    EXPECT_FALSE(contains(b, "<script>alert"));
    EXPECT_TRUE(contains(b, "Revision as of <strong>"));
    EXPECT_TRUE(contains(b, "by <span class=\"tsy-userlink\">Ann</span> (<em>one</em>)"));
    EXPECT_TRUE(contains(b, "<a href=\"/wiki/R\">Current version</a>"));
    // This link skips h1 and goes straight to the newest revision, while the "Newer revision" link
    // goes to the direct neighbour, h1.
    EXPECT_TRUE(contains(b, "<a href=\"/history/R?oldid=" + h2 + "&amp;diff=" + h0 + "\">Diff with current</a>"));
    EXPECT_TRUE(contains(b, "<a href=\"/wiki/R?oldid=" + h1 + "\">Newer revision →</a>"));
    // h2 is the page's first revision, so there is nothing older to link to.
    EXPECT_FALSE(contains(b, "Older revision"));
    EXPECT_TRUE(contains(b, "href=\"/restore/R?oldid=" + h2 + "\">Restore this version</a>"));

    r = run("wiki", "/wiki/R", "format=json&oldid=" + h1);
    EXPECT_TRUE(is_valid_json(r.body)) << r.body;
    // The JSON view adds the revision and its author right after the content; the order of the
    // fields and the spacing are part of the check.
    EXPECT_TRUE(
        contains(r.body, "\"content\": \"second\\n\",\n  \"revision\": \"" + h1 + "\",\n  \"author\": \"Bob\""));
}

TEST_F(HistoryCgi, RestoreMakesANewCommit) {
    save("P", "original\n");
    save("P", "vandalised\n");
    const std::string old = hash("P", 1);
    // Without a POST the program only shows a form to confirm. The commit count below must still
    // be the 2 saves.
    const cgi_response confirm = run("restore", "/restore/P", "oldid=" + old);
    EXPECT_EQ(status_of(confirm), "");
    EXPECT_TRUE(contains(confirm.body, "<form id=\"restoreform\" action=\"/restore/P\" method=\"post\">"));
    EXPECT_TRUE(contains(confirm.body, "<input type=\"hidden\" name=\"oldid\" value=\"" + old + "\">"));
    EXPECT_EQ(commits(), 2);

    // No summary is sent, so the program has to make one up from the full hash, as checked below.
    cgi_response r = run("restore", "/restore/P", "", "oldid=" + old + "&author=Zoe");
    // A 303 makes the browser fetch the page with GET, so reloading it does not send the form
    // again.
    EXPECT_EQ(r.headers, (std::vector<std::string>{"Status: 303 See Other", "Location: /wiki/P"}));
    EXPECT_EQ(page("P"), "original\n");
    // Restoring adds a commit with the old text on top and leaves the later revisions in the
    // history: 2 + 1 = 3.
    EXPECT_EQ(commits(), 3);
    EXPECT_EQ(last_summary(), "Restored revision " + old);
    EXPECT_TRUE(contains(wikidb_get_history_json(db_, "P"), "\"author\":\"Zoe\""));

    // The restore is now index 0, which moves the vandalised text from index 0 to index 1.
    const std::string vandalised = hash("P", 1);
    // Here oldid comes in the query of a POST, where the request above had it in the body; both
    // must work. A summary that is given replaces the made-up one.
    r = run("restore", "/restore/P", "format=json&oldid=" + vandalised, "summary=Back+again");
    EXPECT_EQ(r.body,
              "{\"result\":\"Success\",\"title\":\"P\",\"status\":\"ok\",\"revision\":\"" + vandalised + "\"}\n");
    EXPECT_EQ(page("P"), "vandalised\n");
    EXPECT_EQ(last_summary(), "Back again");
}

TEST_F(HistoryCgi, DeleteAndRestoreTheLastText) {
    save("Gone", "last words\n", "Ann", "made");
    save("Stay", "x");
    const cgi_response confirm = run("delete", "/delete/Gone");
    EXPECT_TRUE(contains(confirm.body, "<form id=\"deleteform\" action=\"/delete/Gone\" method=\"post\">"));
    // Opening the confirmation form must not delete anything yet.
    EXPECT_EQ(page("Gone"), "last words\n");

    cgi_response r = run("delete", "/delete/Gone", "", "summary=spam&author=Mod");
    // The reader is sent back to the deleted title itself, whose 404 page explains the deletion
    // and offers the way back.
    EXPECT_EQ(r.headers, (std::vector<std::string>{"Status: 303 See Other", "Location: /wiki/Gone"}));
    EXPECT_EQ(page("Gone"), "<missing>");
    EXPECT_EQ(last_summary(), "spam");

    r = run("wiki", "/wiki/Gone");
    EXPECT_EQ(status_of(r), "Status: 404 Not Found");
    EXPECT_TRUE(contains(r.body, "This page was deleted by <span class=\"tsy-userlink\">Mod</span> on "));
    EXPECT_TRUE(contains(r.body, "(<em>spam</em>)"));
    EXPECT_TRUE(contains(r.body, "<a href=\"/history/Gone\">View its history</a>"));
    // Index 0 is now the deletion, which holds no text, so the last text is found at index 1.
    const std::string last = hash("Gone", 1);
    EXPECT_TRUE(contains(r.body, "href=\"/restore/Gone?oldid=" + last + "\">Restore its last text</a>"));

    /* Out of the page list, search and suggestions. */
    EXPECT_FALSE(contains(run("search", "/search", "q=words").body, "Gone"));
    // The prefix G would match Gone if the title were still offered.
    EXPECT_FALSE(contains(run("api", "/api", "action=opensearch&search=G").body, "Gone"));

    // A second deletion finds no page and must be refused; the history that remains does not count
    // as a page.
    EXPECT_EQ(status_of(run("delete", "/delete/Gone", "", "summary=again")), "Status: 404 Page Not Found");
    // Restoring must work for a title that has no current page, since its revisions are still in
    // the history.
    r = run("restore", "/restore/Gone", "", "oldid=" + last);
    EXPECT_EQ(status_of(r), "Status: 303 See Other");
    EXPECT_EQ(page("Gone"), "last words\n");
}

TEST_F(HistoryCgi, MoveWithRedirect) {
    save("Old", "text of the page\n", "Ann", "one");
    save("Taken", "t");
    // Every refused move below must leave this count as it is.
    const int before = commits();
    cgi_response r = run("move", "/move/Old", "", "to=Taken&redirect=1");
    EXPECT_EQ(status_of(r), "Status: 409 Title Taken");
    EXPECT_TRUE(contains(r.body, "A page titled Taken already exists."));
    // Three titles that cannot be a target: an empty one, one with a square bracket once %5B is
    // decoded, and the page's own present title.
    for (const char *to : {"", "Bad%5Bname", "Old"})
        EXPECT_EQ(status_of(run("move", "/move/Old", "", std::string("to=") + to)), "Status: 400 Bad Title") << to;
    EXPECT_EQ(status_of(run("move", "/move/Nope", "", "to=X")), "Status: 404 Page Not Found");
    EXPECT_EQ(commits(), before);

    // The target is decoded to "new home" and then normalised to New_home, which is the form used
    // in the address, the store and the redirect text.
    r = run("move", "/move/Old", "", "to=new+home&redirect=1&author=Mover");
    EXPECT_EQ(r.headers, (std::vector<std::string>{"Status: 303 See Other", "Location: /wiki/New_home"}));
    // The move and the redirect left behind must go into one commit, not two.
    EXPECT_EQ(commits(), before + 1);
    EXPECT_EQ(page("New_home"), "text of the page\n");
    EXPECT_EQ(page("Old"), "#REDIRECT [[New_home]]\n");

    // The redirect is followed inside the wiki program: the reply is a 200 with the target's text
    // under the target's title, not an HTTP redirect.
    r = run("wiki", "/wiki/Old");
    EXPECT_EQ(status_of(r), "Status: 200 OK");
    EXPECT_TRUE(contains(r.body, "<h1 id=\"firstHeading\" class=\"firstHeading\">New home</h1>"));
    EXPECT_TRUE(contains(r.body, "(Redirected from <a href=\"/wiki/Old?redirect=no\">Old</a>)"));
    EXPECT_TRUE(contains(r.body, "text of the page"));
    // With redirect=no the page shows itself, which lets a reader reach and edit a title that
    // otherwise leads elsewhere.
    r = run("wiki", "/wiki/Old", "redirect=no");
    EXPECT_TRUE(contains(r.body, "This page is a redirect to <a href=\"/wiki/New_home\">New home</a>."));

    /* The new title's history goes on past the move. */
    r = run("history", "/history/New_home");
    // Ann's summary belongs to a save made under Old, so it can only appear if the list follows
    // the page back over the move.
    EXPECT_TRUE(contains(r.body, "(<em>one</em>)"));
    EXPECT_TRUE(contains(r.body, "<span class=\"tsy-moved\">(as Old)</span>"));

    // Without redirect=1 nothing is left at the old title, so New_home is missing afterwards.
    r = run("move", "/move/New_home", "format=json", "to=Third");
    EXPECT_EQ(r.body, "{\"result\":\"Success\",\"title\":\"Third\",\"status\":\"ok\",\"from\":\"New_home\"}\n");
    EXPECT_EQ(page("New_home"), "<missing>");
}

/* One hop only: a redirect to a redirect shows the second as a redirect
 * page, and a redirect to itself shows itself. */
TEST_F(HistoryCgi, RedirectLoopsAreNotFollowed) {
    // A and B point at each other, and B's keyword is in lower case, which must count as a
    // redirect too.
    save("A", "#REDIRECT [[B]]\n");
    save("B", "#redirect [[A]]\n");
    save("Self", "#REDIRECT [[Self]]\n");
    cgi_response r = run("wiki", "/wiki/A");
    EXPECT_EQ(status_of(r), "Status: 200 OK");
    EXPECT_TRUE(contains(r.body, "(Redirected from <a href=\"/wiki/A?redirect=no\">A</a>)"));
    // The request for A ends on B, and B is shown as a redirect page pointing back to A.
    EXPECT_TRUE(contains(r.body, "This page is a redirect to <a href=\"/wiki/A\">A</a>."));
    r = run("wiki", "/wiki/Self");
    EXPECT_EQ(status_of(r), "Status: 200 OK");
    EXPECT_TRUE(contains(r.body, "This page is a redirect to <a href=\"/wiki/Self\">Self</a>."));
    // A page that points at itself is not followed even once, so there is no "Redirected from"
    // note.
    EXPECT_FALSE(contains(r.body, "Redirected from"));
}

/* Preview renders the submitted text (sanitised) above the editor, keeps
 * the text and summary in the form, and stores nothing. */
TEST_F(HistoryCgi, PreviewSavesNothing) {
    save("P", "saved\n");
    const int before = commits();
    // The form sends along the revision the edit started from; the preview has to hand it back
    // unchanged.
    const std::string base = hash("P", 0);
    const cgi_response r = run(
        "edit", "/edit/P", "",
        "content=%3D%3D+Draft+%3D%3D%0Anew+%3Cscript%3Ealert(1)%3C%2Fscript%3E&summary=my+sum&preview=1&base=" + base);
    EXPECT_EQ(status_of(r), "");
    const std::string &b = r.body;
    const size_t preview = b.find("<div class=\"tsy-preview\" id=\"wikiPreview\">");
    const size_t editor = b.find("<form id=\"editform\"");
    ASSERT_NE(preview, std::string::npos) << b;
    EXPECT_LT(preview, editor);
    EXPECT_TRUE(contains(b, "<h2 id=\"Draft\">Draft</h2>"));
    // This covers the whole reply, so neither the rendered preview nor the text in the editor may
    // hold a live script tag.
    EXPECT_FALSE(contains(b, "<script>alert"));
    // The editor gets back the raw wikitext, escaped for HTML, and not the rendered form.
    EXPECT_TRUE(contains(b, "== Draft ==\nnew &lt;script&gt;alert(1)&lt;/script&gt;</textarea>"));
    EXPECT_TRUE(contains(b, "value=\"my sum\""));
    /* the form saved after the preview still says which revision it edits */
    EXPECT_TRUE(contains(b, "<input type=\"hidden\" name=\"base\" value=\"" + base + "\">"));
    EXPECT_EQ(commits(), before);
    EXPECT_EQ(page("P"), "saved\n");

    // The decoded text is '''bold''', which is rendered as a bold paragraph. Neither a summary nor
    // a base is needed for a preview.
    const cgi_response json = run("edit", "/edit/P", "format=json", "content=%27%27%27bold%27%27%27&preview=1");
    EXPECT_EQ(json.body, "{\"title\":\"P\",\"preview\":true,\"html\":\"<p><b>bold</b></p>\\n\"}\n");
    EXPECT_EQ(commits(), before);
}

/* A long history comes 50 revisions a page, the page's life under an
 * earlier title after its own; the revision pages find revisions anywhere
 * in it with their neighbours, across the pages of 50 and across the move. */
class LongHistoryCgi : public HistoryCgi {
protected:
    void SetUp() override {
        // The base fixture has to run first, because the saves below need its wiki.
        HistoryCgi::SetUp();
        for (int i = 0; i < 15; ++i)
            save("Early", ("early " + std::to_string(i) + "\n").c_str());
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a half-built
        // history. No redirect is asked for, so the move adds one commit and leaves no page at
        // Early.
        ASSERT_EQ(status_of(run("move", "/move/Early", "", "to=Long")), "Status: 303 See Other");
        for (int i = 0; i < 59; ++i)
            save("Long", ("long " + std::to_string(i) + "\n").c_str());
        /* Newest first: Long's own 60 revisions (the move the oldest), then
         * Early's 15 from before the move. */
        for (const char *title : {"Long", "Early"}) {
            // The store's list for a title covers only its own life, and the move shows up in both
            // lists. That gives 60 + 16 = 76 hashes, and 75 once the second copy at index 60 is
            // erased.
            const std::string doc = wikidb_get_history_json(db_, title);
            for (size_t pos = doc.find("\"hash\":\""); pos != std::string::npos; pos = doc.find("\"hash\":\"", pos + 1))
                followed_.push_back(doc.substr(pos + 8, 40));
        }
        followed_.erase(followed_.begin() + 60); /* the move again, as Early's newest */
        ASSERT_EQ(followed_.size(), 75u);
    }
    // Counts the bare list items, one for each revision shown; an item with attributes would not
    // be counted.
    static int items(const std::string &body) {
        int n = 0;
        for (size_t pos = body.find("<li>"); pos != std::string::npos; pos = body.find("<li>", pos + 1))
            ++n;
        return n;
    }
    // Hashes of the followed history, newest first: 0 to 58 are "long 58" down to "long 0", 59 is
    // the move, and 60 to 74 are "early 14" down to "early 0".
    std::vector<std::string> followed_;
};

TEST_F(LongHistoryCgi, HistoryComesInPagesOf50) {
    cgi_response r = run("history", "/history/Long");
    std::string b = r.body;
    EXPECT_EQ(items(b), 50);
    EXPECT_TRUE(contains(b, "<a rel=\"next\" href=\"/history/Long?offset=50\">Older 50 →</a>")) << b;
    EXPECT_FALSE(contains(b, "rel=\"prev\""));
    // Revisions from Early start at index 60, beyond the 0 to 49 shown here.
    EXPECT_FALSE(contains(b, "(as Early)"));
    /* The last revision shown is compared with the first of the next page. */
    EXPECT_TRUE(
        contains(b, "<a href=\"/history/Long?oldid=" + followed_[50] + "&amp;diff=" + followed_[49] + "\">diff</a>"));
    EXPECT_TRUE(contains(b, "value=\"" + followed_[0] + "\" aria-label=\"Compare to"));
    EXPECT_FALSE(contains(b, "/restore/Long?oldid=" + followed_[0]));

    // An offset past the end falls back to the start of the last page: with 75 revisions, 1000
    // must give the same 25 rows as 50.
    for (const char *offset : {"50", "1000"}) {
        r = run("history", "/history/Long", std::string("offset=") + offset);
        b = r.body;
        EXPECT_EQ(items(b), 25) << offset;
        EXPECT_TRUE(contains(b, "<a rel=\"prev\" href=\"/history/Long?offset=0\">← Newer 50</a>"));
        EXPECT_FALSE(contains(b, "rel=\"next\""));
        EXPECT_TRUE(contains(b, "value=\"" + followed_[50] + "\""));
        EXPECT_TRUE(contains(b, "<span class=\"tsy-moved\">(as Early)</span>"));
        // The first row of a later page is not the current revision, so it can be restored, unlike
        // the first row of the first page.
        EXPECT_TRUE(contains(b, "/restore/Long?oldid=" + followed_[50]));
        // The move at 59 is compared with Early's last save at 60, so the pair spans the two
        // titles.
        EXPECT_TRUE(contains(b, "<a href=\"/history/Long?oldid=" + followed_[60] + "&amp;diff=" + followed_[59] +
                                    "\">diff</a>"));
        // Index 74 is the very first revision and has nothing before it to be compared with.
        EXPECT_FALSE(contains(b, "diff=" + followed_[74] + "\""));
    }

    /* The whole wiki: 75 commits, the newest 50 first. */
    r = run("history", "/history/");
    EXPECT_EQ(items(r.body), 50);
    EXPECT_TRUE(contains(r.body, "<h1 id=\"firstHeading\" class=\"firstHeading\">Revision history of the wiki</h1>"));
    EXPECT_TRUE(contains(r.body, "<a rel=\"next\" href=\"/history/?offset=50\">Older 50 →</a>"));
    r = run("history", "/history/", "offset=50");
    EXPECT_EQ(items(r.body), 25);
    EXPECT_TRUE(contains(r.body, "<a rel=\"prev\" href=\"/history/?offset=0\">← Newer 50</a>"));

    /* JSON: whole unless a part is asked for. */
    r = run("history", "/history/Long", "format=json");
    EXPECT_EQ(r.body, std::string(wikidb_get_history_json(db_, "Long")) + "\n");
    // The expected values show the defaults: a missing or unreadable limit becomes 50, and a
    // missing or negative offset becomes 0.
    struct {
        const char *query;
        long offset, limit;
    } parts[] = {{"limit=2", 0, 2},
                 {"offset=58", 58, 50},
                 {"offset=10&limit=abc", 10, 50},
                 {"offset=-4&limit=3", 0, 3}};
    for (const auto &p : parts) {
        r = run("history", "/history/Long", std::string("format=json&") + p.query);
        const std::string expected = wikidb_get_history_page_json(db_, "Long", p.offset, p.limit);
        EXPECT_EQ(r.body, expected + "\n") << p.query;
        EXPECT_TRUE(is_valid_json(r.body));
    }
}

TEST_F(LongHistoryCgi, RevisionsAreFoundAnywhereWithTheirNeighbours) {
    /* Places: the newest, the last and first of a page of 50, the move
     * (the oldest of Long's own) and a revision from before it. */
    for (size_t pos : {0u, 49u, 50u, 59u, 60u, 70u}) {
        const std::string &h = followed_[pos];
        // Ten digits are enough to name the revision, but the links checked below must carry full
        // hashes.
        const cgi_response r = run("wiki", "/wiki/Long", "oldid=" + h.substr(0, 10));
        EXPECT_EQ(status_of(r), "Status: 200 OK") << pos;
        const std::string &b = r.body;
        EXPECT_EQ(contains(b, "This is the current revision"), pos == 0) << pos;
        // The bool is subtracted as 0 or 1, which keeps the index from going below zero at the
        // newest revision. There the check is that the link is absent.
        EXPECT_EQ(contains(b, "<a href=\"/wiki/Long?oldid=" + followed_[pos - (pos > 0)] + "\">Newer revision →</a>"),
                  pos > 0)
            << pos;
        // The largest place tested is 70, so pos + 1 stays within the 75 entries and an older
        // neighbour exists each time.
        EXPECT_TRUE(contains(b, "<a href=\"/wiki/Long?oldid=" + followed_[pos + 1] + "\">← Older revision</a>")) << pos;
        if (pos > 0) {
            EXPECT_TRUE(contains(b, "?oldid=" + h + "&amp;diff=" + followed_[0] + "\">Diff with current</a>")) << pos;
        }
        /* The move itself still holds Early's last text. */
        EXPECT_TRUE(contains(b, pos < 59 ? "long " : "early ")) << pos;
    }
    /* A diff across the move names both sides' neighbours. */
    const cgi_response d = run("history", "/history/Long", "oldid=" + followed_[60] + "&diff=" + followed_[50]);
    EXPECT_EQ(status_of(d), "");
    // "Older edit" is the change that led to the left side, from 61 to 60, and "Newer edit" is the
    // one that followed the right side, from 50 to 49.
    EXPECT_TRUE(contains(d.body, "?oldid=" + followed_[61] + "&amp;diff=" + followed_[60] + "\">← Older edit</a>"));
    EXPECT_TRUE(contains(d.body, "?oldid=" + followed_[50] + "&amp;diff=" + followed_[49] + "\">Newer edit →</a>"));
    // Index 70 was saved as Early, yet it must be accepted as a revision of Long. This is only the
    // confirmation form, so nothing is stored.
    EXPECT_EQ(status_of(run("restore", "/restore/Long", "oldid=" + followed_[70])), "");
}
