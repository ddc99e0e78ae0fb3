#include "answer_cache.h"

namespace {

/* What the lists and the map spend on an entry beside its texts, roughly:
 * enough that many tiny answers still count against the budget. */
constexpr size_t s_entry_overhead = 160;

}  // namespace

answer_cache::answer_cache(size_t budget) : budget_(budget) {}

size_t answer_cache::entry::cost() const {
    return key.size() + version.size() + text.size() + nonce_at.size() * sizeof(size_t) + s_entry_overhead;
}

bool answer_cache::answer(const std::string &key, std::string_view version, std::string_view nonce,
                          std::string_view validators, FILE *out) {
    const auto found = by_key_.find(key);
    if (found == by_key_.end()) return false;
    if (found->second->version != version) {
        /* What it showed has changed: it will never be sent again. */
        drop(found);
        return false;
    }
    order_.splice(order_.begin(), order_, found->second);
    const entry &e = *found->second;
    const std::string_view text = e.text;
    size_t from = 0;
    bool validators_written = false;
    auto copy_to = [&](size_t to) {
        std::fwrite(text.data() + from, 1, to - from, out);
        from = to;
    };
    for (const size_t at : e.nonce_at) {
        if (!validators_written && e.validators_at <= at) {
            copy_to(e.validators_at);
            std::fwrite(validators.data(), 1, validators.size(), out);
            validators_written = true;
        }
        copy_to(at);
        std::fwrite(nonce.data(), 1, nonce.size(), out);
    }
    if (!validators_written) {
        copy_to(e.validators_at);
        std::fwrite(validators.data(), 1, validators.size(), out);
    }
    copy_to(text.size());
    return true;
}

void answer_cache::keep(const std::string &key, std::string_view version, std::string_view answer,
                        std::string_view nonce, std::string_view validators) {
    if (nonce.empty() || answer.size() > budget_ / 8) return;
    const size_t header_end = answer.find("\r\n\r\n");
    if (header_end == std::string_view::npos) return;
    const size_t validators_end = header_end + 2;
    if (validators_end < validators.size() ||
        answer.substr(validators_end - validators.size(), validators.size()) != validators)
        return;
    const size_t validators_at = validators_end - validators.size();
    entry e;
    e.key = key;
    e.version = version;
    e.text.reserve(answer.size());
    /* The answer with the validator lines and every nonce cut out, each
     * cut's place noted as a position in the text as it is cut. */
    size_t from = 0;
    auto cut = [&](size_t at, size_t length) {
        e.text.append(answer.substr(from, at - from));
        from = at + length;
    };
    bool validators_cut = false;
    for (size_t at = answer.find(nonce); at != std::string_view::npos; at = answer.find(nonce, at + nonce.size())) {
        /* The validator lines are the dispatcher's, made before any nonce
         * was written: a nonce across them is not the answer's. */
        if (at < validators_end && at + nonce.size() > validators_at) return;
        if (!validators_cut && validators_at < at) {
            cut(validators_at, validators.size());
            e.validators_at = e.text.size();
            validators_cut = true;
        }
        cut(at, nonce.size());
        e.nonce_at.push_back(e.text.size());
    }
    if (!validators_cut) {
        cut(validators_at, validators.size());
        e.validators_at = e.text.size();
    }
    cut(answer.size(), 0);
    if (const auto old = by_key_.find(key); old != by_key_.end()) drop(old);
    const size_t cost = e.cost();
    while (!order_.empty() && bytes_ + cost > budget_) drop_oldest();
    order_.push_front(std::move(e));
    by_key_.emplace(order_.front().key, order_.begin());
    bytes_ += cost;
}

void answer_cache::drop(index::iterator at) {
    /* The map's key is a view of the entry's: the entry goes last. */
    const std::list<entry>::iterator e = at->second;
    bytes_ -= e->cost();
    by_key_.erase(at);
    order_.erase(e);
}

void answer_cache::drop_oldest() { drop(by_key_.find(order_.back().key)); }
