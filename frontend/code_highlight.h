/* code_highlight: source code as HTML with its tokens in classes, through
 * GNU source-highlight's language definitions.  Only classes are written
 * ("hl-keyword", "hl-string", ...), never a style: the skin colours them,
 * in light and dark.  Every byte of the code is HTML-escaped here. */
#ifndef HALBRIN_CODE_HIGHLIGHT_H
#define HALBRIN_CODE_HIGHLIGHT_H

#include <string>
#include <string_view>
#include <vector>

/* Whether a language name (as "cpp", "python", "js") has a definition. */
bool code_highlight_knows(std::string_view lang);

/* Highlights code line by line: lines[i] receives the HTML of its line i
 * (without the line feed).  False, with lines emptied, when the language
 * has no definition or the highlighter fails; the caller then shows the
 * code plain.  Never throws. */
bool code_highlight_lines(std::string_view lang, std::string_view code, std::vector<std::string> &lines);

/* code_highlight_lines through a cache of finished lines in the folder
 * cache_dir (made when missing), one file a language and text: a page
 * shown again reads its blocks instead of running the highlighter, whose
 * rules cost milliseconds a page.  A file that cannot be read or written
 * only costs the highlighting.  Never throws. */
bool code_highlight_lines_cached(const std::string &cache_dir, std::string_view lang, std::string_view code,
                                 std::vector<std::string> &lines);

#endif
