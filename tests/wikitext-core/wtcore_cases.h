/* Shared helpers of the engine's tests: conversions through the exports as
 * owned strings, and a table row of input and expected output. */
#ifndef HALBRIN_TEST_WTCORE_CASES_H
#define HALBRIN_TEST_WTCORE_CASES_H

#include <string>
#include <string_view>

#include "wtcore.h"

struct conversion_case {
    std::string_view wikitext;
    std::string_view expected;
};

inline std::string to_html(std::string_view wikitext)
{
    return wtcore_to_html(std::string(wikitext).c_str(), "Test page");
}

inline std::string links_json(std::string_view wikitext)
{
    return wtcore_extract_links_json(std::string(wikitext).c_str());
}

inline std::string headings_json(std::string_view wikitext)
{
    return wtcore_extract_headings_json(std::string(wikitext).c_str());
}

#endif
