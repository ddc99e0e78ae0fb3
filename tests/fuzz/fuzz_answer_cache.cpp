// A worker's kept answers under sequences of keeps and look-ups: every
// answer sent is the one last kept for its key, as the version asked for,
// with the request's own nonce and validators in place of those it was
// kept with, and the cache never holds more than its budget.  The input is read as operations, one byte naming
// each and the next ones its arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "answer_cache.h"

namespace {

constexpr size_t k_budget = 4096;

class input {
public:
    input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A text of up to max bytes from letters, digits, ':', ' ' and line
    // ends (never an upper-case letter, which only nonces hold).
    std::string text(size_t max) {
        static const char kinds[] = "abcxyz019: \r\n";
        std::string t(byte() % (max + 1), ' ');
        for (char &c : t) c = kinds[byte() % (sizeof kinds - 1)];
        return t;
    }

private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
};

// An answer as parts: texts with the nonce between each two, the header
// block's last part ending just before the validators.
struct shaped {
    std::vector<std::string> head, body;
    std::string render(const std::string &nonce, const std::string &validators) const {
        std::string out;
        for (size_t i = 0; i < head.size(); ++i) out += (i ? nonce : "") + head[i];
        out += validators + "\r\n";
        for (size_t i = 0; i < body.size(); ++i) out += (i ? nonce : "") + body[i];
        return out;
    }
};

// Header lines: each one a non-empty line, so that the block ends only
// after the validators.
std::string header_line(input &in) {
    std::string line = "h:";
    for (const char c : in.text(12))
        if (c != '\r' && c != '\n') line += c;
    return line + "\r\n";
}

std::string nonce_of(input &in) {
    std::string n(1 + in.byte() % 8, 'A');
    for (char &c : n) c = static_cast<char>('A' + in.byte() % 26);
    return n;
}

std::string validators_of(input &in) {
    std::string v;
    for (int lines = in.byte() % 3; lines > 0; --lines) v += header_line(in);
    return v;
}

std::string sent(answer_cache &cache, const std::string &key, const std::string &version, const std::string &nonce,
                 const std::string &v) {
    char *bytes = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&bytes, &size);
    if (!out) std::abort();
    const bool found = cache.answer(key, version, nonce, v, out);
    std::fclose(out);
    std::string text(bytes, size);
    std::free(bytes);
    return found ? text : "\x01none";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input in(data, size);
    answer_cache cache(k_budget);
    std::map<std::string, std::pair<std::string, shaped>> kept;  // key -> version, answer
    while (!in.empty()) {
        const std::string key(1, static_cast<char>('k' + in.byte() % 6));
        const std::string version(1, static_cast<char>('1' + in.byte() % 3));
        if (in.byte() % 2 == 0) {
            shaped a;
            for (int n = in.byte() % 4; n >= 0; --n) a.head.push_back(header_line(in));
            for (int n = in.byte() % 4; n >= 0; --n) a.body.push_back(in.text(in.byte() % 2 ? 40 : 900));
            const std::string nonce = nonce_of(in), validators = validators_of(in);
            const std::string whole = a.render(nonce, validators);
            cache.keep(key, version, whole, nonce, validators);
            if (whole.size() <= k_budget / 8) {
                kept[key] = {version, a};
                // A kept answer is there at once.
                if (sent(cache, key, version, "Q", "") != a.render("Q", "")) std::abort();
            }
        } else {
            const std::string nonce = nonce_of(in), validators = validators_of(in);
            const std::string got = sent(cache, key, version, nonce, validators);
            const auto model = kept.find(key);
            // Evicted or outdated answers may be gone; one that is sent is
            // the last kept, and of the version asked for.
            if (got != "\x01none" && (model == kept.end() || model->second.first != version ||
                                       got != model->second.second.render(nonce, validators)))
                std::abort();
            // Asked for as another version, it is gone for good.
            if (model != kept.end() && model->second.first != version) kept.erase(model);
        }
        if (cache.bytes() > k_budget) std::abort();
    }
    return 0;
}
