/*
 * Speaks the client side of the FastCGI protocol for one request on one Unix socket connection.
 * The whole request is first built in memory from length-prefixed records: a begin record, the
 * parameter stream and the input stream. Only then is it sent, and the answer is read record by
 * record, collecting standard output until the end record arrives.
 */
#include "fcgi_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

enum : uint8_t { begin_request = 1, end_request = 3, params_type = 4, stdin_type = 5, stdout_type = 6 };

/* Appends one record of type with content (at most 65535 bytes). */
void s_record(std::string &out, uint8_t type, std::string_view content) {
    const size_t n = content.size();
    // The header holds version 1, the type, request id 1 in two bytes, the content length with its
    // high byte first, no padding and a reserved byte.
    const char head[8] = {1, static_cast<char>(type), 0, 1, static_cast<char>(n >> 8), static_cast<char>(n & 0xff),
                          0, 0};
    out.append(head, sizeof head);
    out.append(content);
}

/* A stream's content as records of at most 65535 bytes, then its end. */
void s_stream(std::string &out, uint8_t type, std::string_view content) {
    // 70000 bytes become records of 65535 and 4465. An empty record ends a stream, so empty
    // content must yield just the one written below.
    for (size_t at = 0; at < content.size(); at += 65535) s_record(out, type, content.substr(at, 65535));
    s_record(out, type, {});
}

// Appends a name or value length: one byte below 128, otherwise four bytes, high byte first, with
// the top bit set as the mark. 300 gives 80 00 01 2c in hexadecimal.
void s_length(std::string &out, size_t n) {
    if (n < 128) {
        out += static_cast<char>(n);
        return;
    }
    out += static_cast<char>(0x80 | ((n >> 24) & 0x7f));
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
}

bool s_write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A read may return less than asked, so this repeats until n bytes are in; false means the stream
// ended or failed before that.
bool s_read_all(int fd, char *buf, size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, buf, n);
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

std::string fcgi_call(const std::string &socket_path, const std::vector<std::string> &params, std::string_view body) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    std::string request;
    // Role 1 is the responder, and the zero flags ask it to close the connection afterwards. The
    // explicit length keeps the zero bytes in the view.
    s_record(request, begin_request, std::string_view("\0\1\0\0\0\0\0\0", 8));
    std::string pairs;
    for (const std::string &p : params) {
        const size_t eq = p.find('=');
        if (eq == std::string::npos) continue;
        // Both lengths come before both texts: "A=bc" is sent as 1, 2, "A", "bc". An entry without
        // "=" was skipped above.
        s_length(pairs, eq);
        s_length(pairs, p.size() - eq - 1);
        pairs.append(p, 0, eq);
        pairs.append(p, eq + 1);
    }
    s_stream(request, params_type, pairs);
    s_stream(request, stdin_type, body);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && s_write_all(fd, request)) {
        for (;;) {
            unsigned char head[8];
            if (!s_read_all(fd, reinterpret_cast<char *>(head), sizeof head)) {
                out.clear();
                break;
            }
            const size_t length = (static_cast<size_t>(head[4]) << 8) | head[5];
            // Padding is read along with the content so that the next read starts at a header;
            // just the first length bytes are kept.
            std::string content(length + head[6], '\0');
            if (!s_read_all(fd, content.data(), content.size())) {
                out.clear();
                break;
            }
            if (head[1] == stdout_type) out.append(content, 0, length);
            if (head[1] == end_request) break;
        }
    }
    ::close(fd);
    return out;
}
