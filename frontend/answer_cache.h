/* answer_cache: the answers of views that a long-running worker has sent,
 * kept so that the next request for the same view, while nothing it shows
 * has changed, is answered by a copy: no store opened, nothing rendered.
 *
 * An answer is kept under a key, the request the view is made of (user,
 * format, method, path, query), as the version its entity tag names
 * (http_cache.h), which changes whenever anything the view shows could
 * change (a commit, the page file, the configuration, the program, the
 * logged-in user).  It is sent only for the same key and version: a kept
 * answer is therefore never stale, and never another user's.  A newer
 * version takes the older one's place, so the answers of views that have
 * changed since take no room.
 *
 * Two parts of an answer differ between requests for the same view: the
 * script nonce, which must be new in every answer, and the validator lines
 * (Last-Modified is left out while a file the tag is made of is younger
 * than a second).  Neither is kept: the copy gets the request's own.
 *
 * The cache holds at most its budget of bytes; the answer used longest ago
 * goes first. */
#ifndef HALBRIN_ANSWER_CACHE_H
#define HALBRIN_ANSWER_CACHE_H

#include <cstddef>
#include <cstdio>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class answer_cache {
public:
    /* A cache of at most budget bytes (keys and answers counted). */
    explicit answer_cache(size_t budget);

    /* Writes the answer kept under key as its version `version` to out,
     * with nonce wherever the nonce it was sent with stood and validators
     * (header lines, each ending "\r\n") where its validator lines stood,
     * and makes it the most recently used; false, writing nothing, when
     * none is kept, or one of another version, which is then dropped. */
    bool answer(const std::string &key, std::string_view version, std::string_view nonce, std::string_view validators,
                FILE *out);

    /* Keeps answer (headers and body as sent, the header block ending with
     * the validator lines validators and a blank line) under key as its
     * version `version`, in place of any other version, sent with the
     * script nonce nonce, dropping the least recently used answers to stay
     * within the budget.  An answer larger than an eighth of the budget,
     * or whose header block does not end with validators, is not kept. */
    void keep(const std::string &key, std::string_view version, std::string_view answer, std::string_view nonce,
              std::string_view validators);

    /* The bytes held, as counted against the budget. */
    size_t bytes() const { return bytes_; }

private:
    struct entry {
        std::string key;
        /* The entity tag the answer was sent under. */
        std::string version;
        /* The answer without its nonces and validator lines. */
        std::string text;
        /* Where, in text, the validator lines go, and each nonce (in
         * order, none before validators_at). */
        size_t validators_at = 0;
        std::vector<size_t> nonce_at;
        size_t cost() const;
    };
    using index = std::unordered_map<std::string_view, std::list<entry>::iterator>;
    void drop(index::iterator at);
    void drop_oldest();

    size_t budget_;
    size_t bytes_ = 0;
    /* Most recently used first. */
    std::list<entry> order_;
    index by_key_;
};

#endif
