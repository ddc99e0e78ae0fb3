/* The kept answers of a worker: sent again with the request's own nonce
 * and validators, and never more of them than the budget holds. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "answer_cache.h"

namespace {

/* What answers writes for key as its version version ("v1" unless
 * given), or "<none>". */
std::string sent(answer_cache &answers, const std::string &key, std::string_view nonce, std::string_view validators,
                 std::string_view version = "v1") {
    char *bytes = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&bytes, &size);
    const bool found = answers.answer(key, version, nonce, validators, out);
    std::fclose(out);
    std::string text(bytes, size);
    std::free(bytes);
    return found ? text : "<none>";
}

/* An answer as the dispatcher sends it: the nonce in the policy and in a
 * script, the validator lines last in the header block. */
std::string answer_of(std::string_view nonce, std::string_view validators, std::string_view body) {
    return "Content-Security-Policy: script-src 'nonce-" + std::string(nonce) + "'\r\n" + std::string(validators) +
           "\r\n<script nonce=\"" + std::string(nonce) + "\"></script>" + std::string(body) + "<b>" +
           std::string(nonce) + "</b>";
}

}  // namespace

TEST(AnswerCache, AKeptAnswerIsSentWithTheRequestsOwnNonceAndValidators) {
    answer_cache answers(1 << 20);
    const std::string kept_with = "ETag: \"1\"\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
    answers.keep("k", "v1", answer_of("AAAA", kept_with, "page"), "AAAA", kept_with);
    EXPECT_EQ(sent(answers, "k", "BBBBBB", "ETag: \"1\"\r\n"), answer_of("BBBBBB", "ETag: \"1\"\r\n", "page"));
    EXPECT_EQ(sent(answers, "k", "CC", ""), answer_of("CC", "", "page"));
    EXPECT_EQ(sent(answers, "other", "CC", ""), "<none>");

    /* An answer whose header block does not end with the validators named,
     * or that has no header block, is not kept. */
    answers.keep("wrong", "v1", answer_of("AAAA", "ETag: \"2\"\r\n", "x"), "AAAA", "ETag: \"3\"\r\n");
    answers.keep("headless", "v1", "no header block", "AAAA", "");
    EXPECT_EQ(sent(answers, "wrong", "A", ""), "<none>");
    EXPECT_EQ(sent(answers, "headless", "A", ""), "<none>");
}

TEST(AnswerCache, TheAnswersUsedLongestAgoMakeRoomWithinTheBudget) {
    constexpr size_t budget = 64 * 1024;
    answer_cache answers(budget);
    const std::string body(2000, 'x');
    answers.keep("first", "v1", answer_of("N", "", body), "N", "");
    for (int i = 0; i < 200; ++i) {
        answers.keep("page" + std::to_string(i), "v1", answer_of("N", "", body), "N", "");
        /* Used again and again: never the oldest. */
        EXPECT_NE(sent(answers, "first", "M", ""), "<none>") << i;
        EXPECT_LE(answers.bytes(), budget);
    }
    EXPECT_EQ(sent(answers, "page0", "M", ""), "<none>");
    EXPECT_EQ(sent(answers, "page199", "M", ""), answer_of("M", "", body));
    /* Keeping a key again replaces its answer. */
    answers.keep("first", "v1", answer_of("N", "", "new"), "N", "");
    EXPECT_EQ(sent(answers, "first", "M", ""), answer_of("M", "", "new"));
    /* A newer version takes the older one's place; asked for as another
     * version, an answer is not sent, and gone for good. */
    answers.keep("first", "v2", answer_of("N", "", "newer"), "N", "");
    EXPECT_EQ(sent(answers, "first", "M", ""), "<none>");
    answers.keep("first", "v3", answer_of("N", "", "newest"), "N", "");
    const size_t before = answers.bytes();
    EXPECT_EQ(sent(answers, "first", "M", "", "v3"), answer_of("M", "", "newest"));
    EXPECT_EQ(sent(answers, "first", "M", "", "v4"), "<none>");
    EXPECT_EQ(sent(answers, "first", "M", "", "v3"), "<none>");
    EXPECT_LT(answers.bytes(), before);
    /* An answer of more than an eighth of the budget is not kept. */
    answers.keep("huge", "v1", answer_of("N", "", std::string(budget / 8, 'y')), "N", "");
    EXPECT_EQ(sent(answers, "huge", "M", ""), "<none>");
}
