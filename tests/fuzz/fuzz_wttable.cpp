/* Drives the table engine's detector and both conversions with arbitrary
 * bytes, and checks the properties that hold for every input. */
#include "wttable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

/* A failed conversion returns "" and names itself; a successful one leaves
 * no message. */
void check_result(const char *result, const char *failure_message)
{
    check(result != nullptr);
    const char *error = wttable_last_error();
    check(error[0] == '\0' || (result[0] == '\0' && std::strcmp(error, failure_message) == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* The exports read up to the first NUL, as callers pass C strings. */
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));

    int has_tables = wttable_has_tables(text.c_str());
    check(wttable_last_error()[0] == '\0');

    std::string html = wttable_to_html(text.c_str());
    check_result(html.c_str(), "Failed to parse table markup");
    /* The parser's table start is a narrower form of the detector's test, so
     * text the detector rejects holds no table to write. */
    if (!has_tables) check(html.empty());

    const char *document = wttable_parse_document(text.c_str());
    check_result(document, "Failed to parse document tables");

    /* Line ends in CR LF convert like bare line feeds when the text has no
     * other carriage returns. */
    if (text.find('\r') == std::string::npos) {
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        check(html == wttable_to_html(crlf.c_str()));
    }
    return 0;
}
