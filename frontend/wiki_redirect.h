/* wiki_redirect: pages that stand for another page.
 *
 * A page whose text begins (after blank lines and blanks) with "#REDIRECT"
 * in any letter case, then blanks or a colon, then "[[Target]]" on the same
 * line is a redirect: the page view shows Target's page in its place, one
 * hop only.
 */
#ifndef HALBRIN_WIKI_REDIRECT_H
#define HALBRIN_WIKI_REDIRECT_H

#include <cstddef>
#include <string_view>

/* When text is a redirect, writes the stored form of its target (the link
 * text up to a "|" or "#", normalised like any title) into dst and returns
 * true; otherwise, or when the target is empty, returns false with dst
 * emptied. */
bool wiki_redirect_target(std::string_view text, char *dst, size_t dst_size);

#endif
