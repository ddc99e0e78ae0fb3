/*
 * Checks the CGI request layer by building requests in memory and comparing what is read from
 * them, or written for them, with exact strings. Variables travel as a list: vars_of makes it,
 * make_request turns it into a cgi_request, and nothing is set in the process environment. Request
 * bodies come through a descriptor from body_fd or a pipe, and answers go to the memory stream of
 * a captured_answer. Both belong to the test side, which closes them, so they have to stay open
 * for as long as the request reads or writes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hb_cgi.h"
#include "process_runner.h"

namespace {

struct decode_case {
    const char *src;
    // The size told to url_decode, not the size of the test's buffer. That buffer is 64 bytes, so
    // no row may give more.
    size_t dst_size;
    std::string expected;
};

// Only a percent sign with two hex digits after it is an escape; anything else stays as written.
// In "%%41" the first sign is followed by "%4", so it is copied, and the "%41" after it becomes
// "A". The terminator counts towards the size: "abcdef" with size 4 keeps three letters, and size
// 1 leaves an empty string.
TEST(UrlDecode, FormRules) {
    const decode_case cases[] = {
        {"Main+Page%21", 64, "Main Page!"},
        {"%41%62", 64, "Ab"},
        {"%c3%A9", 64, "\xc3\xa9"},
        {"%zz", 64, "%zz"},
        {"ab%4", 64, "ab%4"},
        {"ab%", 64, "ab%"},
        {"%4g", 64, "%4g"},
        {"%%41", 64, "%A"},
        {"x%00y", 64, "x"},
        {"abcdef", 4, "abc"},
        {"abcdef", 1, ""},
        {"a%41", 2, "a"},
        {"", 64, ""},
    };
    for (const decode_case &c : cases) {
        char dst[64];
        // Filled with a letter so that the decoder's own terminator is what ends the string. In a
        // zeroed buffer a forgotten terminator would go unnoticed.
        std::memset(dst, 'Z', sizeof dst);
        url_decode(c.src, dst, c.dst_size);
        // The string ends at the first zero byte, which is why "x%00y" is expected as "x".
        EXPECT_EQ(std::string(dst), c.expected) << c.src << " size " << c.dst_size;
    }
}

// A null source or a size of zero must leave the destination untouched, not even emptied. The last
// call has a null destination and so nothing to compare: returning from it is the check.
TEST(UrlDecode, NullArguments) {
    char dst[8] = "keep";
    url_decode(nullptr, dst, sizeof dst);
    EXPECT_STREQ(dst, "keep");
    url_decode("x", dst, 0);
    EXPECT_STREQ(dst, "keep");
    url_decode("x", nullptr, 8);
}

struct query_case {
    const char *query;  // null: QUERY_STRING unset
    const char *name;
    std::string expected;
};

/* A request of these variables, answering to out, its body on fd. */
cgi_request make_request(std::vector<std::string> vars, FILE *out = nullptr, int fd = -1) {
    // The defaults suit tests that only read variables. A test that has an answer written must
    // pass out, and one that reads a body must pass fd.
    return cgi_request_make(std::move(vars), fd, out);
}

/* The vars that are set: "NAME=value" for each pair whose value is not
 * null. */
std::vector<std::string> vars_of(std::initializer_list<std::pair<const char *, const char *>> pairs) {
    // Leaving out null values keeps "unset" apart from "empty": a null QUERY_STRING gives no entry
    // at all, while an empty one gives "QUERY_STRING=".
    std::vector<std::string> vars;
    for (const auto &[name, value] : pairs)
        if (value) vars.push_back(std::string(name) + "=" + value);
    return vars;
}

/* What a request writes, read back. */
class captured_answer {
public:
    captured_answer() : file_(open_memstream(&data_, &size_)) {}
    ~captured_answer() {
        // The stream is closed first because it writes to the buffer until then. The buffer comes
        // from malloc and stays the caller's to free after the close.
        if (file_) std::fclose(file_);
        std::free(data_);
    }
    // The open stream holds the addresses of data_ and size_, so the object must stay where it was
    // made.
    captured_answer(const captured_answer &) = delete;
    captured_answer &operator=(const captured_answer &) = delete;
    FILE *get() { return file_; }
    std::string text() {
        // data_ and size_ are up to date only after a flush or a close. Copying by size_ keeps
        // zero bytes in the answer, and the stream stays open for more.
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    // Declared last so that data_ and size_ have their initial values before open_memstream is
    // given their addresses. Initialised after it, they could overwrite what it stored.
    FILE *file_;
};

/* A descriptor reading bytes, from a file of its own. */
int body_fd(const std::string &bytes) {
    FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    // The duplicate keeps the temporary file alive after the stream is closed; the file disappears
    // with its last descriptor. Both share one offset, which stands at the end after the write, so
    // it has to be moved back to 0 or a reader would find no input.
    const int fd = ::dup(fileno(f));
    std::fclose(f);
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Keys are compared as they stand in the query, case and escapes included, so "a%20b" is found
// only under that spelling; just the value is decoded. A key without "=" counts as "1", and a
// value runs from the first "=", so "q=a=b" gives "a=b". The first occurrence wins even when it is
// empty.
TEST(CgiQuery, Lookup) {
    const query_case cases[] = {
        {"title=Main+Page%21&x=1", "title", "Main Page!"},
        {"title=Main+Page%21&x=1", "x", "1"},
        {"raw&format=json", "raw", "1"},
        {"raw&format=json", "ra", ""},
        {"raw&format=json", "format", "json"},
        {"a=1&a=2", "a", "1"},
        {"q=a=b", "q", "a=b"},
        {"q=", "q", ""},
        {"q=&q=2", "q", ""},
        {"x=1&", "y", ""},
        {"&&y=2", "y", "2"},
        {"Title=x", "title", ""},
        {"a%20b=1", "a b", ""},
        {"a%20b=1", "a%20b", "1"},
        {"", "a", ""},
        {nullptr, "a", ""},
        {"a=1", "", ""},
        {"=1", "", ""},
    };
    for (const query_case &c : cases) {
        const cgi_request r = make_request(vars_of({{"QUERY_STRING", c.query}}));
        EXPECT_EQ(cgi_query(r, c.name), c.expected) << (c.query ? c.query : "(unset)") << " / " << c.name;
    }
}

/* The one reader of form-encoded text: the last occurrence when asked
 * (form bodies), and whether the key occurs at all. */
TEST(FormValue, LastOccurrenceAndPresence) {
    bool found = true;
    EXPECT_EQ(form_value("a=1&b=2&a=3", "a", true), "3");
    EXPECT_EQ(form_value("a=1&b=2&a=3", "a"), "1");
    EXPECT_EQ(form_value("base=&x=1", "base", false, 1023, &found), "");
    EXPECT_TRUE(found);
    // The value is empty here as in the lookup before it, so the flag alone tells an absent key
    // from an empty one. It is still true from that lookup, and must be cleared.
    EXPECT_EQ(form_value("x=1", "base", false, 1023, &found), "");
    EXPECT_FALSE(found);
    // The value is cut out at "&" before it is decoded, so an escaped ampersand comes back as part
    // of the value and does not end it.
    EXPECT_EQ(form_value("content=a%26b+c", "content", true, static_cast<size_t>(-1)), "a&b c");
}

TEST(CgiQuery, RawValueIsCutTo1023BytesBeforeDecoding) {
    std::string long_value(2000, 'a');
    EXPECT_EQ(cgi_query(make_request({"QUERY_STRING=v=" + long_value + "&w=2"}), "v"), std::string(1023, 'a'));

    // An escape that straddles the cut is left with one digit and so stays
    // literal.
    std::string straddling = std::string(1021, 'b') + "%41";
    // The raw value is 1021 + 3 = 1024 bytes, one more than fits, so the final "1" is lost.
    // Decoding before the cut would have given 1022 bytes ending in "A".
    EXPECT_EQ(cgi_query(make_request({"QUERY_STRING=v=" + straddling}), "v"), std::string(1021, 'b') + "%4");
}

/* Two requests in one process see only their own variables, and each has
 * its own nonce: nothing of one is kept for the next. */
TEST(CgiRequest, EachRequestIsItsOwn) {
    // Both requests are made before either is read, so storage shared between them would show the
    // second one's values in the first.
    const cgi_request a = make_request({"QUERY_STRING=q=first", "REMOTE_USER=ann"});
    const cgi_request b = make_request({"QUERY_STRING=q=second"});
    EXPECT_EQ(cgi_query(a, "q"), "first");
    EXPECT_EQ(cgi_query(b, "q"), "second");
    EXPECT_EQ(cgi_remote_user(a), "ann");
    EXPECT_EQ(cgi_remote_user(b), "");
    EXPECT_EQ(std::string(a.nonce).size(), 22u);
    EXPECT_EQ(std::string(a.nonce).find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);
    EXPECT_STRNE(a.nonce, b.nonce);
}

/* A browser names the site a request comes from by Sec-Fetch-Site, or
 * else by Origin, which must match the request's own scheme, host and
 * port; a request naming neither (a script) is not cross-site. */
TEST(CgiCrossSite, SecFetchSiteThenOrigin) {
    // Sec-Fetch-Site decides alone when it is there: "same-origin" passes even beside a foreign
    // Origin, and "same-site" already counts as cross-site. With only an Origin, whatever cannot
    // be matched is cross-site: "null", a missing scheme, a port that is no number, or a request
    // without a Host.
    const struct {
        const char *site, *origin, *host, *https, *scheme, *port;
        int cross;
    } cases[] = {
        {nullptr, nullptr, "wiki.example", nullptr, nullptr, "80", 0},
        {"same-origin", nullptr, "wiki.example", nullptr, nullptr, "80", 0},
        {"none", nullptr, "wiki.example", nullptr, nullptr, "80", 0},
        {"cross-site", nullptr, "wiki.example", nullptr, nullptr, "80", 1},
        {"same-site", nullptr, "wiki.example", nullptr, nullptr, "80", 1},
        {"cross-site", "http://wiki.example", "wiki.example", nullptr, nullptr, "80", 1},
        {"same-origin", "http://evil.example", "wiki.example", nullptr, nullptr, "80", 0},
        {nullptr, "http://wiki.example", "wiki.example", nullptr, nullptr, "80", 0},
        {nullptr, "http://WIKI.example:80", "wiki.example", nullptr, nullptr, "80", 0},
        {nullptr, "http://evil.example", "wiki.example", nullptr, nullptr, "80", 1},
        {nullptr, "http://wiki.example.evil", "wiki.example", nullptr, nullptr, "80", 1},
        {nullptr, "https://wiki.example", "wiki.example", nullptr, nullptr, "80", 1},
        {nullptr, "https://wiki.example", "wiki.example", "on", nullptr, "443", 0},
        {nullptr, "https://wiki.example", "wiki.example", nullptr, "https", "443", 0},
        {nullptr, "http://wiki.example", "wiki.example", "on", nullptr, "443", 1},
        {nullptr, "http://127.0.0.1:8080", "127.0.0.1:8080", nullptr, nullptr, "8080", 0},
        {nullptr, "http://127.0.0.1:8081", "127.0.0.1:8080", nullptr, nullptr, "8080", 1},
        {nullptr, "http://127.0.0.1", "127.0.0.1:8080", nullptr, nullptr, "8080", 1},
        /* A Host without its port is on the server's port. */
        {nullptr, "http://wiki.example:8080", "wiki.example", nullptr, nullptr, "8080", 0},
        {nullptr, "http://wiki.example", "wiki.example", nullptr, nullptr, "8080", 1},
        {nullptr, "http://[::1]:8080", "[::1]:8080", nullptr, nullptr, "8080", 0},
        {nullptr, "http://[::1]:8080", "[::2]:8080", nullptr, nullptr, "8080", 1},
        {nullptr, "null", "wiki.example", nullptr, nullptr, "80", 1},
        {nullptr, "wiki.example", "wiki.example", nullptr, nullptr, "80", 1},
        {nullptr, "http://wiki.example:x", "wiki.example", nullptr, nullptr, "80", 1},
        {nullptr, "http://wiki.example", nullptr, nullptr, nullptr, "80", 1},
    };
    for (const auto &c : cases) {
        const cgi_request r = make_request(vars_of({{"HTTP_SEC_FETCH_SITE", c.site},
                                                    {"HTTP_ORIGIN", c.origin},
                                                    {"HTTP_HOST", c.host},
                                                    {"HTTPS", c.https},
                                                    {"REQUEST_SCHEME", c.scheme},
                                                    {"SERVER_PORT", c.port}}));
        EXPECT_EQ(cgi_is_cross_site(r), c.cross)
            << (c.site ? c.site : "-") << " " << (c.origin ? c.origin : "-") << " " << (c.host ? c.host : "-");
    }
}

// Unwanted bytes are dropped and the rest of the name is kept: "<", ">", CR and LF go, and "alice"
// and "X" join up.
TEST(CgiRemoteUser, ControlBytesAndAngleBracketsLeftOut) {
    EXPECT_EQ(cgi_remote_user(make_request({})), "");
    EXPECT_EQ(cgi_remote_user(make_request({"REMOTE_USER=al<ice>\r\nX"})), "aliceX");
}

TEST(CgiEnv, MethodAndFallbacks) {
    struct method_case {
        const char *method;
        std::string seen;
        int is_post;
    };
    // An unset and an empty method both read as GET. Others are passed on as sent, and the test
    // for POST is case-sensitive, so "post" is not a post.
    const method_case cases[] = {
        {nullptr, "GET", 0}, {"", "GET", 0}, {"post", "post", 0}, {"POST", "POST", 1}, {"PUT", "PUT", 0},
    };
    for (const method_case &c : cases) {
        const cgi_request r = make_request(vars_of({{"REQUEST_METHOD", c.method}}));
        EXPECT_EQ(std::string(cgi_method(r)), c.seen);
        EXPECT_EQ(cgi_is_post(r), c.is_post);
    }
    // PATH_INFOX begins with the name looked up, so this shows that a name must match up to its
    // "=".
    const cgi_request r = make_request({"PATH_INFO=", "PATH_INFOX=1"});
    EXPECT_STREQ(cgi_path_info(r), "");
    EXPECT_STREQ(cgi_content_type(r), "");
    // A variable that is set but empty gives the fallback, just as an unset one does.
    EXPECT_EQ(cgi_env(r, "PATH_INFO", nullptr), nullptr);
    // PATH is normally set in the environment of the test process, so a null here also shows that
    // the lookup stays within the request's own variables.
    EXPECT_EQ(cgi_env(r, "PATH", nullptr), nullptr);
}

/* cgi_read_post of a request of vars whose body stream holds input:
 * "null:<length>" or "<length>:<bytes>". */
std::string read_post(std::vector<std::string> vars, int fd) {
    // This helper closes fd when the body has been read, so a caller hands the descriptor over and
    // must not use it again.
    cgi_request r = make_request(std::move(vars), nullptr, fd);
    // Starts at a value no case expects, so a failed read has to set the length to 0 itself.
    size_t length = 99;
    hb_heap_text body = cgi_read_post(r, &length);
    ::close(fd);
    if (!body) return "null:" + std::to_string(length);
    std::string text = std::to_string(length) + ":" + std::string(body.get(), length);
    // The body carries a zero byte just past its length, which is not counted in it. Length
    // remains the measure, as a body may hold zero bytes of its own.
    if (body.get()[length] != '\0') text += "(unterminated)";
    return text;
}

TEST(CgiReadPost, ContentLengthAndStandardInput) {
    struct post_case {
        const char *content_length;
        std::string input;
        std::string expected;
    };
    // The length is read as a leading number: blanks, a plus sign and trailing text are tolerated,
    // so " +3xyz" means 3. Zero, negative or unreadable lengths give no body. A body shorter than
    // announced gives null and length 0, never the part that came; bytes beyond the length are not
    // returned.
    const post_case cases[] = {
        {nullptr, "ignored", "null:0"},
        {"0", "ignored", "null:0"},
        {"-5", "ignored", "null:0"},
        {"abc", "ignored", "null:0"},
        {"12", "hello", "null:0"}, /* cut short: not a whole body */
        {"5", "hello world", "5:hello"},
        {" +3xyz", "abcdef", "3:abc"},
        {"4", std::string("a\0b\0", 4), "4:" + std::string("a\0b\0", 4)},
    };
    for (const post_case &c : cases)
        EXPECT_EQ(read_post(vars_of({{"CONTENT_LENGTH", c.content_length}}), body_fd(c.input)), c.expected)
            << (c.content_length ? c.content_length : "(unset)");
}

TEST(CgiReadPost, LargeBodyArrivingInPiecesIsReadWhole) {
    std::string body(3 * 1024 * 1024 + 7, 'x');
    // Letters at regular distances make a lost, repeated or misplaced piece visible, which the
    // length alone might not. As 4099 leaves 17 when divided by 26, neighbouring marks differ:
    // "a", "r", "i" and so on.
    for (size_t i = 0; i < body.size(); i += 4099)
        body[i] = static_cast<char>('a' + i % 26);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // A pipe holds far less than this body, so writing it all before reading would block for good.
    // The thread writes while read_post reads.
    std::thread writer([&] {
        for (size_t at = 0; at < body.size(); at += 70000)
            if (::write(pipe_fds[1], body.data() + at, std::min<size_t>(70000, body.size() - at)) < 0) break;
        ::close(pipe_fds[1]);
    });
    const std::string length_text = std::to_string(body.size());
    EXPECT_EQ(read_post({"CONTENT_LENGTH=" + length_text}, pipe_fds[0]), length_text + ":" + body);
    // The thread uses body and pipe_fds by reference, so it must end before they go. Destroying a
    // thread not yet joined would also end the whole program.
    writer.join();
}

/* An error answer drops a body within the limit before it answers (a web
 * server still writing it would hear the answer late), never one beyond
 * the limit, and never waits for more than arrives. */
TEST(CgiErrors, DropAnUnreadBodyWithinTheLimit) {
    struct drop_case {
        const char *content_length;
        size_t limit;
        size_t body_size;
        // How many bytes the test can still read from the descriptor once the answer is written.
        size_t left_after;
    };
    // The announced length is compared with the limit, and a length equal to it is still dropped.
    // One byte over, as with 300000 against 299999, and nothing is read at all. No more than the
    // announced length is taken: of 9 bytes with a length of 5, 4 remain.
    const drop_case cases[] = {
        {"300000", 300000, 300000, 0},
        {"300000", 299999, 300000, 300000},
        {"300000", 0, 300000, 300000},
        {"9", 100, 5, 0}, /* cut short: ends at the end of input */
        {"5", 100, 9, 4},
    };
    for (const drop_case &c : cases) {
        captured_answer out;
        const int fd = body_fd(std::string(c.body_size, 'x'));
        cgi_request r = make_request({std::string("CONTENT_LENGTH=") + c.content_length}, out.get(), fd);
        // Must be set before the error is written, since the body is dropped during that call.
        r.body_limit = c.limit;
        cgi_write_error_html(r, 403, "Refused", "<p>No.</p>");
        char chunk[4096];
        size_t left = 0;
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            left += static_cast<size_t>(n);
        ::close(fd);
        EXPECT_EQ(left, c.left_after) << c.content_length << " " << c.limit;
        EXPECT_NE(out.text().find("Status: 403 Refused"), std::string::npos);
    }
}

TEST(CgiReadPost, BodyFileWinsOverStandardInput) {
    temp_dir dir;
    // The explicit count of 11 is needed because the text holds a zero byte, where a plain literal
    // would end.
    std::string file = dir.write_file("body", std::string("title=A&x\0y", 11));
    // The length comes from the file, 11 bytes, and CONTENT_LENGTH is ignored. An empty file is a
    // valid body of length 0, unlike a missing one, which gives null and does not fall back to the
    // descriptor.
    EXPECT_EQ(read_post({"CONTENT_LENGTH=5", "POST_BODY_FILE=" + file}, body_fd("hello")),
              "11:" + std::string("title=A&x\0y", 11));
    std::string empty = dir.write_file("empty", "");
    EXPECT_EQ(read_post({"CONTENT_LENGTH=5", "POST_BODY_FILE=" + empty}, body_fd("hello")), "0:");
    std::string missing = dir.path() + "/missing";
    EXPECT_EQ(read_post({"CONTENT_LENGTH=5", "POST_BODY_FILE=" + missing}, body_fd("hello")), "null:0");
}

TEST(CgiHeaders, WriteExactLines) {
    captured_answer out;
    cgi_request r = make_request({}, out.get());
    // Each call writes its lines at once and in order; repeated statuses and content types are not
    // merged. A null reason still leaves the space after the number. The HTML, JSON and text calls
    // add nosniff, while cgi_header_ct writes just its one line.
    cgi_header_status(r, 404, "Not Found");
    cgi_header_status(r, 200, nullptr);
    cgi_header_html(r);
    cgi_header_json(r);
    cgi_header_text(r);
    cgi_header_ct(r, "image/png");
    cgi_header_extra(r, "Cache-Control: no-store");
    cgi_headers_end(r);
    std::fputs("body\n", r.out);
    const std::string nonce = r.nonce;
    EXPECT_EQ(out.text(), "Status: 404 Not Found\r\n"
                          "Status: 200 \r\n"
                          "Content-Type: text/html; charset=utf-8\r\n"
                          "Content-Security-Policy: default-src 'none'; script-src 'nonce-" +
                              nonce +
                              "'; "
                              "style-src 'self' 'unsafe-inline'; img-src * data:; connect-src 'self'; object-src 'none'; "
                              "frame-ancestors 'none'; form-action 'self'; base-uri 'none'\r\n"
                              "Referrer-Policy: same-origin\r\n"
                              "X-Content-Type-Options: nosniff\r\n"
                              "Content-Type: application/json; charset=utf-8\r\n"
                              "X-Content-Type-Options: nosniff\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n"
                              "X-Content-Type-Options: nosniff\r\n"
                              "Content-Type: image/png\r\n"
                              "Cache-Control: no-store\r\n"
                              "\r\n"
                              "body\n");
}

TEST(CgiHeaders, ValuesNeverBreakTheHeaderLine) {
    captured_answer out;
    cgi_request r = make_request({}, out.get());
    cgi_header_status(r, 400, "Bad\r\nSet-Cookie: a=1");
    cgi_header_ct(r, "text/html\nX-Evil: 1");
    cgi_header_extra(r, "X-A: 1\r\n\r\n<script>");
    // A redirect writes its own status and the blank line that ends the headers, so it has to be
    // the last header call.
    cgi_header_redirect(r, "/wiki/Main\r\nSet-Cookie: session=stolen\r\n\r\n<h1>owned</h1>");
    const std::string text = out.text();
    EXPECT_EQ(text, "Status: 400 BadSet-Cookie: a=1\r\n"
                    "Content-Type: text/htmlX-Evil: 1\r\n"
                    "X-A: 1<script>\r\n"
                    "Status: 302 Found\r\n"
                    "Location: /wiki/MainSet-Cookie: session=stolen<h1>owned</h1>\r\n"
                    "\r\n");
    cgi_response parsed = parse_cgi_response(text);
    EXPECT_TRUE(parsed.has_header_end);
    // One header for each of the three calls before the redirect and two from it. A line break
    // that got through would raise the count or leave text in the body.
    EXPECT_EQ(parsed.headers.size(), 5u);
    EXPECT_EQ(parsed.body, "");
}

// Macros, because the expected answers are built by joining adjacent string literals.
#define s_nosniff "X-Content-Type-Options: nosniff\r\n"
/* The lines after an HTML content type, with the reply's nonce read as
 * "NONCE" (see without_nonce). */
#define s_html_policy                                                                                                  \
    "Content-Security-Policy: default-src 'none'; script-src 'nonce-NONCE'; style-src 'self' 'unsafe-inline'; "               \
    "img-src * data:; connect-src 'self'; object-src 'none'; frame-ancestors 'none'; form-action 'self'; "           \
    "base-uri 'none'\r\n"                                                                                             \
    "Referrer-Policy: same-origin\r\n" s_nosniff

/* A reply with its script nonce replaced by "NONCE". */
std::string without_nonce(std::string reply) {
    const std::string key = "'nonce-";
    const size_t at = reply.find(key);
    // Answers without a policy, such as plain text and JSON, come back unchanged, so every case
    // can go through the same comparison.
    if (at == std::string::npos) return reply;
    // The nonce ends at the next quote. In "'nonce-abc'" the key takes 7 characters and the quote
    // is at 10, so 10 - 0 - 7 = 3 characters are replaced.
    const size_t end = reply.find('\'', at + key.size());
    return reply.replace(at + key.size(), end - at - key.size(), "NONCE");
}

struct error_case {
    std::function<void(cgi_request &)> write;
    std::string expected;
};

TEST(CgiErrors, WriteWholeAnswers) {
    // The text writer puts "Error" in the status line and its message only in the body, while the
    // HTML writer uses its title as reason, page title and heading. A null message or title
    // becomes "Error", and a null body adds nothing. The HTML body is inserted as markup, without
    // escaping.
    const error_case cases[] = {
        {[](cgi_request &r) { cgi_write_error_text(r, 403, nullptr); },
         "Status: 403 Error\r\nContent-Type: text/plain; charset=utf-8\r\n" s_nosniff "\r\nError\n"},
        {[](cgi_request &r) { cgi_write_error_text(r, 405, "Method not allowed"); },
         "Status: 405 Error\r\nContent-Type: text/plain; charset=utf-8\r\n" s_nosniff "\r\n"
         "Method not allowed\n"},
        {[](cgi_request &r) { cgi_write_error_html(r, 500, "Database Error", "<p>Failed to open wiki database.</p>"); },
         "Status: 500 Database Error\r\nContent-Type: text/html; charset=utf-8\r\n" s_html_policy "\r\n"
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Database Error</title>"
         "</head><body><h1>Database Error</h1><p>Failed to open wiki database.</p>"
         "</body></html>\n"},
        {[](cgi_request &r) { cgi_write_error_html(r, 503, nullptr, nullptr); },
         "Status: 503 Error\r\nContent-Type: text/html; charset=utf-8\r\n" s_html_policy "\r\n"
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Error</title>"
         "</head><body><h1>Error</h1></body></html>\n"},
        {[](cgi_request &r) { cgi_write_method_error(r, "GET, HEAD", true); },
         "Status: 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: application/json; charset=utf-8\r\n" s_nosniff
         "\r\n{\"error\":\"Method not allowed\"}\n"},
    };
    for (const error_case &c : cases) {
        // A new stream for each case keeps the answers apart. It is declared before the request so
        // that it outlives it.
        captured_answer out;
        cgi_request r = make_request({}, out.get());
        c.write(r);
        EXPECT_EQ(without_nonce(out.text()), c.expected);
    }
}

}  // namespace
