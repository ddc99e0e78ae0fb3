/* Unit tests of the page store's internal services: buffer, JSON strings,
 * command-line quoting, authors, messages, titles, config reading, git's
 * quoted paths, and the git runner itself. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wikidb_buf.h"
#include "wikidb_build.h"
#include "wikidb_ext.h"
#include "wikidb_git.h"
#include "wikidb_listing.h"
#include "wikidb_stat.h"
#include "wikidb_util.h"
#include "wikidb_test_util.h"

using namespace wdbtest;

namespace {

// Copies the result by sb.len, not up to a NUL, so a zero byte written by the encoder would show
// up in the comparison. The buffer is freed before returning, so the tests below can compare plain
// strings.
std::string json(const std::string &text)
{
    strbuf sb;
    EXPECT_EQ(strbuf_append_json_str(&sb, text), 0);
    std::string s(sb.data, sb.len);
    strbuf_free(&sb);
    return s;
}

// The text "git" goes in first so that win_quote_arg meets a buffer that already holds something,
// as when a command line is built up. The first three bytes are then skipped, which leaves just
// what win_quote_arg appended.
std::string quote(const std::string &arg)
{
    strbuf sb;
    strbuf_append_str(&sb, "git");
    win_quote_arg(&sb, arg.c_str());
    std::string s(sb.data + 3, sb.len - 3);
    strbuf_free(&sb);
    return s;
}

std::string author(const char *a)
{
    char out[256];
    // The buffer is filled with 'X' so that a terminator found by strlen was put there by
    // format_author and is not a leftover zero. With 256 bytes, the longest legal result is 255
    // bytes and the NUL.
    memset(out, 'X', sizeof out);
    format_author(a, out);
    EXPECT_LE(strlen(out), 255u);
    return out;
}

const std::string kDefaultAuthor = "Wiki User <wiki@halbrin.local>";

} // namespace

/* ---- strbuf ----------------------------------------------------------------------- */

TEST(WikidbBuffer, StartsEmptyAndGrowsByDoubling)
{
    strbuf sb;
    // Appending zero bytes must still allocate, so that data is a valid empty string afterwards
    // and not a null pointer.
    ASSERT_EQ(strbuf_append(&sb, "", 0), 0);
    EXPECT_EQ(sb.cap, 256u);
    EXPECT_EQ(sb.len, 0u);
    EXPECT_STREQ(sb.data, "");
    std::string big(255, 'a');
    // The capacity counts the terminator: 255 bytes and a NUL fill the 256 exactly. The next
    // single byte needs 257, which forces the first doubling to 512.
    ASSERT_EQ(strbuf_append(&sb, big.data(), big.size()), 0);
    EXPECT_EQ(sb.cap, 256u);
    ASSERT_EQ(strbuf_append(&sb, "b", 1), 0);
    EXPECT_EQ(sb.cap, 512u);
    // The length becomes 256 + 5000 = 5256, so 5257 bytes are needed with the terminator. Doubling
    // from 512 passes 1024, 2048 and 4096, which are all too small, and stops at 8192.
    std::string huge(5000, 'c');
    ASSERT_EQ(strbuf_append(&sb, huge.data(), huge.size()), 0);
    EXPECT_EQ(sb.cap, 8192u);
    EXPECT_EQ(sb.len, 5256u);
    EXPECT_EQ(sb.data[sb.len], '\0');
    EXPECT_EQ(std::string(sb.data, sb.len), big + "b" + huge);
    // Truncating has to write a new terminator at the cut, or data would still read as the old
    // long string.
    strbuf_truncate(&sb, 3);
    EXPECT_STREQ(sb.data, "aaa");
    strbuf_free(&sb);
    // Freeing resets the fields as well as releasing the memory, so no stale pointer or capacity
    // is left in the struct.
    EXPECT_EQ(sb.data, nullptr);
    EXPECT_EQ(sb.cap, 0u);
}

TEST(WikidbBuffer, KeepsBinaryBytes)
{
    strbuf sb;
    // A NUL in the middle and a byte above 0x7f: the length argument alone decides how much is
    // stored, and memcmp is used because a string comparison would end at the second byte.
    const char bytes[] = {'a', '\0', 'b', '\xff'};
    ASSERT_EQ(strbuf_append(&sb, bytes, 4), 0);
    EXPECT_EQ(sb.len, 4u);
    EXPECT_EQ(memcmp(sb.data, bytes, 4), 0);
    strbuf_free(&sb);
}

TEST(WikidbBuffer, ReadsAFileWhateverItsHint)
{
    TempDir d;
    std::string text;
    // Each number is followed by a NUL, so the file is full of zero bytes and the numbers make a
    // lost or repeated block visible. The loop ends once the text has reached 100000 bytes.
    for (int i = 0; text.size() < 100000; i++) text += std::to_string(i) + '\0';
    write_file(d / "big", text);
    write_file(d / "empty", "");
    // The hint is only a guess at the size. A hint of 10 makes the reader grow the buffer many
    // times over, the exact size checks that it stops properly at the end of the file, and 0 with
    // an empty file checks that nothing is read.
    struct {
        const char *file;
        uint64_t hint;
        std::string want;
    } cases[] = {{"big", 10, text}, {"big", text.size(), text}, {"empty", 0, ""}};
    for (const auto &c : cases) {
        unique_fd fd = open_fd((d / c.file).c_str(), O_RDONLY);
        ASSERT_TRUE(fd);
        strbuf sb;
        EXPECT_EQ(strbuf_read_fd(&sb, fd.get(), c.hint), 0) << c.file << " " << c.hint;
        // Even the empty file has to leave an allocated, terminated buffer, since the checks below
        // read data[len].
        ASSERT_NE(sb.data, nullptr);
        EXPECT_EQ(sb.view(), c.want) << c.file << " " << c.hint;
        EXPECT_EQ(sb.data[sb.len], '\0');
    }
}

/* ---- JSON strings ------------------------------------------------------------------- */

TEST(WikidbJson, EncodesByTheTable)
{
    EXPECT_EQ(json(""), "\"\"");
    EXPECT_EQ(json("plain"), "\"plain\"");
    EXPECT_EQ(json("a\"b"), "\"a\\\"b\"");
    EXPECT_EQ(json("a\\b"), "\"a\\\\b\"");
    EXPECT_EQ(json("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\"");
    EXPECT_EQ(json("\x0b"), "\"\\u000b\"");
    EXPECT_EQ(json("\x01\x1f"), "\"\\u0001\\u001f\"");
    // The slash and 0x7f need no escape in JSON and stay as they are. Escaping ends at 0x1f.
    EXPECT_EQ(json("a/b\x7f"), "\"a/b\x7f\"");
    EXPECT_EQ(json("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"");
    // Bytes that are not valid UTF-8 are copied through unchanged, neither replaced nor refused,
    // so the output is only valid UTF-8 if the input was.
    EXPECT_EQ(json("\xff\x80"), "\"\xff\x80\"");
}

TEST(WikidbJson, NulTerminatedFormStopsAtNul)
{
    strbuf sb;
    ASSERT_EQ(strbuf_append_json_str(&sb, "x\"y"), 0);
    EXPECT_STREQ(sb.data, "\"x\\\"y\"");
    strbuf_free(&sb);
}

/* ---- Windows quoting ------------------------------------------------------------------ */

TEST(WikidbQuoting, Table)
{
    // Windows programs read backslashes literally unless they stand before a double quote, so only
    // those are doubled. In the "C:\dir name\" case the last backslash is doubled because the
    // closing quote follows it, while the one after "C:" is left alone. An empty argument needs a
    // bare pair of quotes, or it would vanish from the command line.
    struct {
        const char *arg, *quoted;
    } cases[] = {
        {"abc", " abc"},
        {"", " \"\""},
        {"a b", " \"a b\""},
        {"a\tb", " \"a\tb\""},
        {"a\nb", " \"a\nb\""},
        {"a\vb", " \"a\vb\""},
        {"a\"b", " \"a\\\"b\""},
        {"C:\\dir name\\", " \"C:\\dir name\\\\\""},
        {"a\\\\\"b", " \"a\\\\\\\\\\\"b\""}, /* 2 backslashes + quote: 5 + quote */
        {"a\\b", " a\\b"},                   /* no quoting needed: unchanged */
        {"a\\ b", " \"a\\ b\""},             /* backslashes before other bytes stay */
        {"\r", " \r"},                       /* CR and FF do not cause quoting */
        {"\f", " \f"},
        {"\"", " \"\\\"\""},
    };
    for (const auto &c : cases) {
        strbuf sb;
        win_quote_arg(&sb, c.arg);
        // The check on data covers a buffer to which nothing was appended and which has no memory
        // yet.
        std::string got(sb.data ? sb.data : "", sb.len);
        strbuf_free(&sb);
        // The blank at the front of each expected text is added here. win_quote_arg writes no
        // separator, so whoever builds a command line has to put one between arguments.
        EXPECT_EQ(" " + got, c.quoted) << "argument: " << c.arg;
    }
    // No blank appears even when the buffer already holds "git", which shows that the separator
    // does not depend on the buffer's contents.
    EXPECT_EQ(quote("x"), "x");
}

/* ---- authors --------------------------------------------------------------------------- */

TEST(WikidbAuthor, EmptyGivesTheDefault)
{
    // Blanks, control bytes, angle brackets and dots on their own leave no usable name. Git strips
    // such characters from the ends of a name and refuses a commit whose name is then empty, so
    // the default has to step in first.
    EXPECT_EQ(author(nullptr), kDefaultAuthor);
    EXPECT_EQ(author(""), kDefaultAuthor);
    EXPECT_EQ(author("<>"), kDefaultAuthor);
    EXPECT_EQ(author("   "), kDefaultAuthor);
    EXPECT_EQ(author("\n\t"), kDefaultAuthor);
    EXPECT_EQ(author("..."), kDefaultAuthor);
}

TEST(WikidbAuthor, BareNameGetsAnAddress)
{
    EXPECT_EQ(author("Editor"), "Editor <Editor@halbrin.local>");
    // The name is used a second time as the local part of the address, inner blank included. Only
    // blanks at the two ends are trimmed, as the next check shows.
    EXPECT_EQ(author("Site Admin"), "Site Admin <Site Admin@halbrin.local>");
    EXPECT_EQ(author("  Bob  "), "Bob <Bob@halbrin.local>");
}

TEST(WikidbAuthor, WellFormedIsKept)
{
    EXPECT_EQ(author("Bob <bob@example.org>"), "Bob <bob@example.org>");
    // The blank before the bracket is not required. A text counts as well formed if it has a name,
    // then a single non-empty address in brackets that ends the text.
    EXPECT_EQ(author("Bob<bob@example.org>"), "Bob<bob@example.org>");
    EXPECT_EQ(author("J. Random <j@x>"), "J. Random <j@x>");
}

TEST(WikidbAuthor, MalformedBecomesABareName)
{
    // When the form is wrong, the brackets and control bytes are removed and all that remains
    // becomes a bare name, which then gets an address made from itself. So "Bob <bob@x> extra"
    // ends up with the old address as part of the name.
    EXPECT_EQ(author("a>b<c"), "abc <abc@halbrin.local>");
    EXPECT_EQ(author("Bob <bob@x> extra"), "Bob bob@x extra <Bob bob@x extra@halbrin.local>");
    EXPECT_EQ(author("Bob <>"), "Bob <Bob@halbrin.local>");
    EXPECT_EQ(author("<bob@x>"), "bob@x <bob@x@halbrin.local>");
    // The address part looks fine here, but the newline makes the whole text malformed. A line
    // break kept in an author would split the header line of the commit.
    EXPECT_EQ(author("Eve\n<e@x>"), "Evee@x <Evee@x@halbrin.local>");
    // The literal is in two pieces because a hex escape takes as many hex digits as follow:
    // "\x7fe" in one piece would be read as a single, too large character.
    EXPECT_EQ(author("Ev\x7f"
                     "e"),
              "Eve <Eve@halbrin.local>");
    EXPECT_EQ(author("a <b <c>"), "a b c <a b c@halbrin.local>");
}

TEST(WikidbAuthor, LongBareNameIsCutNeverTheAddress)
{
    // The name appears twice in the result, next to 17 fixed bytes: " <", the 14 bytes from the @
    // to the end of the domain, and ">". With 255 bytes in all, (255 - 17) / 2 = 119 bytes of the
    // name can be kept.
    std::string name(300, 'n');
    std::string a = author(name.c_str());
    ASSERT_LE(a.size(), 255u);
    size_t lt = a.find(" <");
    ASSERT_NE(lt, std::string::npos);
    std::string kept = a.substr(0, lt);
    // Both copies must be cut at the same place, so that the address still matches the name.
    EXPECT_EQ(a, kept + " <" + kept + "@halbrin.local>");
    EXPECT_GT(kept.size(), 100u);
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
    /* The 125-byte name that used to lose its closing bracket. */
    std::string mid(125, 'm');
    // At 125 bytes the full form would take 2 * 125 + 17 = 267 bytes, so this name has to be
    // shortened too, although it looks short enough for the buffer.
    a = author(mid.c_str());
    EXPECT_EQ(a.back(), '>');
    EXPECT_NE(a.find("@halbrin.local>"), std::string::npos);
}

TEST(WikidbAuthor, LongWellFormedKeepsItsAddress)
{
    // Here the address was given by the caller and must survive whole. It takes 22 bytes with its
    // blank and brackets, so the name is cut to 255 - 22 = 233 bytes.
    std::string text = std::string(300, 'N') + " <someone@example.org>";
    std::string a = author(text.c_str());
    EXPECT_EQ(a.size(), 255u);
    EXPECT_EQ(a.substr(a.size() - 22), " <someone@example.org>");
    EXPECT_EQ(a.substr(0, 233), std::string(233, 'N'));
}

TEST(WikidbAuthor, CutsBetweenUtf8Sequences)
{
    std::string name;
    // Each character takes two bytes, so an odd cut would leave half a character. The limit of 119
    // bytes for a bare name is odd, and the cut has to step back to an even length.
    for (int i = 0; i < 200; i++) name += "\xc3\xa9";
    std::string a = author(name.c_str());
    size_t lt = a.find(" <");
    ASSERT_NE(lt, std::string::npos);
    EXPECT_EQ(lt % 2, 0u);
    std::string text = name + " <x@y>";
    a = author(text.c_str());
    EXPECT_LE(a.size(), 255u);
    // The 6 bytes are " <x@y>". They leave 255 - 6 = 249 bytes for the name, again an odd number,
    // so the name must end at an even length below it.
    EXPECT_EQ((a.size() - 6) % 2, 0u);
}

/* ---- messages -------------------------------------------------------------------------------- */

TEST(WikidbMessage, SummaryOrDefault)
{
    char buf[256];
    EXPECT_STREQ(commit_message(nullptr, "Update", "Main", buf), "Update Main");
    EXPECT_STREQ(commit_message("", "Update", "Main", buf), "Update Main");
    // A summary of nothing but white space counts as absent, since git refuses a commit whose
    // message is empty after clean-up.
    EXPECT_STREQ(commit_message(" \n\t", "Delete", "Main", buf), "Delete Main");
    EXPECT_STREQ(commit_message("fixed typo", "Update", "Main", buf), "fixed typo");
    // At 1000 bytes the summary cannot have been copied into the 256-byte buf. The caller's text
    // has to reach the result uncut, so buf only limits the default message.
    std::string long_summary(1000, 's');
    EXPECT_EQ(commit_message(long_summary.c_str(), "Update", "Main", buf), long_summary);
    std::string long_title(400, 't');
    const char *m = commit_message(nullptr, "Update", long_title.c_str(), buf);
    // The default message is built in buf and cut to 255 bytes and a NUL. The cut falls in the
    // title, so the verb at the front is kept.
    EXPECT_EQ(strlen(m), 255u);
    EXPECT_EQ(std::string(m).substr(0, 7), "Update ");
}

/* ---- titles ------------------------------------------------------------------------------------
 */

TEST(WikidbTitle, Acceptance)
{
    page_path p;
    EXPECT_NE(page_path_make("/w", nullptr, &p), 0);
    EXPECT_NE(page_path_make("/w", "", &p), 0);
    // A file name may hold 255 bytes. The last part of a title gets ".wiki" added, 5 bytes, so it
    // may be 250 long, while a part that becomes a folder may use all 255.
    const std::string part_max(255, 'f'), name_max(250, 'n');
    // Only a dot at the start of a part is refused, which is why "a..b" and "a.." pass and "..a"
    // does not. The .git rule is tried before the dot rule, so such a part gets its own message,
    // and it ignores letter case. Backslashes separate parts just as slashes do, so "a\..\x" is
    // caught as well.
    const struct {
        std::string title;
        const char *problem; /* null: acceptable */
    } cases[] = {
        {"Main", nullptr},
        {"A/B", nullptr},
        {"A*[?]", nullptr},
        {"a..b", nullptr},
        {"a..", nullptr},
        {"x.git", nullptr},
        {name_max, nullptr}, /* name_max + ".wiki": 255 bytes */
        {part_max + "/" + name_max, nullptr},
        {name_max + "x", "a part of the title is longer than a file name may be"},
        {part_max + "f/x", "a part of the title is longer than a file name may be"},
        {"..", "a part of the title starts with a dot"},
        {"../x", "a part of the title starts with a dot"},
        {"a/../../x", "a part of the title starts with a dot"},
        {"a\\..\\x", "a part of the title starts with a dot"},
        {"..a", "a part of the title starts with a dot"},
        {"a/.hidden", "a part of the title starts with a dot"},
        {".", "a part of the title starts with a dot"},
        {".git/config", "a part of the title is .git, which is the repository's own"},
        {"a/.GiT/b", "a part of the title is .git, which is the repository's own"},
        {"a\\.git", "a part of the title is .git, which is the repository's own"},
        {"a//b", "a part of the title between slashes is empty"},
        {"/a", "a part of the title between slashes is empty"},
        {"a/", "a part of the title between slashes is empty"},
    };
    for (const auto &c : cases) {
        // EXPECT_STREQ takes two null pointers as equal, so a null problem in the table matches a
        // null answer.
        const char *got = title_problem(c.title.c_str(), 2);
        EXPECT_STREQ(got, c.problem) << c.title;
        // page_path_make has to reach the same verdict as title_problem: -1 for each title that
        // has a problem, 0 for the others.
        EXPECT_EQ(page_path_make("/w", c.title.c_str(), &p), c.problem ? -1 : 0) << c.title;
    }
}

TEST(WikidbTitle, PathsUseSlashes)
{
    page_path p;
    ASSERT_EQ(page_path_make("/w", "A/B", &p), 0);
    EXPECT_STREQ(p.rel, "pages/A/B.wiki");
    EXPECT_STREQ(p.full, "/w/pages/A/B.wiki");
    // Backslashes are turned into slashes in both paths, so "A\B\C" and "A/B/C" name the same
    // page.
    ASSERT_EQ(page_path_make("/w", "A\\B\\C", &p), 0);
    EXPECT_STREQ(p.rel, "pages/A/B/C.wiki");
    EXPECT_STREQ(p.full, "/w/pages/A/B/C.wiki");
}

TEST(WikidbTitle, LengthLimits)
{
    page_path p;
    /* Parts of 200 bytes: "pages/" + title + ".wiki" = 599 bytes at most. */
    std::string part(200, 't');
    // The title has 200 + 1 + 200 + 1 + 186 = 588 bytes. With the 6 of "pages/" and the 5 of
    // ".wiki" that makes 599, the largest size allowed. No part is over 200 bytes, so the limit on
    // a single part does not come into play.
    std::string fits = part + "/" + part + "/" + std::string(186, 't');
    EXPECT_EQ(page_path_make("/w", fits.c_str(), &p), 0);
    EXPECT_EQ(strlen(p.rel), 599u);
    EXPECT_STREQ(title_problem((fits + "t").c_str(), 2), "the title is too long");
    std::string root(1199 - 600, 'r'); /* full path: root + "/" + 599 = 1199 */
    EXPECT_EQ(page_path_make(root.c_str(), fits.c_str(), &p), 0);
    // One more byte in the root makes the full path 1200 bytes long. The title itself is still
    // acceptable, so the refusal comes from the limit on the full path.
    root += "r";
    EXPECT_NE(page_path_make(root.c_str(), fits.c_str(), &p), 0);
}

/* ---- git's quoted paths ------------------------------------------------------------------------
 */

TEST(WikidbUnquote, CQuotedPaths)
{
    // The result may point into s or scratch, so it is copied to a string of its own before
    // scratch goes out of scope.
    auto unq = [](const std::string &s) {
        std::string scratch;
        return std::string(unquote_git_path(s, scratch));
    };
    EXPECT_EQ(unq("pages/Main.wiki"), "pages/Main.wiki");
    EXPECT_EQ(unq("\"pages/a\\\"b.wiki\""), "pages/a\"b.wiki");
    EXPECT_EQ(unq("\"pages/a\\tb\\\\c.wiki\""), "pages/a\tb\\c.wiki");
    // Git writes bytes outside ASCII as three octal digits: \303 is 3 * 64 + 3 = 195 = 0xc3 and
    // \251 is 2 * 64 + 5 * 8 + 1 = 169 = 0xa9, together one UTF-8 character.
    EXPECT_EQ(unq("\"pages/caf\\303\\251.wiki\""), "pages/caf\xc3\xa9.wiki");
    // A lone quote has no closing partner, so it is not a quoted path and comes back unchanged.
    EXPECT_EQ(unq("\""), "\"");
}

/* ---- reading .git/config
 * -------------------------------------------------------------------------- */

namespace {
// Returns what config_lookup returns: the number of times the key was found, 0 if it is not there,
// or -1 if the text cannot be judged. The value is copied out whatever the count, so config_lookup
// has to leave buf terminated even when it finds nothing.
int lookup(const std::string &text, const char *section, const char *key, std::string *value)
{
    char buf[256];
    int n = config_lookup(text, section, key, buf, sizeof buf);
    if (value) *value = buf;
    return n;
}
} // namespace

TEST(WikidbConfig, ReadsWhatGitWrites)
{
    // The remote section has a "name" key too. It must not be counted as user.name, or the first
    // lookup would return 2 and the value "other".
    const std::string text =
        "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tautocrlf = false\n"
        "[user]\n\tname = Wiki User\n\temail = wiki@halbrin.local\n"
        "[remote \"origin\"]\n\tname = other\n";
    std::string v;
    EXPECT_EQ(lookup(text, "user", "name", &v), 1);
    EXPECT_EQ(v, "Wiki User");
    EXPECT_EQ(lookup(text, "user", "email", &v), 1);
    EXPECT_EQ(v, "wiki@halbrin.local");
    EXPECT_EQ(lookup(text, "core", "autocrlf", &v), 1);
    EXPECT_EQ(v, "false");
    EXPECT_EQ(lookup(text, "core", "quotepath", &v), 0);
    EXPECT_EQ(lookup(text, "commit", "gpgsign", &v), 0);
}

TEST(WikidbConfig, FollowsGitSyntax)
{
    std::string v;
    // Section and key are matched without regard to case, but the value keeps its own. An unquoted
    // semicolon starts a comment, and the blank before it is dropped.
    EXPECT_EQ(lookup("[CORE]\n QuotePath=False ; comment\n", "core", "quotepath", &v), 1);
    EXPECT_EQ(v, "False");
    // A key may follow its section header on the same line, and quotes keep the two blanks inside
    // the value.
    EXPECT_EQ(lookup("[user] name = \"Wiki  User\" # c\n", "user", "name", &v), 1);
    EXPECT_EQ(v, "Wiki  User");
    // Without quotes, only the blanks at the end are trimmed; a run of blanks inside the value
    // stays as it is.
    EXPECT_EQ(lookup("[user]\nname = Wiki   User  \n", "user", "name", &v), 1);
    EXPECT_EQ(v, "Wiki   User");
    // A backslash at the end of a line joins the next line to the value, with nothing put in
    // between.
    EXPECT_EQ(lookup("[user]\nname = Wi\\\nki\n", "user", "name", &v), 1);
    EXPECT_EQ(v, "Wiki");
    // A key without an equals sign is git's short form for a boolean that is true.
    EXPECT_EQ(lookup("[commit]\ngpgsign\n", "commit", "gpgsign", &v), 1);
    EXPECT_EQ(v, "true");
    // The count tells the caller that the key is set twice, while the value is the last one, which
    // is the one git itself uses.
    EXPECT_EQ(lookup("[user]\nname = a\nname = b\n", "user", "name", &v), 2);
    EXPECT_EQ(v, "b");
    // The dotted header is git's older way to write a subsection, so this is user "x" and not the
    // plain user section.
    EXPECT_EQ(lookup("[user.x]\nname = a\n", "user", "name", &v), 0);
    EXPECT_EQ(lookup("# only\n; comments\n", "user", "name", &v), 0);
}

TEST(WikidbConfig, UnjudgeableFiles)
{
    // An include may bring in or override values from another file, so the name found in this text
    // proves nothing. The answer is -1 even though user.name is there to be read.
    EXPECT_EQ(
        lookup("[include]\npath = other\n[user]\nname = Wiki User\n", "user", "name", nullptr), -1);
    EXPECT_EQ(lookup("[includeIf \"gitdir:x\"]\npath = y\n", "user", "name", nullptr), -1);
    EXPECT_EQ(lookup("[user]\nname = \"open\n", "user", "name", nullptr), -1);
    EXPECT_EQ(lookup("garbage!\n", "user", "name", nullptr), -1);
}

/* ---- the git runner
 * ------------------------------------------------------------------------------ */

class WikidbRunner : public ::testing::Test {
protected:
    // root is the directory handed to the runner as the repository. bin holds a script that takes
    // git's place once a PathOverride puts that directory on the PATH; tests without an override
    // run the real git.
    TempDir root;
    TempDir bin;
    // The timeout outlives a single test, so it is put back here. That also happens when a test
    // has stopped early at a failed assertion.
    void TearDown() override { set_git_timeout_ms(30000); }
    int run(std::vector<const char *> args, std::string *out, const std::string *input = nullptr)
    {
        strbuf o;
        // A null input means no input at all, while an empty string still goes through
        // run_git_input. The two give the child a different standard input.
        int rc = input ? run_git_input(root.path().c_str(), args, *input, &o)
                       : run_git(root.path().c_str(), args, &o);
        // The output replaces what was in *out. That is why several tests start with "x": it shows
        // that a failed run hands back an empty string and not old text.
        if (out) *out = o.view();
        return rc;
    }
};

TEST_F(WikidbRunner, RunsRealGit)
{
    std::string out;
    // This success also has to leave the error text empty, so a caller does not see the message of
    // an earlier failure.
    EXPECT_EQ(run({"version"}, &out), 0);
    EXPECT_EQ(out.rfind("git version ", 0), 0u) << out;
    EXPECT_STREQ(last_error_text(), "");
}

TEST_F(WikidbRunner, FailureMessageHoldsCodeAndErrors)
{
    std::string out = "x";
    EXPECT_EQ(run({"no-such-command"}, &out), 1);
    EXPECT_EQ(std::string(last_error_text()).rfind("git command failed (exit code 1): git: ", 0),
              0u)
        << last_error_text();
    EXPECT_NE(std::string(last_error_text()).find("no-such-command"), std::string::npos);
    EXPECT_EQ(out, "");
}

TEST_F(WikidbRunner, SilentFailureEndsInColonBlank)
{
    std::string out = "x";
    // git config exits with 1 and prints nothing when the key is missing. The message then ends
    // right after the colon and blank, which lets a caller tell a silent failure from one that git
    // explained.
    EXPECT_EQ(run({"config", "--file", "/dev/null", "--get", "no.such.key"}, &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_STREQ(last_error_text(), "git command failed (exit code 1): ");
}

TEST_F(WikidbRunner, ArgumentsArriveUnchanged)
{
    // printf repeats its format for each argument, so each one gets its own brackets and an empty
    // argument shows as []. Arguments split at a blank or expanded by a shell would change the
    // picture.
    write_script(bin.path(), "printf '[%s]' \"$@\"");
    PathOverride p(bin.path());
    std::string out;
    EXPECT_EQ(run({"a b", "", "\"q\"", "x\\", "*", "$HOME", "-n"}, &out), 0);
    // The runner puts --no-pager and -C with the repository in front of the caller's arguments,
    // and so does not need to change its own working directory.
    EXPECT_EQ(out, "[--no-pager][-C][" + root.path() + "][a b][][\"q\"][x\\][*][$HOME][-n]");
}

TEST_F(WikidbRunner, ErrorsNeverJoinTheOutput)
{
    write_script(bin.path(), "echo out1; echo err1 >&2; echo out2; echo err2 >&2; exit 3");
    PathOverride p(bin.path());
    std::string out;
    EXPECT_EQ(run({"x"}, &out), 3);
    EXPECT_EQ(out, "out1\nout2\n");
    EXPECT_STREQ(last_error_text(), "git command failed (exit code 3): err1\nerr2\n");

    /* A warning on success is dropped: the output is the answer alone. */
    write_script(bin.path(), "echo 'warning: something' >&2; echo answer");
    EXPECT_EQ(run({"x"}, &out), 0);
    EXPECT_EQ(out, "answer\n");
}

TEST_F(WikidbRunner, FullErrorAndOutputPipesDoNotDeadlock)
{
    /* Each stream far beyond a pipe's buffer, standard error first, so a
     * runner that read only one of them at a time would wait for ever. */
    write_script(bin.path(), "head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                             "head -c 3000000 /dev/zero | tr '\\0' o; exit 2");
    PathOverride p(bin.path());
    // A runner that does deadlock is stopped after 20 seconds and fails the exit code check, so
    // the test run itself does not hang.
    set_git_timeout_ms(20000);
    std::string out;
    EXPECT_EQ(run({"x"}, &out), 2);
    EXPECT_EQ(out, std::string(3000000, 'o'));
    // Only the beginning is compared, so the test does not fix how much of the 3000000 error bytes
    // the message keeps.
    EXPECT_EQ(std::string(last_error_text()).rfind("git command failed (exit code 2): eee", 0), 0u);
}

TEST_F(WikidbRunner, StandardInputIsEmptyWithoutInput)
{
    // cat returns at once only if standard input is already at its end. A child that inherited the
    // test's own input could wait for a terminal or swallow text not meant for it.
    write_script(bin.path(), "cat; echo done");
    PathOverride p(bin.path());
    std::string out;
    EXPECT_EQ(run({"x"}, &out), 0);
    EXPECT_EQ(out, "done\n");
}

TEST_F(WikidbRunner, ChildEnvironment)
{
    // ${NAME-unset} prints "unset" only if the variable is absent; one that is set but empty would
    // print nothing. So the test tells removing GIT_DIR from merely clearing it.
    write_script(bin.path(),
                 "echo \"$LC_ALL|$LANGUAGE|$GIT_TERMINAL_PROMPT|$GIT_OPTIONAL_LOCKS|"
                 "$GIT_LITERAL_PATHSPECS|${GIT_DIR-unset}|${GIT_INDEX_FILE-unset}|$WIKIDB_KEEP\"");
    PathOverride p(bin.path());
    // Left in place, the locale variables could translate git's messages, and GIT_DIR and
    // GIT_INDEX_FILE would send git to another repository. WIKIDB_KEEP shows that the rest of the
    // environment is still passed on.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    setenv("GIT_DIR", "/elsewhere", 1);
    setenv("GIT_INDEX_FILE", "/elsewhere/index", 1);
    setenv("WIKIDB_KEEP", "kept", 1);
    std::string out;
    int rc = run({"x"}, &out);
    // The variables belong to the whole test process, so they are removed before the checks and do
    // not reach later tests.
    unsetenv("LC_ALL");
    unsetenv("LANGUAGE");
    unsetenv("GIT_DIR");
    unsetenv("GIT_INDEX_FILE");
    unsetenv("WIKIDB_KEEP");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "C|C|0|0|1|unset|unset|kept\n");
}

TEST_F(WikidbRunner, NoDescriptorLeaksIntoGit)
{
    /* The child holds the runner's pipes only as 0, 1 and 2: every other end
     * the runner made is closed on exec. */
    write_script(bin.path(), "exec ls -l /proc/self/fd");
    // The script uses exec so that ls takes the shell's place, and /proc/self/fd lists what the
    // started process itself was given.
    PathOverride p(bin.path());
    // Turns the listing into a map from descriptor to target. In a line ending in "1 ->
    // pipe:[77]", the number is the word between the last blank before the arrow and the arrow,
    // and the target is everything after it. Lines without an arrow, such as the total, are
    // skipped.
    auto targets = [](const std::string &listing) {
        std::map<int, std::string> fds;
        std::istringstream lines(listing);
        std::string line;
        while (std::getline(lines, line)) {
            size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            size_t sp = line.rfind(' ', arrow - 1);
            fds[atoi(line.c_str() + sp + 1)] = line.substr(arrow + 4);
        }
        return fds;
    };
    std::string out, input = "some input\n";
    for (int with_input = 0; with_input < 2; with_input++) {
        EXPECT_EQ(run({"x"}, &out, with_input ? &input : nullptr), 0);
        std::map<int, std::string> fds = targets(out);
        // Both ends of a pipe show the same target in /proc. A leaked other end would thus appear
        // as a descriptor above 2 whose target is in this set.
        std::set<std::string> ours = {fds[1], fds[2]};
        EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << out;
        EXPECT_EQ(fds[2].rfind("pipe:", 0), 0u) << out;
        EXPECT_NE(fds[2], fds[1]);
        if (with_input) {
            EXPECT_EQ(fds[0].rfind("pipe:", 0), 0u) << out;
            ours.insert(fds[0]);
        } else {
            EXPECT_EQ(fds[0], "/dev/null");
        }
        // Descriptors above 2 are allowed as long as they are not the runner's pipes; ls itself,
        // for one, opens the directory it lists. A leaked write end of the input pipe would keep
        // the child from ever seeing the end of its input.
        for (const auto &[fd, target] : fds)
            if (fd > 2) {
                EXPECT_EQ(ours.count(target), 0u) << fd << " -> " << target;
            }
    }
}

TEST_F(WikidbRunner, InputAndOutputDoNotDeadlock)
{
    write_script(bin.path(), "cat");
    PathOverride p(bin.path());
    std::string input;
    // 3 MiB is far more than a pipe holds. cat stops reading once its own output pipe is full, so
    // a runner that wrote all the input before reading would block for good. The numbered lines
    // make a lost or swapped piece visible.
    for (int i = 0; input.size() < 3 * 1024 * 1024; i++)
        input += "line " + std::to_string(i) + "\n";
    std::string out;
    EXPECT_EQ(run({"x"}, &out, &input), 0);
    EXPECT_EQ(out, input);
    std::string empty;
    // With empty input the runner has to close its end without writing anything, or cat would wait
    // until the deadline.
    EXPECT_EQ(run({"x"}, &out, &empty), 0);
    EXPECT_EQ(out, "");
}

TEST_F(WikidbRunner, ChildThatIgnoresInputRaisesNoSigpipe)
{
    write_script(bin.path(), "echo bye");
    PathOverride p(bin.path());
    // The child ends without reading, and 8 MiB cannot fit in the pipe, so the runner's write
    // meets a closed pipe. That must not count as a failure: the exit code and output are still
    // those of the child.
    std::string input(8 * 1024 * 1024, 'x'), out;
    EXPECT_EQ(run({"x"}, &out, &input), 0);
    EXPECT_EQ(out, "bye\n");
    sigset_t pending;
    // By default SIGPIPE would end the test process. A runner that merely blocked it while writing
    // would leave it pending, to strike as soon as it is unblocked, so the signal must not be
    // waiting here either.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(WikidbRunner, BatchCheckWithRealGit)
{
    // The identity is given with -c so that the commit works on a machine without a git
    // configuration. The final "echo ok" is reached only if each step before it succeeded.
    ASSERT_EQ(git(root.path(), "init -q && echo hi > " + shell_quote(root / "f") + " && git -C " +
                                   shell_quote(root.path()) + " add f && git -C " +
                                   shell_quote(root.path()) +
                                   " -c user.name=t -c user.email=t@t commit -qm m && echo ok"),
              "ok\n");
    // "hi" and its newline are 3 bytes. A missing object gets a line of its own and does not stop
    // the batch or change the exit code, so the answers stay in step with the requests.
    std::string input = "HEAD:f\nHEAD:missing\nHEAD:f\n", out;
    EXPECT_EQ(run({"cat-file", "--batch-check=%(objectsize)"}, &out, &input), 0);
    EXPECT_EQ(out, "3\nHEAD:missing missing\n3\n");
}

TEST_F(WikidbRunner, DeadlineKillsAndReaps)
{
    // The background sleep inherits the output pipe. Killing just the shell would leave that pipe
    // open for 30 seconds, and a runner that then read to the end would overrun the 5 seconds
    // allowed below.
    write_script(bin.path(), "echo started; sleep 30 & sleep 30");
    PathOverride p(bin.path());
    set_git_timeout_ms(300);
    Stopwatch clock;
    std::string out = "x";
    EXPECT_EQ(run({"x"}, &out), -1);
    EXPECT_LT(clock.seconds(), 5.0);
    // "started" had been printed by then, but output of a run that was cut off is not handed on.
    EXPECT_EQ(out, "");
    EXPECT_NE(std::string(last_error_text()).find("timed out"), std::string::npos)
        << last_error_text();
    /* No child is left behind, running or unreaped. */
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(WikidbRunner, DeadlineCoversTheReading)
{
    // Something arrives every 50 ms, so a time limit that started afresh with each read would not
    // run out. The deadline has to be counted from the start of the run.
    write_script(bin.path(), "while :; do echo tick >&2; sleep 0.05; done");
    PathOverride p(bin.path());
    set_git_timeout_ms(400);
    std::string out;
    EXPECT_EQ(run({"x"}, &out), -1);
    EXPECT_NE(std::string(last_error_text()).find("timed out"), std::string::npos);
    // What the child wrote to standard error before it was killed is kept in the message, next to
    // the note about the timeout.
    EXPECT_NE(std::string(last_error_text()).find("tick"), std::string::npos);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(WikidbRunner, MissingGitFailsCleanly)
{
    PathOverride p(bin.path(), true); /* an empty directory is the whole PATH */
    std::string out = "x";
    // A git that could not be started gives -1, as a timeout does, so it cannot be mistaken for an
    // exit code of git itself.
    EXPECT_EQ(run({"version"}, &out), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::string(last_error_text()).rfind("posix_spawn for git failed: ", 0), 0u)
        << last_error_text();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(WikidbRunner, ExitBySignalIsAFailure)
{
    write_script(bin.path(), "kill -9 $$");
    PathOverride p(bin.path());
    std::string out;
    // A death by signal is reported as shells do it, 128 plus the signal number: 128 + 9 = 137.
    EXPECT_EQ(run({"x"}, &out), 128 + 9);
    EXPECT_EQ(std::string(last_error_text()).rfind("git command failed (exit code 137)", 0), 0u);
}

/* ---- mkdir_p
 * ---------------------------------------------------------------------------------------- */

TEST(WikidbMkdir, MakesParents)
{
    TempDir d;
    mkdir_p((d / "a/b/c").c_str());
    EXPECT_TRUE(std::filesystem::is_directory(d / "a/b/c"));
    mkdir_p((d / "a/b/c").c_str()); /* again: nothing to do, nothing reported */
    // One name of 1100 bytes is longer than a file name may be, so the directory cannot be made.
    // mkdir_p just returns, and a caller learns of the failure only when it goes on to use the
    // path.
    std::string too_long = d.path() + "/" + std::string(1100, 'x');
    mkdir_p(too_long.c_str());
    EXPECT_FALSE(exists(too_long));
}

/* ---- the writers' lock
 * ------------------------------------------------------------------------------- */

TEST(WikidbLock, IndexLockFromTheFutureIsRemovedAfterTheDeadline)
{
    TempDir d;
    std::string root = d / "wiki";
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr);
    std::string lock = root + "/.git/index.lock";
    write_file(lock, "");
    // The lock is dated one hour ahead, so its age comes out negative and a test for "older than
    // some limit" would not see it as stale. Only the writer's own waiting time can end the wait.
    ASSERT_EQ(shift_mtime(lock, 3600), 0);
    // The timeout for git also bounds the wait for the lock, so 2000 ms keeps the test short. The
    // lower bound of 1.9 seconds below shows that the lock was respected until then and not
    // removed at once.
    set_git_timeout_ms(2000);
    Stopwatch clock;
    int rc = wikidb_save_page(h, "Main", "text", nullptr, nullptr);
    double secs = clock.seconds();
    // Put back before the checks, since this test has no fixture whose TearDown would do it.
    set_git_timeout_ms(30000);
    EXPECT_EQ(rc, 0) << wikidb_last_error();
    EXPECT_GE(secs, 1.9);
    EXPECT_LT(secs, 20.0);
    EXPECT_FALSE(exists(lock));
    EXPECT_EQ(commit_count(root), 1);
    wikidb_close(h);
}

TEST(WikidbLock, WithoutARepositoryDirectoryWritersGoOnUnlocked)
{
    TempDir d;
    std::string repo = d / "repo", root = d / "wiki";
    // Opening and closing a handle is enough to create the repository that the .git file below
    // will point to.
    wikidb_close(wikidb_open(repo.c_str()));
    mkdir(root.c_str(), 0777);
    /* .git as a file that names the repository elsewhere */
    write_file(root + "/.git", "gitdir: " + repo + "/.git\n");
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr) << wikidb_last_error();
    EXPECT_EQ(wikidb_save_page(h, "Main", "text", nullptr, nullptr), 0) << wikidb_last_error();
    // The commit has to land in the repository that the .git file names. The wiki's own .git is a
    // file, so no lock file can be created inside it, and saving must work all the same.
    EXPECT_EQ(commit_count(repo), 1);
    wikidb_close(h);
}

/* Many files at once, more than one batch of requests: each state is what
 * lstat says, links and folders are not regular files, and a missing file
 * does not exist. */
TEST(WikidbStatFiles, AnswersAsLstatForEveryFile)
{
    TempDir dir;
    // Joining with an empty name gives the directory with a slash at its end, which the plain
    // string additions below rely on.
    const std::string base = dir / "";
    std::vector<std::string> names;
    for (int i = 0; i < 600; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%d", i);
        names.push_back(name);
        // File i holds i bytes, so the sizes from 0 to 599 all differ and an answer stored at the
        // wrong index is noticed.
        write_file(base + names.back(), std::string(static_cast<size_t>(i), 'x'));
    }
    // The link points to a regular file on purpose: a call that followed it would report a regular
    // file of 1 byte, while lstat reports a link whose size is the 2 bytes of its target "f1".
    ASSERT_EQ(symlink("f1", (base + "link").c_str()), 0);
    ASSERT_EQ(mkdir((base + "sub").c_str(), 0755), 0);
    for (const char *other : {"link", "sub", "missing"}) names.push_back(other);
    const unique_fd folder = open_fd(base.c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<int> dirs(names.size(), folder.get());
    std::vector<const char *> paths;
    // The pointers refer to the strings inside names, so names must not change from here until
    // stat_files has returned.
    for (const std::string &n : names) paths.push_back(n.c_str());
    std::vector<file_state> got(names.size());
    stat_files(dirs, paths, got);
    for (size_t i = 0; i < names.size(); i++) {
        struct stat st;
        const bool exists = lstat((base + names[i]).c_str(), &st) == 0;
        EXPECT_EQ(got[i].exists, exists) << names[i];
        // For a file that does not exist, only the exists flag is checked; the other fields have
        // no meaning to compare.
        if (!exists) continue;
        EXPECT_EQ(got[i].regular, S_ISREG(st.st_mode)) << names[i];
        EXPECT_EQ(got[i].size, st.st_size) << names[i];
        EXPECT_EQ(got[i].ino, static_cast<int64_t>(st.st_ino)) << names[i];
        // Times are held as one count of nanoseconds, seconds * 1000000000 + the rest. The LL
        // makes the multiplication 64 bits wide.
        EXPECT_EQ(got[i].mtime_ns, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec)
            << names[i];
        EXPECT_EQ(got[i].ctime_ns, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec)
            << names[i];
    }
}

/* A page exists exactly when wikidb_get_page would read it: a regular file
 * reached without following a link. */
TEST(WikidbPageExists, AsTheReaderSeesIt)
{
    TempDir dir;
    const std::string root = dir / "wiki";
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr) << wikidb_last_error();
    write_file(root + "/pages/Plain.wiki", "p");
    write_file(dir / "secret.wiki", "s");
    // The target is a readable regular file outside the wiki, so following the link would make the
    // page appear to exist and show foreign text.
    ASSERT_EQ(symlink((dir / "secret.wiki").c_str(), (root + "/pages/Linked.wiki").c_str()), 0);
    // Here the link is a folder in the middle of the path: "Beyond/secret" leads to the same
    // regular file as above. Checking only the last part for a link would let it pass.
    ASSERT_EQ(symlink(dir.path().c_str(), (root + "/pages/Beyond").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/pages/Folder.wiki").c_str(), 0755), 0);
    // Opening a FIFO for reading normally waits for a writer. None comes here, so wikidb_get_page
    // has to turn it away without blocking.
    ASSERT_EQ(mkfifo((root + "/pages/Fifo.wiki").c_str(), 0644), 0);
    // 0 means that the title is fine but there is no such page; -1 means that the title itself is
    // not acceptable, here because a part starts with a dot.
    const struct {
        const char *title;
        int exists;
    } cases[] = {{"Plain", 1},  {"Missing", 0}, {"Linked", 0},   {"Beyond/secret", 0},
                 {"Folder", 0}, {"Fifo", 0},    {"../Plain", -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(wikidb_page_exists(h, c.title), c.exists) << c.title;
        EXPECT_EQ(wikidb_get_page(h, c.title) != nullptr, c.exists == 1) << c.title;
    }
    wikidb_close(h);
}

/* ---- the background build of the index ----------------------------------- */

namespace {

/* Two requests that find the index missing at the same moment start one
 * builder: it is handed the build lock, which the second start finds
 * taken; once it has ended, the next start runs another. */
TEST(WikidbIndexBuild, OneBuilderAtATime)
{
    TempDir dir;
    const std::string root = dir / "wiki", log = dir / "started";
    const std::string builder = dir / "builder.sh";
    {
        // The inner block closes the stream before the script is run. That writes out its text,
        // and Linux refuses to execute a file that is still open for writing.
        std::ofstream script(builder);
        /* Holds its standard input, the lock, while it sleeps. */
        script << "#!/bin/sh\necho \"$1 $2\" >>" << shell_quote(log) << "\nsleep 1\n";
    }
    ASSERT_EQ(chmod(builder.c_str(), 0755), 0);
    // Two handles on the same wiki stand for the two requests. The lock has to work between them,
    // not just within one handle.
    wikidb_handle *first = wikidb_open(root.c_str()), *second = wikidb_open(root.c_str());
    ASSERT_TRUE(first && second);
    ASSERT_EQ(wikidb_set_index_builder(first, builder.c_str()), 0);
    ASSERT_EQ(wikidb_set_index_builder(second, builder.c_str()), 0);
    EXPECT_TRUE(start_index_build(first));
    // True here means that a build is under way, not that this call started it. The log below,
    // with its single line, shows that the second call started nothing.
    EXPECT_TRUE(start_index_build(second));
    EXPECT_TRUE(index_build_running(root.c_str()));
    // Polls every 10 ms, for 3 seconds at most, while the script sleeps for one. The limit ends
    // the loop if the lock is not released, and the check after it then fails.
    for (int i = 0; i < 300 && index_build_running(root.c_str()); i++) usleep(10000);
    EXPECT_FALSE(index_build_running(root.c_str()));
    EXPECT_EQ(sh("cat " + shell_quote(log)), "--background " + root + "\n");
    EXPECT_TRUE(start_index_build(second));
    for (int i = 0; i < 300 && index_build_running(root.c_str()); i++) usleep(10000);
    EXPECT_EQ(sh("wc -l <" + shell_quote(log)), "2\n");
    /* Without a builder nothing is started, and the caller catches up itself. */
    ASSERT_EQ(wikidb_set_index_builder(first, nullptr), 0);
    EXPECT_FALSE(start_index_build(first));
    wikidb_close(first);
    wikidb_close(second);
}

} // namespace

/* ---- hand edits told from git's index file ----------------------------------- */

namespace {

/* Every kind of edit made by hand in the tree makes it differ from what
 * git's index records; only an untouched tree, long after its last
 * commit, passes without git. */
TEST(WikidbTreeAsIndexed, EveryHandEditIsSeen)
{
    // Most edits are dated 1600000000, which differs from the recorded time and is still long
    // past, so they must be noticed as changes and not just for being recent. In the case with the
    // time put back, "p tixt" is as long as "p text" and the modification time is restored, so the
    // status change time, which touch cannot set back, is what gives it away.
    const struct {
        const char *what;
        std::string command; /* run in the wiki's root; "" for none */
    } cases[] = {
        {"nothing", ""},
        {"a page's text", "printf 'edited\\n' >pages/P.wiki && touch -d @1600000000 pages/P.wiki"},
        {"the same size, its time put back", "cp -p pages/P.wiki t && printf 'p tixt\\n' >pages/P.wiki && "
                                             "touch -r t pages/P.wiki && rm t"},
        {"a new page", "echo new >pages/N.wiki && touch -d @1600000000 pages/N.wiki"},
        {"a new file in pages/ that is no page", "echo x >pages/notes.txt && touch -d @1600000000 pages/notes.txt"},
        {"a page deleted", "rm pages/P.wiki"},
        {"a new upload", "echo x >files/new.txt && touch -d @1600000000 files/new.txt"},
        {"a subpage's text", "echo sub >pages/P/Sub.wiki && touch -d @1600000000 pages/P/Sub.wiki"},
        {"an edit just now", "echo now >pages/P.wiki"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string root = dir / "wiki";
        wikidb_handle *h = wikidb_open(root.c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(wikidb_save_page(h, "P", "p text\n", "Ann", nullptr), 0);
        // The subpage creates the folder pages/P beside pages/P.wiki, so the check has to go down
        // into folders too.
        ASSERT_EQ(wikidb_save_page(h, "P/Sub", "sub text\n", "Ann", nullptr), 0);
        ASSERT_EQ(wikidb_save_file(h, "a.txt", "a", 1, "Ann", nullptr, nullptr, nullptr), 0);
        wikidb_close(h);
        /* Long after the last commit: nothing the index records is racy. */
        sh("cd " + shell_quote(root) +
           " && find pages files -type f -exec touch -d @1500000000 {} + && git update-index -q --refresh");
        const bool untouched = c.command.empty();
        // The edit is made after wikidb_close and without git, so the index still describes the
        // old tree.
        if (!untouched) sh("cd " + shell_quote(root) + " && " + c.command);
        EXPECT_EQ(tree_as_indexed(root.c_str()), untouched) << c.what;
    }
}

} // namespace
