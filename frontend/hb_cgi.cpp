#include "hb_cgi.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

char s_empty[] = "";

/* Values of 0-9, a-f, A-F; -1 for any other byte. */
int s_hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Form-decodes src into dst (dst_size > 0), stopping where the next byte
 * would leave no room for the NUL; always terminates dst. */
void s_form_decode(std::string_view src, char *dst, size_t dst_size) {
    size_t out = 0;
    for (size_t i = 0; i < src.size() && out + 1 < dst_size; ++i) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < src.size()) {
            int high = s_hex_value(static_cast<unsigned char>(src[i + 1]));
            int low = s_hex_value(static_cast<unsigned char>(src[i + 2]));
            if (high >= 0 && low >= 0) {
                c = static_cast<unsigned char>(high * 16 + low);
                i += 2;
            }
        }
        dst[out++] = static_cast<char>(c);
    }
    dst[out] = '\0';
}

/* Writes a value into a header line without the CR and LF bytes it may
 * hold, so a hostile value can never start a header of its own. */
void s_put_header_value(FILE *out, const char *value) {
    if (!value) return;
    std::string_view text(value);
    while (!text.empty()) {
        size_t cut = text.find_first_of("\r\n");
        std::fwrite(text.data(), 1, cut == std::string_view::npos ? text.size() : cut, out);
        if (cut == std::string_view::npos) return;
        text.remove_prefix(cut + 1);
    }
}

void s_header_line(FILE *out, const char *prefix, const char *value) {
    std::fputs(prefix, out);
    s_put_header_value(out, value);
    std::fputs("\r\n", out);
}

void s_status_line(FILE *out, int code, const char *reason) {
    std::fprintf(out, "Status: %d ", code);
    s_put_header_value(out, reason);
    std::fputs("\r\n", out);
}

/* Reads up to `want` bytes from fd into buf, riding out short reads and
 * interrupted calls; returns how many arrived before end of input or an
 * error. */
size_t s_read_fully(int fd, char *buf, size_t want) {
    size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, buf + got, want - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return got;
}

/* Body from the file the host wrote it to; null when it cannot be read. */
hb_heap_text s_read_body_file(const char *path, size_t *length_out) {
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path, "rb"), std::fclose);
    if (!file) return nullptr;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
    long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
    hb_heap_text body(static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1)));
    if (!body) return nullptr;
    size_t got = std::fread(body.get(), 1, static_cast<size_t>(size), file.get());
    body.get()[got] = '\0';
    if (length_out) *length_out = got;
    return body;
}

/* CONTENT_LENGTH as a signed 32-bit number, saturating like strtol would
 * at that width; non-numeric text reads as 0. */
int32_t s_content_length(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

/* Bytes of randomness in the script nonce: 128 bits, the least the
 * policy's authors recommend. */
constexpr size_t s_nonce_bytes = 16;
static_assert(sizeof(cgi_request::nonce) > (s_nonce_bytes * 4 + 2) / 3, "room for the nonce in base64");

/* Fills buf with random bytes from the kernel; false when none can be had. */
bool s_random_bytes(unsigned char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(buf + got, n - got, 0);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r < 0 && errno != EINTR)
            break;
    }
    if (got == n) return true;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    got += s_read_fully(fd, reinterpret_cast<char *>(buf) + got, n - got);
    ::close(fd);
    return got == n;
}

/* The lines after the content type: for HTML the content security policy
 * (no script but the skin's own, which carries the nonce; styles from the
 * wiki's own stylesheet and the page; no plugins, no framing; forms post to this site only; images from anywhere, since pages
 * link them), the referrer rule and, for every reply, nosniff. */
void s_security_lines(cgi_request &r, bool html) {
    if (html) {
        std::fprintf(r.out,
                     "Content-Security-Policy: default-src 'none'; script-src 'nonce-%s'; "
                     "style-src 'self' 'unsafe-inline'; img-src * data:; connect-src 'self'; object-src 'none'; "
                     "frame-ancestors 'none'; form-action 'self'; base-uri 'none'\r\n",
                     r.nonce);
        std::fputs("Referrer-Policy: same-origin\r\n", r.out);
    }
    std::fputs("X-Content-Type-Options: nosniff\r\n", r.out);
}

/* Writes a fresh nonce into nonce: 16 random bytes in unpadded base64. */
void s_make_nonce(char (&nonce)[24]) {
    unsigned char bytes[s_nonce_bytes];
    /* Without randomness the page still works and no script of page text
     * can run (the sanitiser lets none through); the policy just loses its
     * second line of defence for this one reply. */
    if (!s_random_bytes(bytes, sizeof bytes)) {
        const unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL ^
                                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&bytes));
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (i % 8 * 8));
    }
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t out = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            nonce[out++] = digits[(acc >> bits) & 0x3F];
        }
    }
    if (bits > 0) nonce[out++] = digits[(acc << (6 - bits)) & 0x3F];
    nonce[out] = '\0';
}

/* Up to want bytes of r's body, riding out short reads: fewer only at its
 * end or on an error. */
size_t s_read_body(cgi_request &r, char *buf, size_t want) {
    if (!r.read_body) return 0;
    size_t got = 0;
    while (got < want) {
        const size_t n = r.read_body(r.body_source, buf + got, want - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

struct web_origin {
    std::string_view scheme, host;
    unsigned long port = 0;
};

unsigned long s_default_port(std::string_view scheme) { return hb_equal_ignoring_case(scheme, "https") ? 443 : 80; }

/* A decimal port of 1 to 65535; 0 for anything else. */
unsigned long s_port_number(std::string_view text) {
    if (text.empty() || text.size() > 5) return 0;
    unsigned long port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    return port <= 65535 ? port : 0;
}

/* Splits "host[:port]" (an IPv6 host in brackets keeps its colons) into
 * o.host and, when it names one, o.port; false when the port is not a
 * number. */
bool s_split_host(std::string_view authority, web_origin &o) {
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
        o.host = authority;
        return true;
    }
    o.host = authority.substr(0, colon);
    o.port = s_port_number(authority.substr(colon + 1));
    return o.port != 0;
}

}  // namespace

cgi_request cgi_request_borrow(std::vector<std::string_view> vars, cgi_body_reader read_body, void *source, FILE *out) {
    cgi_request r;
    r.vars = std::move(vars);
    r.read_body = read_body;
    r.body_source = source;
    r.out = out;
    s_make_nonce(r.nonce);
    return r;
}

cgi_request cgi_request_make(std::vector<std::string> vars, cgi_body_reader read_body, void *source, FILE *out) {
    /* The views point into the strings' buffers, which moving the vector
     * keeps where they are. */
    std::vector<std::string_view> views(vars.begin(), vars.end());
    cgi_request r = cgi_request_borrow(std::move(views), read_body, source, out);
    r.owned = std::move(vars);
    return r;
}

cgi_request cgi_request_make(std::vector<std::string> vars, int body_fd, FILE *out) {
    /* The descriptor rides in the source pointer: nothing to own. */
    const auto read_fd = [](void *source, char *buf, size_t n) {
        return s_read_fully(static_cast<int>(reinterpret_cast<intptr_t>(source)), buf, n);
    };
    return cgi_request_make(std::move(vars), read_fd, reinterpret_cast<void *>(static_cast<intptr_t>(body_fd)), out);
}

const char *cgi_env(const cgi_request &r, const char *name, const char *fallback) {
    if (!name) return fallback;
    const std::string_view wanted(name);
    for (const std::string_view var : r.vars)
        if (var.size() > wanted.size() && var[wanted.size()] == '=' && var.starts_with(wanted))
            return var.size() > wanted.size() + 1 ? var.data() + wanted.size() + 1 : fallback;
    return fallback;
}

bool cgi_is_https(const cgi_request &r) {
    const char *https = cgi_env(r, "HTTPS", "");
    return hb_equal_ignoring_case(https, "on") || std::strcmp(https, "1") == 0 ||
           hb_equal_ignoring_case(cgi_env(r, "REQUEST_SCHEME", ""), "https");
}

std::string cgi_site_url(const cgi_request &r) {
    std::string site = cgi_is_https(r) ? "https://" : "http://";
    const std::string_view host = cgi_env(r, "HTTP_HOST", cgi_env(r, "SERVER_NAME", "localhost"));
    for (const char c : host.substr(0, 255))
        if (std::strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]", c) && c) site += c;
    return site;
}

int cgi_is_cross_site(const cgi_request &r) {
    if (const char *site = cgi_env(r, "HTTP_SEC_FETCH_SITE", nullptr))
        return std::strcmp(site, "same-origin") == 0 || std::strcmp(site, "none") == 0 ? 0 : 1;
    const char *origin_text = cgi_env(r, "HTTP_ORIGIN", nullptr);
    if (!origin_text) return 0;

    web_origin theirs;
    std::string_view origin(origin_text);
    const size_t sep = origin.find("://");
    if (sep == std::string_view::npos) return 1;
    theirs.scheme = origin.substr(0, sep);
    if (!s_split_host(origin.substr(sep + 3), theirs) || theirs.host.empty()) return 1;
    if (!theirs.port) theirs.port = s_default_port(theirs.scheme);

    web_origin ours;
    ours.scheme = cgi_is_https(r) ? "https" : "http";
    const char *host = cgi_env(r, "HTTP_HOST", cgi_env(r, "SERVER_NAME", ""));
    if (!s_split_host(host, ours) || ours.host.empty()) return 1;
    if (!ours.port) ours.port = s_port_number(cgi_env(r, "SERVER_PORT", ""));
    if (!ours.port) ours.port = s_default_port(ours.scheme);

    const bool same = hb_equal_ignoring_case(theirs.scheme, ours.scheme) && hb_equal_ignoring_case(theirs.host, ours.host) &&
                      theirs.port == ours.port;
    return same ? 0 : 1;
}

std::string cgi_remote_user(const cgi_request &r) {
    std::string user;
    for (const char *p = cgi_env(r, "REMOTE_USER", ""); *p && user.size() < 127; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>') continue;
        user.push_back(static_cast<char>(c));
    }
    return user;
}

const char *cgi_method(const cgi_request &r) { return cgi_env(r, "REQUEST_METHOD", "GET"); }

const char *cgi_path_info(const cgi_request &r) { return cgi_env(r, "PATH_INFO", s_empty); }

int cgi_is_post(const cgi_request &r) { return std::strcmp(cgi_method(r), "POST") == 0 ? 1 : 0; }

const char *cgi_content_type(const cgi_request &r) { return cgi_env(r, "CONTENT_TYPE", s_empty); }

void url_decode(const char *src, char *dst, size_t dst_size) {
    if (!dst || dst_size == 0 || !src) return;
    s_form_decode(src, dst, dst_size);
}

bool form_holds_nul(std::string_view text) { return text.find("%00") != std::string_view::npos; }

std::string form_value(std::string_view text, std::string_view name, bool last, size_t max_raw, bool *found) {
    if (found) *found = false;
    /* The raw value of the occurrence that counts; a bare key reads "1". */
    std::string_view raw;
    bool seen = false;
    size_t pos = 0;
    while (!name.empty() && pos <= text.size()) {
        const size_t amp = std::min(text.find('&', pos), text.size());
        const std::string_view segment = text.substr(pos, amp - pos);
        const size_t eq = segment.find('=');
        if (segment.substr(0, eq) == name) {
            seen = true;
            raw = eq == std::string_view::npos ? std::string_view("1") : segment.substr(eq + 1, max_raw);
            if (!last) break;
        }
        pos = amp + 1;
    }
    if (found) *found = seen;
    std::string value(raw.size() + 1, '\0');
    s_form_decode(raw, value.data(), value.size());
    value.resize(std::strlen(value.c_str()));
    return value;
}

std::string cgi_query(const cgi_request &r, std::string_view name) {
    return form_value(cgi_env(r, "QUERY_STRING", ""), name);
}

hb_heap_text cgi_read_post(cgi_request &r, size_t *length_out) {
    if (length_out) *length_out = 0;
    if (const char *body_file = cgi_env(r, "POST_BODY_FILE", nullptr)) return s_read_body_file(body_file, length_out);

    const char *length_text = cgi_env(r, "CONTENT_LENGTH", nullptr);
    if (!length_text) return nullptr;
    int32_t length = s_content_length(length_text);
    if (length <= 0) return nullptr;
    size_t want = static_cast<size_t>(length);
    hb_heap_text body(static_cast<char *>(std::malloc(want + 1)));
    if (!body) return nullptr;
    /* A body that ends before its announced length is a request cut short
     * (a dropped connection): saving what arrived would store a truncated
     * page as if it were whole. */
    r.body_taken = true;
    size_t got = s_read_body(r, body.get(), want);
    if (got < want) return nullptr;
    body.get()[got] = '\0';
    if (length_out) *length_out = got;
    return body;
}

size_t cgi_body_size(const cgi_request &r) {
    if (const char *body_file = cgi_env(r, "POST_BODY_FILE", nullptr)) {
        struct stat st;
        return stat(body_file, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    }
    const char *length_text = cgi_env(r, "CONTENT_LENGTH", "0");
    if (std::strspn(length_text, "0123456789") != std::strlen(length_text)) return 0;
    return static_cast<size_t>(std::strtoull(length_text, nullptr, 10));
}

void cgi_drop_unread_body(cgi_request &r) {
    if (r.body_taken || cgi_env(r, "POST_BODY_FILE", nullptr)) return;
    size_t left = cgi_body_size(r);
    if (left == 0 || left > r.body_limit) return;
    r.body_taken = true;
    char chunk[65536];
    while (left > 0) {
        const size_t got = s_read_body(r, chunk, left < sizeof chunk ? left : sizeof chunk);
        if (got == 0) return;
        left -= got;
    }
}

void cgi_header_html(cgi_request &r) {
    s_header_line(r.out, "Content-Type: ", "text/html; charset=utf-8");
    s_security_lines(r, true);
}

void cgi_header_json(cgi_request &r) {
    s_header_line(r.out, "Content-Type: ", "application/json; charset=utf-8");
    s_security_lines(r, false);
}

void cgi_header_text(cgi_request &r) {
    s_header_line(r.out, "Content-Type: ", "text/plain; charset=utf-8");
    s_security_lines(r, false);
}

void cgi_header_status(cgi_request &r, int code, const char *reason) { s_status_line(r.out, code, reason); }

void cgi_header_redirect(cgi_request &r, const char *location) {
    s_status_line(r.out, 302, "Found");
    s_header_line(r.out, "Location: ", location);
    std::fputs("\r\n", r.out);
    std::fflush(r.out);
}

void cgi_header_ct(cgi_request &r, const char *type) { s_header_line(r.out, "Content-Type: ", type); }

void cgi_header_extra(cgi_request &r, const char *line) { s_header_line(r.out, "", line); }

void cgi_headers_end(cgi_request &r) {
    std::fputs(r.extra_headers.c_str(), r.out);
    std::fputs("\r\n", r.out);
    std::fflush(r.out);
}

void cgi_write_error_text(cgi_request &r, int status, const char *message) {
    cgi_drop_unread_body(r);
    s_status_line(r.out, status, "Error");
    cgi_header_text(r);
    cgi_headers_end(r);
    std::fputs(message ? message : "Error", r.out);
    std::fputs("\n", r.out);
}

void cgi_write_error_html(cgi_request &r, int status, const char *title, const char *body_html) {
    cgi_drop_unread_body(r);
    const char *shown = title ? title : "Error";
    s_status_line(r.out, status, shown);
    cgi_header_html(r);
    cgi_headers_end(r);
    std::fputs("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>", r.out);
    html_escape_f(r.out, shown);
    std::fputs("</title></head><body><h1>", r.out);
    html_escape_f(r.out, shown);
    std::fputs("</h1>", r.out);
    std::fputs(body_html ? body_html : "", r.out);
    std::fputs("</body></html>\n", r.out);
}

void cgi_write_method_error(cgi_request &r, const char *allow, bool json) {
    cgi_drop_unread_body(r);
    s_status_line(r.out, 405, "Method Not Allowed");
    s_header_line(r.out, "Allow: ", allow);
    if (json) {
        cgi_header_json(r);
        cgi_headers_end(r);
        std::fputs("{\"error\":\"Method not allowed\"}\n", r.out);
    } else {
        cgi_header_html(r);
        cgi_headers_end(r);
        std::fputs("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Method Not Allowed</title>"
                   "</head><body><h1>Method Not Allowed</h1></body></html>\n",
                   r.out);
    }
}
