#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "hb_cgi.h"
#include "process_runner.h"

namespace {

struct decode_case {
    const char *src;
    size_t dst_size;
    std::string expected;
};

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
        std::memset(dst, 'Z', sizeof dst);
        url_decode(c.src, dst, c.dst_size);
        EXPECT_EQ(std::string(dst), c.expected) << c.src << " size " << c.dst_size;
    }
}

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
        scoped_env query("QUERY_STRING", c.query);
        EXPECT_EQ(std::string(cgi_query(c.name)), c.expected) << (c.query ? c.query : "(unset)") << " / " << c.name;
    }
    EXPECT_STREQ(cgi_query(nullptr), "");
}

TEST(CgiQuery, RawValueIsCutTo1023BytesBeforeDecoding) {
    std::string long_value(2000, 'a');
    scoped_env query("QUERY_STRING", ("v=" + long_value + "&w=2").c_str());
    EXPECT_EQ(std::string(cgi_query("v")), std::string(1023, 'a'));

    // An escape that straddles the cut is left with one digit and so stays
    // literal.
    std::string straddling = std::string(1021, 'b') + "%41";
    scoped_env query2("QUERY_STRING", ("v=" + straddling).c_str());
    EXPECT_EQ(std::string(cgi_query("v")), std::string(1021, 'b') + "%4");
}

TEST(CgiQuery, EightSlotsRotate) {
    scoped_env query("QUERY_STRING", "a=first&b=second");
    const char *first = cgi_query("a");
    for (int i = 0; i < 7; ++i) {
        cgi_query("");  // an empty name does not use a slot
        cgi_query("b");
    }
    EXPECT_STREQ(first, "first");
    cgi_query("b");
    EXPECT_STREQ(first, "second");
}

/* A browser names the site a request comes from by Sec-Fetch-Site, or
 * else by Origin, which must match the request's own scheme, host and
 * port; a request naming neither (a script) is not cross-site. */
TEST(CgiCrossSite, SecFetchSiteThenOrigin) {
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
        scoped_env site("HTTP_SEC_FETCH_SITE", c.site);
        scoped_env origin("HTTP_ORIGIN", c.origin);
        scoped_env host("HTTP_HOST", c.host);
        scoped_env name("SERVER_NAME", nullptr);
        scoped_env https("HTTPS", c.https);
        scoped_env scheme("REQUEST_SCHEME", c.scheme);
        scoped_env port("SERVER_PORT", c.port);
        EXPECT_EQ(cgi_is_cross_site(), c.cross)
            << (c.site ? c.site : "-") << " " << (c.origin ? c.origin : "-") << " " << (c.host ? c.host : "-");
    }
}

TEST(CgiRemoteUser, ControlBytesAndAngleBracketsLeftOut) {
    {
        scoped_env user("REMOTE_USER", nullptr);
        EXPECT_STREQ(cgi_remote_user(), "");
    }
    scoped_env user("REMOTE_USER", "al<ice>\r\nX");
    EXPECT_STREQ(cgi_remote_user(), "aliceX");
}

TEST(CgiEnv, MethodAndFallbacks) {
    struct method_case {
        const char *method;
        std::string seen;
        int is_post;
    };
    const method_case cases[] = {
        {nullptr, "GET", 0}, {"", "GET", 0}, {"post", "post", 0}, {"POST", "POST", 1}, {"PUT", "PUT", 0},
    };
    for (const method_case &c : cases) {
        scoped_env method("REQUEST_METHOD", c.method);
        EXPECT_EQ(std::string(cgi_method()), c.seen);
        EXPECT_EQ(cgi_is_post(), c.is_post);
    }
    scoped_env path("PATH_INFO", "");
    scoped_env type("CONTENT_TYPE", nullptr);
    EXPECT_STREQ(cgi_path_info(), "");
    EXPECT_STREQ(cgi_content_type(), "");
    EXPECT_EQ(cgi_env("PATH_INFO", nullptr), nullptr);
}

/* Runs cgi_read_post in a child with the given stdin and reports
 * "null" or "<length>:<bytes>". */
std::string read_post_in_child(std::string_view stdin_data) {
    process_result r = run_in_child(
        [] {
            size_t length = 99;
            hb_heap_text body = cgi_read_post(&length);
            if (!body) {
                std::printf("null:%zu", length);
                return;
            }
            std::printf("%zu:", length);
            std::fwrite(body.get(), 1, length, stdout);
            if (body.get()[length] != '\0') std::printf("(unterminated)");
        },
        stdin_data);
    EXPECT_TRUE(r.exited);
    return r.out;
}

TEST(CgiReadPost, ContentLengthAndStandardInput) {
    scoped_env body_file("POST_BODY_FILE", nullptr);
    struct post_case {
        const char *content_length;
        std::string input;
        std::string expected;
    };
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
    for (const post_case &c : cases) {
        scoped_env length("CONTENT_LENGTH", c.content_length);
        EXPECT_EQ(read_post_in_child(c.input), c.expected) << (c.content_length ? c.content_length : "(unset)");
    }
}

TEST(CgiReadPost, LargeBodyArrivingInPiecesIsReadWhole) {
    scoped_env body_file("POST_BODY_FILE", nullptr);
    std::string body(3 * 1024 * 1024 + 7, 'x');
    for (size_t i = 0; i < body.size(); i += 4099)
        body[i] = static_cast<char>('a' + i % 26);
    std::string length_text = std::to_string(body.size());
    scoped_env length("CONTENT_LENGTH", length_text.c_str());
    EXPECT_EQ(read_post_in_child(body), length_text + ":" + body);
}

/* A die response drops a body within the limit before it answers (a web
 * server still writing it would hear the answer late), never one beyond
 * the limit, and never waits for more than arrives. */
TEST(CgiDie, DropsAnUnreadBodyWithinTheLimit) {
    scoped_env body_file("POST_BODY_FILE", nullptr);
    struct drop_case {
        const char *content_length;
        size_t limit;
        size_t body_size;
        const char *left_after;
    };
    const drop_case cases[] = {
        {"300000", 300000, 300000, "left 0"},
        {"300000", 299999, 300000, "left 300000"},
        {"300000", 0, 300000, "left 300000"},
        {"9", 100, 5, "left 0"}, /* cut short: ends at the end of input */
        {"5", 100, 9, "left 4"},
    };
    for (const drop_case &c : cases) {
        scoped_env length("CONTENT_LENGTH", c.content_length);
        process_result r = run_in_child(
            [&c] {
                std::atexit([] {
                    char chunk[4096];
                    size_t left = 0;
                    for (ssize_t n; (n = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0;)
                        left += static_cast<size_t>(n);
                    std::fprintf(stderr, "left %zu", left);
                });
                cgi_set_body_limit(c.limit);
                cgi_die_html(403, "Refused", "<p>No.</p>");
            },
            std::string(c.body_size, 'x'));
        EXPECT_EQ(r.err, c.left_after) << c.content_length << " " << c.limit;
        EXPECT_NE(r.out.find("Status: 403 Refused"), std::string::npos);
    }
}

TEST(CgiReadPost, BodyFileWinsOverStandardInput) {
    temp_dir dir;
    scoped_env length("CONTENT_LENGTH", "5");

    std::string file = dir.write_file("body", std::string("title=A&x\0y", 11));
    scoped_env named("POST_BODY_FILE", file.c_str());
    EXPECT_EQ(read_post_in_child("hello"), "11:" + std::string("title=A&x\0y", 11));

    std::string empty = dir.write_file("empty", "");
    scoped_env named_empty("POST_BODY_FILE", empty.c_str());
    EXPECT_EQ(read_post_in_child("hello"), "0:");

    std::string missing = dir.path() + "/missing";
    scoped_env named_missing("POST_BODY_FILE", missing.c_str());
    EXPECT_EQ(read_post_in_child("hello"), "null:0");
}

TEST(CgiHeaders, WriteExactLines) {
    process_result r = run_in_child([] {
        cgi_header_status(404, "Not Found");
        cgi_header_status(200, nullptr);
        cgi_header_html();
        cgi_header_json();
        cgi_header_text();
        cgi_header_ct("image/png");
        cgi_header_extra("Cache-Control: no-store");
        cgi_headers_end();
        std::fputs("body\n", stdout);
        std::fputs(cgi_script_nonce(), stdout);
    });
    EXPECT_EQ(r.exit_status, 0);
    const std::string nonce = r.out.substr(r.out.rfind('\n') + 1);
    EXPECT_EQ(nonce.size(), 22u);
    EXPECT_EQ(r.out, "Status: 404 Not Found\r\n"
                     "Status: 200 \r\n"
                     "Content-Type: text/html; charset=utf-8\r\n"
                     "Content-Security-Policy: default-src 'none'; script-src 'nonce-" +
                         nonce +
                         "'; "
                         "style-src 'unsafe-inline'; img-src * data:; object-src 'none'; frame-ancestors 'none'; "
                         "form-action 'self'; base-uri 'none'\r\n"
                         "Referrer-Policy: same-origin\r\n"
                         "X-Content-Type-Options: nosniff\r\n"
                         "Content-Type: application/json; charset=utf-8\r\n"
                         "X-Content-Type-Options: nosniff\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "X-Content-Type-Options: nosniff\r\n"
                         "Content-Type: image/png\r\n"
                         "Cache-Control: no-store\r\n"
                         "\r\n"
                         "body\n" +
                         nonce);
}

/* Each process makes its own nonce: one reply's cannot be replayed. */
TEST(CgiHeaders, ScriptNonceIsFreshPerProcess) {
    const auto nonce = [] { return run_in_child([] { std::fputs(cgi_script_nonce(), stdout); }).out; };
    const std::string a = nonce(), b = nonce();
    EXPECT_EQ(a.size(), 22u);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);
    EXPECT_NE(a, b);
}

TEST(CgiHeaders, ValuesNeverBreakTheHeaderLine) {
    process_result r = run_in_child([] {
        cgi_header_status(400, "Bad\r\nSet-Cookie: a=1");
        cgi_header_ct("text/html\nX-Evil: 1");
        cgi_header_extra("X-A: 1\r\n\r\n<script>");
        cgi_header_redirect("/wiki/Main\r\nSet-Cookie: session=stolen\r\n\r\n<h1>owned</h1>");
    });
    EXPECT_EQ(r.out, "Status: 400 BadSet-Cookie: a=1\r\n"
                     "Content-Type: text/htmlX-Evil: 1\r\n"
                     "X-A: 1<script>\r\n"
                     "Status: 302 Found\r\n"
                     "Location: /wiki/MainSet-Cookie: session=stolen<h1>owned</h1>\r\n"
                     "\r\n");
    cgi_response parsed = parse_cgi_response(r.out);
    EXPECT_TRUE(parsed.has_header_end);
    EXPECT_EQ(parsed.headers.size(), 5u);
    EXPECT_EQ(parsed.body, "");
}

#define s_nosniff "X-Content-Type-Options: nosniff\r\n"
/* The lines after an HTML content type, with the reply's nonce read as
 * "NONCE" (see without_nonce). */
#define s_html_policy                                                                                                  \
    "Content-Security-Policy: default-src 'none'; script-src 'nonce-NONCE'; style-src 'unsafe-inline'; "               \
    "img-src * data:; object-src 'none'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'\r\n"              \
    "Referrer-Policy: same-origin\r\n" s_nosniff

/* A reply with its script nonce, which differs in every process, replaced
 * by "NONCE". */
std::string without_nonce(std::string reply) {
    const std::string key = "'nonce-";
    const size_t at = reply.find(key);
    if (at == std::string::npos) return reply;
    const size_t end = reply.find('\'', at + key.size());
    return reply.replace(at + key.size(), end - at - key.size(), "NONCE");
}

struct die_case {
    std::function<void()> die;
    std::string expected;
};

TEST(CgiDie, WritesWholeResponseAndExitsZero) {
    const die_case cases[] = {
        {[] { cgi_die_json(400, nullptr); },
         "Status: 400 Error\r\nContent-Type: application/json; charset=utf-8\r\n" s_nosniff "\r\n"
         "{\"error\":\"unknown error\"}\n"},
        {[] { cgi_die_json(404, "Page \"x\" not found"); },
         "Status: 404 Error\r\nContent-Type: application/json; charset=utf-8\r\n" s_nosniff "\r\n"
         "{\"error\":\"Page \\\"x\\\" not found\"}\n"},
        {[] { cgi_die_text(403, nullptr); },
         "Status: 403 Error\r\nContent-Type: text/plain; charset=utf-8\r\n" s_nosniff "\r\nError\n"},
        {[] { cgi_die_text(405, "Method not allowed"); },
         "Status: 405 Error\r\nContent-Type: text/plain; charset=utf-8\r\n" s_nosniff "\r\n"
         "Method not allowed\n"},
        {[] { cgi_die_html(500, "Database Error", "<p>Failed to open wiki database.</p>"); },
         "Status: 500 Database Error\r\nContent-Type: text/html; charset=utf-8\r\n" s_html_policy "\r\n"
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Database Error</title>"
         "</head><body><h1>Database Error</h1><p>Failed to open wiki database.</p>"
         "</body></html>\n"},
        {[] { cgi_die_html(503, nullptr, nullptr); },
         "Status: 503 Error\r\nContent-Type: text/html; charset=utf-8\r\n" s_html_policy "\r\n"
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Error</title>"
         "</head><body><h1>Error</h1></body></html>\n"},
    };
    for (const die_case &c : cases) {
        process_result r = run_in_child([&] {
            c.die();
            std::fputs("not reached", stdout);
            std::fflush(stdout);
            ::_exit(3);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(without_nonce(r.out), c.expected);
    }
}

}  // namespace
