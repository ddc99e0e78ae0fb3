/* The multipart/form-data reader: boundaries from the Content-Type, the
 * parts of bodies as browsers write them, and the bodies it refuses. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multipart.h"

// Feeds literal headers and bodies to the multipart reader and checks what it takes out and what
// it rejects. multipart_boundary yields the text that multipart_parse needs as its second
// argument; the parser reports success as a bool and fills the caller's vector, which
// multipart_find then searches by name. A boundary that cannot be used comes back as an empty
// string, and the parser in turn refuses an empty boundary.
TEST(Multipart, BoundaryFromContentType) {
    const struct {
        const char *content_type, *boundary;
    } cases[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4", "----WebKitFormBoundary7MA4"},
        {"Multipart/Form-Data;charset=utf-8;BOUNDARY=\"a b'()+_,-./:=?\"", "a b'()+_,-./:=?"},
        {"multipart/mixed; boundary=x", ""},
        {"application/x-www-form-urlencoded", ""},
        {"multipart/form-data", ""},
        {"multipart/form-data; boundary=", ""},
        {"multipart/form-data; boundary=\"trailing \"", ""},
        {"multipart/form-data; boundary=bad<byte>", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
    // The multipart standard allows a boundary at most 70 characters, so 71 is the first length
    // that is refused.
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'b')), "");
}

TEST(Multipart, PartsAsBrowsersSendThem) {
    // The line -B inside the first part lacks one hyphen and must stay data. The second delimiter
    // has trailing spaces, and its header uses lower case and an unquoted name.
    const std::string body = "preamble\r\n--B\r\n"
                             "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\Users\\ann\\a%22b.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n"
                             "\x89PNG\r\n-B\r\n"
                             "\r\n--B  \r\n"
                             "content-disposition: form-data; name=summary\r\n\r\n"
                             "\r\n--B--\r\nepilogue";
    std::vector<multipart_part> parts;
    ASSERT_TRUE(multipart_parse(body, "B", parts));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_TRUE(parts[0].has_filename);
    // The folders before the last backslash are dropped, while %22 stays undecoded.
    EXPECT_EQ(parts[0].filename, "a%22b.png");
    EXPECT_EQ(parts[0].content_type, "image/png");
    EXPECT_EQ(parts[0].data, "\x89PNG\r\n-B\r\n");
    EXPECT_EQ(parts[1].name, "summary");
    EXPECT_FALSE(parts[1].has_filename);
    EXPECT_EQ(parts[1].data, "");
    EXPECT_EQ(multipart_find(parts, "summary"), &parts[1]);
    EXPECT_EQ(multipart_find(parts, "none"), nullptr);

    /* Bytes after a NUL are data like any other. */
    using namespace std::string_literals;
    const std::string nul_body = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\na\0b\r\n--B--"s;
    // The vector still holds two parts here; finding the new data at index 0 shows that a parse
    // replaces them.
    ASSERT_TRUE(multipart_parse(nul_body, "B", parts));
    EXPECT_EQ(parts[0].data, std::string_view("a\0b", 3));
}

TEST(Multipart, MalformedBodiesAreRefusedWhole) {
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nx";
    std::string many;
    // The <= makes one part more than the limit.
    for (size_t i = 0; i <= multipart_max_parts; ++i) many += "--B\r\n" + part + "\r\n";
    const std::vector<std::string> bodies = {
        "",
        "no delimiter at all",
        "--B\r\n" + part,                                           /* never closed */
        "--B\r\n" + part + "\r\n--B",                               /* delimiter with nothing after */
        "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nx\r\n--B--",  /* no blank line */
        "--B\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--B--",
        "--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--",          /* no name */
        "--B\r\nX-Long: " + std::string(multipart_max_header_bytes, 'h') + "\r\n" + part + "\r\n--B--",
        many + "--B--",
    };
    for (const std::string &body : bodies) {
        // Starts with one part, so that an empty vector afterwards proves that a refusal clears
        // it.
        std::vector<multipart_part> parts = {multipart_part{}};
        EXPECT_FALSE(multipart_parse(body, "B", parts)) << body.substr(0, 80);
        EXPECT_TRUE(parts.empty());
    }
    std::vector<multipart_part> parts;
    EXPECT_FALSE(multipart_parse("--\r\n\r\n--", "", parts));
}
