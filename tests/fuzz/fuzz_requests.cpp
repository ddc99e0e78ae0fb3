/* Feeds random requests to the endpoint handlers: the input's first byte
 * picks the handler, its lines give the method, the path, the query string
 * and the body.  Every request runs in this one process, one after another,
 * against one wiki under a sandbox folder, as a long-running host runs
 * them.
 * Whatever the request: the handler answers with a header block, a JSON
 * reply parses as strict JSON (UTF-8 included), and nothing appears in the
 * sandbox outside the wiki root. */
#include "commands.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

/* ---- a strict JSON reader (RFC 8259, UTF-8 checked) ------------------------ */

/* Nesting deeper than this is not written by any handler: refusing it keeps
 * the reader's recursion bounded. */
constexpr int k_max_depth = 64;

struct json_reader {
    std::string_view s;
    size_t i = 0;

    void blanks()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool literal(std::string_view word)
    {
        if (s.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    }
    bool utf8()
    {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        else
            return false;
        if (i + len > s.size()) return false;
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
        return true;
    }
    bool string()
    {
        if (!literal("\"")) return false;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i >= s.size()) return false;
                const char e = s[i++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++i)
                        if (i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])))
                            return false;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            } else if (c < 0x80) {
                ++i;
            } else if (!utf8()) {
                return false;
            }
        }
        return false;
    }
    bool number()
    {
        const size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        if (i < s.size() && s[i] == '0')
            ++i;
        else if (i < s.size() && s[i] >= '1' && s[i] <= '9')
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        else
            return false;
        if (i < s.size() && s[i] == '.') {
            if (++i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        return i > start;
    }
    bool value(int depth)
    {
        if (depth > k_max_depth) return false;
        blanks();
        if (i >= s.size()) return false;
        const char c = s[i];
        if (c == '"') return string();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i;
            blanks();
            if (literal(std::string_view(&close, 1))) return true;
            for (;;) {
                if (c == '{') {
                    blanks();
                    if (!string()) return false;
                    blanks();
                    if (!literal(":")) return false;
                }
                if (!value(depth + 1)) return false;
                blanks();
                if (literal(std::string_view(&close, 1))) return true;
                if (!literal(",")) return false;
            }
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }
    bool document()
    {
        if (!value(0)) return false;
        blanks();
        return i == s.size();
    }
};

/* ---- the sandbox ------------------------------------------------------------ */

struct sandbox {
    std::string dir, root;
    sandbox()
    {
        char pattern[] = "/tmp/fuzz-requests-XXXXXX";
        check(mkdtemp(pattern) != nullptr);
        dir = pattern;
        root = dir + "/wiki";
        setenv("WIKI_ROOT", root.c_str(), 1);
        setenv("WIKI_MAX_BODY_BYTES", "65536", 1);
        signal(SIGPIPE, SIG_IGN);
    }
};

/* The names in the sandbox folder: only the wiki root may be there. */
bool sandbox_holds_only_the_wiki(const sandbox &box)
{
    DIR *d = opendir(box.dir.c_str());
    if (!d) return false;
    bool only = true;
    while (const dirent *e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != ".." && name != "wiki") only = false;
    }
    closedir(d);
    return only;
}

/* The next line of rest (without its line feed), taken off rest. */
std::string take_line(std::string_view &rest)
{
    const size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    return line;
}

/* Answers one request in this process, as a long-running host would: the
 * endpoint `which` of the command table, the request's own variables
 * (beside the environment's, which name the wiki) and body; what it
 * wrote.  Errors unwind to the dispatcher, so nothing here may end the
 * process. */
std::string run_handler(int which, const std::vector<std::string> &request_vars, const std::string &body)
{
    static const char *const names[] = {"wiki", "edit", "history", "search", "api", "recentchanges", "index"};
    const command *cmd = command_named(names[which]);
    check(cmd != nullptr);
    std::vector<std::string> vars = request_vars;
    for (char **e = environ; e && *e; ++e) vars.emplace_back(*e);
    FILE *in = std::tmpfile();
    check(in != nullptr);
    std::fwrite(body.data(), 1, body.size(), in);
    std::fflush(in);
    std::rewind(in);
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    check(out != nullptr);
    cgi_request cgi = cgi_request_make(std::move(vars), fileno(in), out);
    check(command_run(*cmd, cgi, nullptr) == 0);
    std::fclose(out);
    std::fclose(in);
    std::string reply(data, size);
    std::free(data);
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static sandbox box;
    if (size == 0 || size > 4096) return 0;
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const int which = data[0] % 7;
    const std::string method = take_line(rest), path = take_line(rest), query = take_line(rest);
    const std::string body(rest);
    const std::vector<std::string> vars = {
        "REQUEST_METHOD=" + method, "PATH_INFO=" + path, "QUERY_STRING=" + query,
        "CONTENT_LENGTH=" + std::to_string(body.size()), "CONTENT_TYPE=application/x-www-form-urlencoded"};
    const std::string reply = run_handler(which, vars, body);
    const size_t end = reply.find("\r\n\r\n");
    check(end != std::string::npos);
    const std::string_view headers(reply.data(), end);
    if (headers.find("Content-Type: application/json") != std::string_view::npos) {
        json_reader json{std::string_view(reply).substr(end + 4)};
        check(json.document());
    }
    check(sandbox_holds_only_the_wiki(box));
    return 0;
}
