/* The index against git: on a generated wiki, every history and recent
 * changes document the store answers from its index must be byte for byte
 * what it answers from git alone, whatever happened to the repository or
 * to the index; and the search filter must never hide a page whose text
 * holds the query. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "wikidb.h"
#include "wikidb_buf.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_index.h"
#include "wikidb_listing.h"
#include "wikidb_paths.h"
#include "wikidb_store.h"
#include "wikidb_test_util.h"

using namespace wdbtest;

namespace {

/* Titles whose histories are compared: the generator's fixed pages, a few
 * others, one that never existed and the whole wiki. */
const char *const k_titles[] = {"Main_Page", "Hot_Page",  "Ten_Revisions", "New_Page",
                                "Nope",      "Moved/Hot", "Ten_Moved",     ""};

/* Parts of the histories the paged documents are compared on: the first
 * page, one inside, one across the end and one past it. */
const long k_parts[][2] = {{0, 50}, {10, 5}, {880, 50}, {5000, 3}};

/* Test rules of a link extractor: [[Target]] links ({{Target}} with
 * bracket '{'), "#REDIRECT [[Target]]" redirects, and every line that
 * begins with `heading` is a heading. */
template <char heading, char bracket = '['>
void extract_by_rules(const char *text, wikidb_link_sink sink, void *data)
{
    const std::string open(2, bracket), close = bracket == '[' ? "]]" : "}}";
    const std::string_view t(text);
    for (size_t at = 0; at < t.size();) {
        const size_t end = std::min(t.find('\n', at), t.size());
        if (t[at] == heading) sink(data, std::string(t.substr(at, end - at)).c_str(), WIKIDB_NAMES_HEADING);
        at = end + 1;
    }
    const int kind = t.starts_with("#REDIRECT ") ? WIKIDB_NAMES_REDIRECT : WIKIDB_NAMES_LINK;
    for (size_t at = t.find(open); at != std::string_view::npos; at = t.find(open, at + 2)) {
        const size_t end = t.find(close, at);
        if (end == std::string_view::npos) break;
        sink(data, std::string(t.substr(at + 2, end - at - 2)).c_str(), kind);
    }
}

/* Records in the form of the store's JSON documents: with "size" for a
 * history, "page" after it for a followed one, or "page" and "more" for
 * recent changes. */
enum class record_form { history, followed, recent };
/* text as the store writes a JSON string. */
std::string quoted(const char *text)
{
    std::string out = "\"";
    for (const char *p = text; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const char *esc = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\b' ? "\\b"
                        : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\f' ? "\\f"
                        : c == '\r' ? "\\r" : nullptr;
        char u[8];
        if (!esc && c < 0x20) snprintf(u, sizeof u, "\\u%04x", c), esc = u;
        esc ? out += esc : out += *p;
    }
    return out + "\"";
}

std::string records_json(const wikidb_changes &list, record_form form)
{
    std::string out = "[";
    for (size_t i = 0; i < list.count; i++) {
        const wikidb_change &c = list.items[i];
        out += std::string(i ? "," : "") + "{\"hash\":" + quoted(c.hash) + ",\"author\":" +
               quoted(c.author) + ",\"date\":" + quoted(c.date) + ",\"summary\":" +
               quoted(c.summary);
        if (form != record_form::recent) out += ",\"size\":" + std::to_string(c.size);
        if (form != record_form::history) out += ",\"page\":" + quoted(c.page);
        if (c.more) out += ",\"more\":" + std::to_string(c.more);
        out += "}";
    }
    return out + "]";
}

/* A list of titles as a JSON array of strings. */
std::string titles_json(const wikidb_titles &list)
{
    std::string out = "[";
    for (size_t i = 0; i < list.count; i++) out += std::string(i ? "," : "") + quoted(list.items[i]);
    return out + "]";
}

/* The pages of a search as a JSON array, its counts in *counts. */
std::string search_pages(wikidb_handle *h, const char *const *terms, size_t n,
                   const int64_t **counts = nullptr)
{
    wikidb_titles pages{};
    EXPECT_EQ(wikidb_search_pages(h, terms, n, &pages, counts), 0);
    return titles_json(pages);
}

class WikidbIndex : public ::testing::Test {
protected:
    TempDir dir;
    std::string root;

    void SetUp() override
    {
        root = dir / "wiki";
        int status = 0;
        sh("python3 " + shell_quote(HB_GEN_WIKI) + " " + shell_quote(root) +
               " --pages 30 --commits 900 --seed 3 --no-pack",
           &status);
        ASSERT_EQ(status, 0);
    }

    std::string index_path() const { return root + "/.git/" WIKIDB_INDEX_NAME; }

    /* The documents as the store answers them now, once requests have
     * brought the index up to date: on a loaded machine one request's
     * budget may not cover a rebuild, and a paged history then reports the
     * wiki busy rather than answer from a partial index. */
    std::map<std::string, std::string> documents()
    {
        std::map<std::string, std::string> docs;
        if (index_ptr db = index_open(root.c_str())) {
            while (index_sync(*db, root.c_str(), k_index_budget_ms, false) ==
                   index_status::behind) {
            }
        }
        wikidb_handle *h = wikidb_open(root.c_str());
        EXPECT_NE(h, nullptr);
        if (!h) return docs;
        for (const char *t : k_titles) {
            docs[std::string("history ") + t] = wikidb_get_history_json(h, t);
            if (t[0]) {
                docs[std::string("followed ") + t] = wikidb_get_history_follow_json(h, t);
                wikidb_changes followed{};
                EXPECT_EQ(wikidb_get_history_follow(h, t, &followed), 0) << t;
                EXPECT_EQ(records_json(followed, record_form::followed),
                          docs[std::string("followed ") + t]);
                const char *rev = wikidb_page_revision(h, t);
                docs[std::string("revision ") + t] = !rev ? "(failed)" : rev[0] ? rev : "(none)";
            }
            for (const auto &[offset, limit] : k_parts) {
                const char *page = wikidb_get_history_page_json(h, t, offset, limit);
                EXPECT_NE(page, nullptr) << t;
                /* Only the index knows the total without a walk. */
                const std::string doc = page ? page : "";
                docs["part " + std::to_string(offset) + " " + t] = doc.substr(
                    std::min(doc.size(), doc.find(",\"offset\":")));
                wikidb_changes part{};
                EXPECT_EQ(wikidb_get_history_page(h, t, offset, limit, &part), 0) << t;
                EXPECT_EQ("{\"total\":" + std::to_string(part.total) + ",\"offset\":" +
                              std::to_string(offset) + ",\"revisions\":" +
                              records_json(part, record_form::history) + "}",
                          doc);
                for (size_t i = 0; i < part.count; i++) EXPECT_STREQ(part.items[i].page, t);
            }
        }
        for (int n : {0, 3, 2000}) {
            docs["recent " + std::to_string(n)] = wikidb_get_recent_changes_json(h, n);
            for (int most : {0, 2}) {
                const char *doc = wikidb_get_recent_changes_page_json(h, n, most);
                wikidb_changes recent{};
                EXPECT_EQ(wikidb_get_recent_changes_page(h, n, most, &recent), 0);
                EXPECT_EQ(records_json(recent, record_form::recent), doc ? doc : "(failed)");
            }
        }
        add_revisions_and_diffs(h, docs);
        wikidb_close(h);
        return docs;
    }

    /* Old texts and diffs of a few pages: their newest revisions, the first
     * commit (before most pages existed) and HEAD, each with the next. */
    void add_revisions_and_diffs(wikidb_handle *h, std::map<std::string, std::string> &docs)
    {
        const std::string first = git(root, "rev-list --max-parents=0 HEAD").substr(0, 40);
        const std::string head = git(root, "rev-parse HEAD").substr(0, 40);
        for (const char *t : {"Hot_Page", "Main_Page", "Ten_Revisions", "Sub/Page"}) {
            std::vector<std::string> revs{first};
            const std::string log = git(root,
                                        std::string("rev-list -n 3 HEAD -- pages/") + t + ".wiki");
            for (size_t at = 0; at + 40 <= log.size(); at += 41) revs.push_back(log.substr(at, 40));
            revs.push_back(head);
            for (size_t i = 0; i < revs.size(); i++) {
                const char *text = wikidb_get_revision(h, t, revs[i].c_str());
                docs["revision " + std::string(t) + " " + revs[i]] = text ? text : "(none)";
                if (i == 0) continue;
                docs["diff " + std::string(t) + " " + revs[i - 1] + " " + revs[i]] =
                    wikidb_get_diff(h, t, revs[i].c_str(), revs[i - 1].c_str());
            }
        }
    }

    /* The documents git alone gives: a directory where the index file
     * would be leaves the store no index to use. */
    std::map<std::string, std::string> git_documents()
    {
        std::string saved = index_path() + ".aside";
        rename(index_path().c_str(), saved.c_str());
        mkdir(index_path().c_str(), 0755);
        auto docs = documents();
        rmdir(index_path().c_str());
        rename(saved.c_str(), index_path().c_str());
        return docs;
    }

    void expect_same_as_git()
    {
        auto indexed = documents();
        EXPECT_TRUE(exists(index_path()));
        auto plain = git_documents();
        for (const auto &[name, doc] : plain) {
            if (!name.starts_with("diff ")) {
                EXPECT_GT(doc.size(), 0u) << name;
            }
            EXPECT_EQ(indexed[name], doc) << name;
        }
    }

    int save(const char *title, const char *text)
    {
        wikidb_handle *h = wikidb_open(root.c_str());
        int rc = wikidb_save_page(h, title, text, "Tester", "test save");
        wikidb_close(h);
        return rc;
    }
};

TEST_F(WikidbIndex, AfterSavesDeletesAndRollbacks)
{
    documents(); /* builds the index */
    ASSERT_EQ(save("Hot_Page", "hot"), 0);
    ASSERT_EQ(save("New_Page", "new"), 0);
    ASSERT_EQ(save("Sub/Page", "sub"), 0);
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_EQ(wikidb_delete_page(h, "Main_Page", nullptr, nullptr), 0);
    std::string first = git(root, "rev-list --max-parents=0 HEAD").substr(0, 40);
    ASSERT_EQ(wikidb_rollback(h, "Main_Page", first.c_str(), nullptr), 0);
    wikidb_close(h);
    expect_same_as_git();
}

/* A save records its own commit in the index, with no git beyond staging,
 * the look at what is staged and the commit; whatever the index cannot know
 * for certain (a text git stores changed, a summary a hook rewrote, names
 * and summaries git might not keep byte for byte, a file staged by hand) it
 * takes from git instead.  Either way the index ends equal to git's answer. */
TEST_F(WikidbIndex, SavesRecordTheirCommitsAsGitWould)
{
    documents();
    {
        GitCounter counter;
        ASSERT_EQ(save("Hot_Page", "recorded"), 0);
        EXPECT_EQ(counter.count(), 3) << counter.calls();
    }
    /* A zone west of UTC, with minutes, for the dates the index writes. */
    const char *tz = getenv("TZ");
    const std::string saved_tz = tz ? tz : "";
    setenv("TZ", "WNT+3:30", 1);
    tzset();
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_EQ(wikidb_save_page(h, "New_Page", "in another zone", "Zoe <z@x>", "zoned"), 0);
    ASSERT_EQ(wikidb_save_page(h, "New_Page", "name and summary", " Zoe.", "caf\xC3\xA9"), 0);
    ASSERT_EQ(wikidb_save_page(h, "New_Page", "again", "Bo <bo@x>", "two  spaces"), 0);
    ASSERT_EQ(wikidb_save_page(h, "New_Page", "again", "Bo <bo@x>", "unchanged"), 0);
    if (tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_EQ(wikidb_delete_page(h, "Main_Page", "Del <d@x>", "gone"), 0);
    /* Another file staged by hand stays out of the commit, and staged. */
    write_file(root + "/pages/Ten_Moved.wiki", "staged by hand\n");
    git(root, "add pages/Ten_Moved.wiki");
    ASSERT_EQ(wikidb_save_page(h, "Hot_Page", "beside a staged file", "Me <m@x>", "mine"), 0);
    EXPECT_EQ(git(root, "show --name-only --format= HEAD"), "pages/Hot_Page.wiki\n");
    EXPECT_EQ(git(root, "diff --cached --name-only"), "pages/Ten_Moved.wiki\n");
    git(root, "reset -q pages/Ten_Moved.wiki");
    unlink((root + "/pages/Ten_Moved.wiki").c_str());
    /* git stores a different text than was written (line ends made plain),
     * and a hook rewrites the summary. */
    write_file(root + "/.gitattributes", "*.wiki text\n");
    git(root, "add .gitattributes");
    git(root, "-c user.name=Hand -c user.email=h@x commit -q -m attributes");
    wikidb_get_recent_changes_json(h, 1); /* the index learns of that commit */
    ASSERT_EQ(wikidb_save_page(h, "Ten_Revisions", "a\r\nb\r\n", "Me <m@x>", "crlf"), 0);
    write_file(root + "/.git/hooks/commit-msg", "#!/bin/sh\nsed -i 's/^/hooked: /' \"$1\"\n");
    chmod((root + "/.git/hooks/commit-msg").c_str(), 0755);
    ASSERT_EQ(wikidb_save_page(h, "Hot_Page", "hooked", "Me <m@x>", "plain"), 0);
    wikidb_close(h);
    EXPECT_EQ(git(root, "log -1 --format=%s"), "hooked: plain\n");
    expect_same_as_git();
}

TEST_F(WikidbIndex, AfterMoves)
{
    documents();
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_EQ(wikidb_move_page(h, "Hot_Page", "Moved/Hot", "Mover", nullptr, 0), 0)
        << wikidb_last_error();
    ASSERT_EQ(wikidb_move_page(h, "Ten_Revisions", "Ten_Moved", "Mover", "away", 1), 0)
        << wikidb_last_error();
    wikidb_close(h);
    expect_same_as_git();
    /* The old title, paged: its ten revisions, then the move that left the
     * redirect. */
    h = wikidb_open(root.c_str());
    const std::string part = wikidb_get_history_page_json(h, "Ten_Revisions", 0, 2);
    EXPECT_TRUE(part.starts_with("{\"total\":11,\"offset\":0,\"revisions\":[{\"hash\":")) << part;
    EXPECT_NE(part.find("\"summary\":\"away\",\"size\":"), std::string::npos) << part;
    wikidb_close(h);
}

/* Uploads, new versions, a move and a delete of a file, and a file
 * committed by hand, are changes the index lists as git does, under the
 * file's title; the description page of that title keeps a history of its
 * own text alone. */
TEST_F(WikidbIndex, AfterFileChanges)
{
    documents();
    wikidb_handle *h = wikidb_open(root.c_str());
    const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
    ASSERT_EQ(wikidb_save_file(h, "Board.png", png.data(), png.size(), "Ann", "board", nullptr, nullptr),
              WIKIDB_SAVED) << wikidb_last_error();
    ASSERT_EQ(wikidb_save_page(h, "File:Board.png", "the board", "Ann", "described"), 0);
    ASSERT_EQ(wikidb_save_file(h, "Board.png", "v2", 2, "Bob", "second", nullptr, nullptr),
              WIKIDB_SAVED) << wikidb_last_error();
    ASSERT_EQ(wikidb_save_file(h, "Gone.txt", "bye", 3, "Ann", nullptr, nullptr, nullptr), WIKIDB_SAVED);
    ASSERT_EQ(wikidb_move_file(h, "Board.png", "Plans/Board.png", "Bob", nullptr), 0) << wikidb_last_error();
    ASSERT_EQ(wikidb_delete_file(h, "Gone.txt", "Ann", nullptr), 0) << wikidb_last_error();
    wikidb_close(h);
    write_file(root + "/files/Hand.txt", "by hand\n");
    git(root, "add files/Hand.txt");
    git(root, "-c user.name=Hand -c user.email=h@x commit -q -m hand");
    expect_same_as_git();

    h = wikidb_open(root.c_str());
    const std::string recent = wikidb_get_recent_changes_json(h, 8);
    for (const char *entry : {"\"summary\":\"hand\",\"page\":\"File:Hand.txt\"",
                              "\"summary\":\"second\",\"page\":\"File:Board.png\"",
                              "\"summary\":\"board\",\"page\":\"File:Board.png\"",
                              "\"page\":\"File:Plans/Board.png\"", "\"page\":\"File:Gone.txt\""})
        EXPECT_NE(recent.find(entry), std::string::npos) << entry << " in " << recent;
    const std::string described = wikidb_get_history_json(h, "File:Board.png");
    EXPECT_NE(described.find("\"summary\":\"described\""), std::string::npos) << described;
    EXPECT_EQ(described.find("\"summary\":\"board\""), std::string::npos) << described;
    EXPECT_EQ(described.find("\"summary\":\"second\""), std::string::npos) << described;
    wikidb_close(h);
}

/* A page of a history is that part of the whole history document, and its
 * total is the whole document's length. */
TEST_F(WikidbIndex, HistoryPagesAreSlicesOfTheHistory)
{
    wikidb_handle *h = wikidb_open(root.c_str());
    for (const char *t : {"Hot_Page", "Ten_Revisions", "Nope", ""}) {
        const std::string whole = wikidb_get_history_json(h, t);
        std::vector<std::string> entries;
        for (size_t pos = whole.find("{\"hash\":"); pos != std::string::npos;) {
            const size_t next = whole.find(",{\"hash\":", pos);
            entries.push_back(
                whole.substr(pos, (next == std::string::npos ? whole.size() - 1 : next) - pos));
            pos = next == std::string::npos ? next : next + 1;
        }
        for (const auto &[offset, limit] : k_parts) {
            std::string expected = "{\"total\":" + std::to_string(entries.size()) +
                                   ",\"offset\":" + std::to_string(offset) + ",\"revisions\":[";
            for (long i = offset; i < offset + limit && i < static_cast<long>(entries.size()); ++i)
                expected += (i > offset ? "," : "") + entries[static_cast<size_t>(i)];
            EXPECT_EQ(wikidb_get_history_page_json(h, t, offset, limit), expected + "]}")
                << t << " " << offset;
        }
    }
    EXPECT_EQ(wikidb_get_history_page_json(h, "Hot_Page", -1, 5), nullptr);
    EXPECT_EQ(wikidb_get_history_page_json(h, "../x", 0, 5), nullptr);
    wikidb_close(h);
}

TEST_F(WikidbIndex, AfterCommitsMadeByHand)
{
    documents();
    write_file(root + "/pages/Hot_Page.wiki", "by hand\n");
    write_file(root + "/pages/New_Page.wiki", "new by hand\n");
    write_file(root + "/notes.txt", "not a page\n");
    git(root, "add -A");
    git(root, "-c user.name=Hand -c user.email=h@x commit -q -m 'by \"hand\"'");
    git(root, "rm -q pages/Ten_Revisions.wiki");
    git(root, "-c user.name=Hand -c user.email=h@x commit -q -m 'remove'");
    expect_same_as_git();
}

/* Attributes change what git answers for a path (here: page files are
 * binary, so their diffs say only that they differ); the texts and diffs
 * read through the index must follow them. */
TEST_F(WikidbIndex, UnderGitAttributes)
{
    documents();
    write_file(root + "/.gitattributes", "*.wiki -diff\n");
    expect_same_as_git();
    unlink((root + "/.gitattributes").c_str());
    write_file(root + "/.git/info/attributes", "*.wiki -diff\n");
    expect_same_as_git();
}

TEST_F(WikidbIndex, AfterResetAndANewBranchOfHistory)
{
    documents();
    git(root, "reset -q --hard HEAD~5");
    expect_same_as_git();
    ASSERT_EQ(save("Hot_Page", "after the reset"), 0);
    expect_same_as_git();
    /* Forward again onto commits the index has never seen. */
    git(root, "reset -q --hard HEAD@{2}");
    expect_same_as_git();
}

TEST_F(WikidbIndex, AfterAMerge)
{
    documents();
    git(root, "checkout -q -b side HEAD~3");
    write_file(root + "/pages/Side.wiki", "side\n");
    git(root, "add -A");
    git(root, "-c user.name=Hand -c user.email=h@x commit -q -m side");
    git(root, "checkout -q master");
    git(root, "-c user.name=Hand -c user.email=h@x merge -q --no-edit side");
    expect_same_as_git();
    git(root, "reset -q --hard HEAD~1");
    expect_same_as_git();
}

TEST_F(WikidbIndex, AfterTheIndexIsDeletedOrDamaged)
{
    documents();
    unlink(index_path().c_str());
    expect_same_as_git();
    write_file(index_path(), "not a database");
    unlink((index_path() + "-wal").c_str());
    unlink((index_path() + "-shm").c_str());
    expect_same_as_git();
}

/* Writers killed at different moments of a rebuild (900 commits take three
 * chunks): what each left is either usable or picked up again. */
TEST_F(WikidbIndex, AfterWritersKilledMidUpdate)
{
    for (int delay_ms : {30, 120, 300, 600}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            wikidb_handle *h = wikidb_open(root.c_str());
            wikidb_get_history_json(h, "Hot_Page");
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    }
    expect_same_as_git();
}

/* ---- search ------------------------------------------------------------------- */

/* The text a search compares, lower-cased. */
std::string lower_text(const std::string &path)
{
    std::string t = read_file(path);
    t.resize(std::min(t.size(), t.find('\0')));
    for (char &c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}

/* Occurrences of term in the lower-cased text, overlapping ones included:
 * in the whole text and in heading lines. */
std::pair<int64_t, int64_t> occurrences(const std::string &text, const std::string &term)
{
    int64_t body = 0, heading = 0;
    for (size_t at = text.find(term); at != std::string::npos; at = text.find(term, at + 1)) {
        const size_t line = text.rfind('\n', at);
        body++;
        heading += text[line == std::string::npos ? 0 : line + 1] == '=';
    }
    return {body, heading};
}

/* The counts a search gets from the store are those of the texts on disk,
 * or -1 where the index cannot tell: a term it cannot count, a page changed
 * outside git since it was indexed (until the search that finds it so has
 * read it into the index). */
TEST_F(WikidbIndex, SearchCountsAreThoseOfTheTexts)
{
    const std::string listing = git(root, "ls-files pages");
    std::vector<std::string> rels;
    for (size_t pos = 0, nl; (nl = listing.find('\n', pos)) != std::string::npos; pos = nl + 1)
        rels.push_back(listing.substr(pos, nl - pos));
    ASSERT_GT(rels.size(), 6u);
    for (const std::string &rel : rels) shift_mtime(root + "/" + rel, -60);
    const char *const terms[] = {
        "garden", "== section 2", "tended in the garden.", "ana", "ab", "gr\xc3\xbcn", "\"q\""};
    const size_t n = std::size(terms);
    wikidb_handle *h = wikidb_open(root.c_str());
    wikidb_set_link_extractor(h, extract_by_rules<'='>, "1");
    const int64_t *counts = nullptr;
    search_pages(h, terms, n, &counts); /* reads every text into the index */

    /* Changed outside git: one page edited, one added, one removed. */
    const std::string edited = "pages/" + rels[5].substr(6), added = "pages/Added_Here.wiki";
    write_file(root + "/" + edited, "== Banana ==\nA BANANA, a Garden.\n=ana\nGR\xc3\xbcN\n");
    write_file(root + "/" + added, "== garden ==\ngarden gardens");
    for (const std::string &rel : {edited, added}) shift_mtime(root + "/" + rel, -60);
    unlink((root + "/" + rels[6]).c_str());

    for (bool caught_up : {false, true}) {
        const std::string list = search_pages(h, terms, n, &counts);
        const std::string plain_list = wikidb_list_pages_json(h, "");
        EXPECT_EQ(list, plain_list);
        wikidb_titles listed{};
        ASSERT_EQ(wikidb_list_pages(h, "", &listed), 0);
        EXPECT_EQ(titles_json(listed), plain_list);
        ASSERT_NE(counts, nullptr);
        size_t page = 0;
        for (size_t at = list.find('"'); at != std::string::npos;
             at = list.find('"', list.find('"', at + 1) + 1), page++) {
            const std::string rel = "pages/" +
                                    list.substr(at + 1, list.find('"', at + 1) - at - 1) + ".wiki";
            const std::string text = lower_text(root + "/" + rel);
            const bool changed = rel == edited || rel == added;
            for (size_t t = 0; t < n; t++) {
                const auto [body, heading] = occurrences(text, terms[t]);
                const int64_t *c = counts + (page * n + t) * 2;
                if (!index_can_count(terms[t]) || (changed && !caught_up)) {
                    EXPECT_EQ(c[0], -1) << rel << " " << terms[t];
                } else {
                    EXPECT_EQ(c[0], body) << rel << " " << terms[t];
                    EXPECT_EQ(c[1], heading) << rel << " " << terms[t];
                }
            }
        }
        EXPECT_EQ(page, rels.size()) << "one added, one removed";
    }
    wikidb_close(h);
}

/* The rows a search loads in one read of their stamps are the rows of the
 * index's table, whatever became of the stamps: written by a refresh,
 * missing (an index made before they were kept, which gains them when it
 * is opened), damaged (read from the table instead). */
TEST_F(WikidbIndex, TextStampsAreTheTableRows)
{
    wikidb_handle *h = wikidb_open(root.c_str());
    const char *const term = "garden";
    search_pages(h, &term, 1); /* reads every text into the index */
    wikidb_close(h);
    write_file(root + "/pages/Hot_Page.wiki", "[[Main Page]] edited outside");
    h = wikidb_open(root.c_str());
    search_pages(h, &term, 1); /* one text read again */
    wikidb_close(h);

    auto rows_of = [](const text_rows &t) {
        std::vector<std::string> out;
        for (const text_row &r : t.rows)
            out.push_back(std::to_string(r.id) + " " + std::string(t.path(r)) + " " +
                          std::to_string(r.size) + " " + std::to_string(r.mtime_ns) + " " +
                          std::to_string(r.ctime_ns) + " " + std::to_string(r.ino) + " " +
                          std::to_string(r.checked_ns) + " " + std::to_string(r.linked));
        for (uint32_t k : t.by_path) out.push_back(std::string(t.path(t.rows[k])));
        return out;
    };
    /* Runs statements on the index; the number the last row's first
     * column holds, or -1. */
    auto sql = [&](const char *statements) {
        sqlite3 *db = nullptr;
        long last = -1;
        EXPECT_EQ(sqlite3_open(index_path().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(
                      db, statements,
                      [](void *out, int, char **values, char **) {
                          *static_cast<long *>(out) = values[0] ? atol(values[0]) : -1;
                          return 0;
                      },
                      &last, nullptr),
                  SQLITE_OK)
            << statements;
        sqlite3_close(db);
        return last;
    };
    ASSERT_EQ(sql("SELECT count(*) FROM text_stamps"), 1);
    const struct {
        const char *step, *statements;
    } steps[] = {
        {"written by a refresh", ""},
        {"missing: the table's rows", "DELETE FROM text_stamps"},
        {"made before stamps were kept", "DROP TABLE text_stamps; PRAGMA user_version=4"},
        {"damaged", "UPDATE text_stamps SET data=substr(data, 1, length(data) - 9)"},
    };
    std::vector<std::vector<std::string>> seen;
    for (const auto &step : steps) {
        if (step.statements[0]) sql(step.statements);
        index_ptr db = index_open(root.c_str());
        ASSERT_TRUE(db) << step.step;
        text_rows rows;
        ASSERT_TRUE(index_text_rows(*db, rows)) << step.step;
        EXPECT_EQ(rows.rows.size(), 30u) << step.step;
        seen.push_back(rows_of(rows));
    }
    for (size_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[i], seen[1]) << steps[i].step;
}

/* Links asked of texts the index holds without them (read by a program
 * that gave the store no extractor) are added to those texts: the texts
 * themselves are not stored again, and the answers are the pages'. */
TEST_F(WikidbIndex, LinksAreAddedToTextsHeldWithoutThem)
{
    write_file(root + "/pages/Linker.wiki", "See [[Zz_Target]] and [[Elsewhere]].");
    write_file(root + "/pages/Redir.wiki", "#REDIRECT [[Zz_Target]]");
    git(root, "add pages && git -C " + shell_quote(root) + " commit -qm links");
    for (const char *page : {"Linker", "Redir"}) shift_mtime(root + "/pages/" + page + ".wiki", -60);
    const std::string listing = git(root, "ls-files pages");
    for (size_t pos = 0, nl; (nl = listing.find('\n', pos)) != std::string::npos; pos = nl + 1)
        shift_mtime(root + "/" + listing.substr(pos, nl - pos), -60);

    wikidb_handle *h = wikidb_open(root.c_str());
    const char *const term = "garden";
    search_pages(h, &term, 1); /* texts stored without links */
    auto text_ids = [&] {
        index_ptr db = index_open(root.c_str());
        text_rows rows;
        EXPECT_TRUE(db && index_text_rows(*db, rows));
        std::vector<std::pair<int64_t, bool>> ids;
        for (const text_row &r : rows.rows) ids.emplace_back(r.id, r.linked);
        return ids;
    };
    const auto before = text_ids();
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(std::ranges::none_of(before, [](const auto &r) { return r.second; }));

    wikidb_set_link_extractor(h, extract_by_rules<'='>, "1");
    for (int round = 0; round < 2; round++) {
        wikidb_backlinks found{};
        ASSERT_EQ(wikidb_find_backlinks(h, "Zz_Target", &found), 0) << wikidb_last_error();
        EXPECT_EQ(titles_json(found.links), "[\"Linker\"]") << round;
        EXPECT_EQ(titles_json(found.redirects), "[\"Redir\"]") << round;
    }
    wikidb_close(h);
    auto after = text_ids();
    EXPECT_TRUE(std::ranges::all_of(after, [](const auto &r) { return r.second; }));
    for (auto &r : after) r.second = false;
    EXPECT_EQ(after, before);
}

/* The links and headings the index holds are those of the extractor's
 * version: a handle with other rules has every text's read again (the
 * texts keep their rows), answering by the new rules at once, from the
 * pages themselves until they are read.  An index of the version whose
 * store picked heading lines itself forgets its links when it is opened. */
TEST_F(WikidbIndex, LinksAndHeadingsFollowTheExtractorsVersion)
{
    write_file(root + "/pages/Linker.wiki",
               "= Garden Garden\n#See [[Zz_Target]] in the garden, {{Zz_Other}}\n");
    git(root, "add pages && git -C " + shell_quote(root) + " commit -qm links");
    const std::string listing = git(root, "ls-files pages");
    for (size_t pos = 0, nl; (nl = listing.find('\n', pos)) != std::string::npos; pos = nl + 1)
        shift_mtime(root + "/" + listing.substr(pos, nl - pos), -60);

    /* The counts of "garden" for Linker, and who links to Zz_Target and
     * to Zz_Other. */
    using answer = std::tuple<int64_t, int64_t, std::string, std::string>;
    auto ask = [](wikidb_handle *h) {
        const char *const term = "garden";
        const int64_t *counts = nullptr;
        const std::string list = search_pages(h, &term, 1, &counts);
        const size_t at = list.find("\"Linker\"");
        EXPECT_NE(at, std::string::npos);
        const size_t page = static_cast<size_t>(std::count(list.begin(), list.begin() + at, ','));
        answer a{counts[2 * page], counts[2 * page + 1], "", ""};
        wikidb_backlinks found{};
        EXPECT_EQ(wikidb_find_backlinks(h, "Zz_Target", &found), 0);
        std::get<2>(a) = titles_json(found.links);
        EXPECT_EQ(wikidb_find_backlinks(h, "Zz_Other", &found), 0);
        std::get<3>(a) = titles_json(found.links);
        return a;
    };
    auto text_rows_now = [&] {
        index_ptr db = index_open(root.c_str());
        text_rows rows;
        EXPECT_TRUE(db && index_text_rows(*db, rows));
        std::vector<std::pair<int64_t, bool>> ids;
        for (const text_row &r : rows.rows) ids.emplace_back(r.id, r.linked);
        return ids;
    };
    auto with_rules = [&](wikidb_link_extractor extract, const char *version) {
        wikidb_handle *h = wikidb_open(root.c_str());
        wikidb_set_link_extractor(h, extract, version);
        return h;
    };

    const std::string linker = "[\"Linker\"]";
    wikidb_handle *h = with_rules(extract_by_rules<'='>, "1");
    ask(h); /* reads every text into the index */
    EXPECT_EQ(ask(h), answer(3, 2, linker, "[]"));
    wikidb_close(h);
    const auto before = text_rows_now();
    ASSERT_TRUE(std::ranges::all_of(before, [](const auto &r) { return r.second; }));

    /* Other rules: {{links}}, and the heading is the "#See" line. */
    h = with_rules(extract_by_rules<'#', '{'>, "2");
    EXPECT_EQ(ask(h), answer(-1, -1, "[]", linker)) << "read from the page";
    EXPECT_EQ(ask(h), answer(3, 1, "[]", linker)) << "read into the index by the first search";
    wikidb_close(h);
    EXPECT_EQ(text_rows_now(), before);

    /* An index made when the store picked heading lines itself. */
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(index_path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version=5", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto upgraded = text_rows_now();
    EXPECT_TRUE(std::ranges::none_of(upgraded, [](const auto &r) { return r.second; }));
    for (auto &r : upgraded) r.second = true;
    EXPECT_EQ(upgraded, before);

    /* An index made when links had no sort keys: its links table of that
     * shape goes, its texts stay. */
    h = with_rules(extract_by_rules<'#', '{'>, "2");
    EXPECT_EQ(ask(h), answer(-1, -1, "[]", linker));
    EXPECT_EQ(ask(h), answer(3, 1, "[]", linker));
    wikidb_close(h);
    ASSERT_EQ(sqlite3_open(index_path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP TABLE links; CREATE TABLE links(target TEXT NOT NULL, text INTEGER NOT NULL,"
                           " redirect INTEGER NOT NULL, PRIMARY KEY(target, text, redirect)) WITHOUT ROWID;"
                           " PRAGMA user_version=6",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    upgraded = text_rows_now();
    EXPECT_TRUE(std::ranges::none_of(upgraded, [](const auto &r) { return r.second; }));
    for (auto &r : upgraded) r.second = true;
    EXPECT_EQ(upgraded, before);
    h = with_rules(extract_by_rules<'#', '{'>, "2");
    EXPECT_EQ(ask(h), answer(-1, -1, "[]", linker)) << "read from the page again";
    EXPECT_EQ(ask(h), answer(3, 1, "[]", linker)) << "and into the upgraded index";
    wikidb_close(h);
}

/* The page list read from the repository's index file and the pages folder
 * is git's own listing, in git's order, and git is asked only when a page
 * file is not tracked.  Without git on the PATH only the reader answers. */
TEST_F(WikidbIndex, PageListWithoutGitIsGitsList)
{
    auto names = [](std::string_view listing) {
        std::vector<std::string> out;
        for_each_listed_page(listing, "", [&](std::string_view name, std::string_view path) {
            out.emplace_back(std::string(name) + "|" + std::string(path));
            return true;
        });
        return out;
    };
    const std::string path = getenv("PATH");
    auto expect_git_list = [&](const char *step, bool without_git) {
        strbuf slow, fast, alone;
        ASSERT_EQ(run_git(root.c_str(), k_page_list_command, &slow), 0) << step;
        ASSERT_EQ(list_page_files(root.c_str(), &fast), 0) << step;
        EXPECT_EQ(names(fast.view()), names(slow.view())) << step;
        setenv("PATH", "/nonexistent", 1);
        const int rc = list_page_files(root.c_str(), &alone);
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(rc == 0, without_git) << step;
        if (rc == 0) {
            EXPECT_EQ(names(alone.view()), names(slow.view())) << step;
        }
    };
    expect_git_list("generated", true);

    mkdir((root + "/pages/Sub").c_str(), 0755);
    write_file(root + "/pages/Sub/Deep page.wiki", "below");
    write_file(root + "/pages/\xc3\x84pfel.wiki", "non-ASCII");
    write_file(root + "/pages/notes.txt", "not a page");
    expect_git_list("untracked pages", false);
    git(root, "add pages/Sub pages/\xc3\x84pfel.wiki");
    expect_git_list("tracked, an untracked file that is no page", true);

    git(root, "update-index --index-version 4");
    expect_git_list("index version 4", true);
    std::remove((root + "/pages/Hot_Page.wiki").c_str());
    expect_git_list("a tracked file gone", true);
    git(root, "update-index --index-version 2");
    write_file(root + "/.gitignore", "pages/Ignored.wiki\n");
    write_file(root + "/pages/Ignored.wiki", "ignored");
    expect_git_list("an ignored page file", false);
}

} // namespace
