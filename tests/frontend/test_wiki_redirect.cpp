/*
 * Checks that redirect targets are recognised only at the start of a page, and come back
 * normalised without section or label.
 */
#include <gtest/gtest.h>

#include "wiki_db.h"
#include "wiki_redirect.h"

TEST(WikiRedirect, Targets) {
    struct {
        const char *text;
        const char *target; /* null: not a redirect */
    } cases[] = {
        {"#REDIRECT [[Target]]", "Target"},
        {"\n  #redirect:[[my page#Section|label]]\nmore text", "My_page"},
        {"#Redirect\t[[A/B]] trailing", "A/B"},
        {"#REDIRECT [[ ]]", nullptr},
        {"#REDIRECT [[Broken\n]]", nullptr},
        {"#REDIRECT [[Broken]", nullptr},
        {"#REDIRECT Target", nullptr},
        {"text\n#REDIRECT [[Target]]", nullptr},
        {"#REDIREC", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        // Stale content shows that a failed match empties the buffer.
        char target[wiki_title_size] = "stale";
        EXPECT_EQ(wiki_redirect_target(c.text, target, sizeof target), c.target != nullptr) << c.text;
        EXPECT_STREQ(target, c.target ? c.target : "") << c.text;
    }
    // With the terminator this target needs one byte more than the buffer holds; it is refused,
    // not shortened.
    const std::string long_target = "#REDIRECT [[" + std::string(wiki_title_size, 'x') + "]]";
    char target[wiki_title_size];
    EXPECT_FALSE(wiki_redirect_target(long_target, target, sizeof target));
}
