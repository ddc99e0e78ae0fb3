#include "kept_inputs.h"

#include <sys/stat.h>

#include "wikidb_watch.h"

namespace {

/* Bounds on what is remembered: a few configurations (one for each set of
 * the wiki's variables the server sends), and tags of pages by the
 * thousand, whatever titles clients make up. */
constexpr size_t s_configs_most = 16;
constexpr size_t s_tag_parts_most = 4096;

/* What memo holds under key, or null. */
template <class T>
const T *s_find(const std::unordered_map<std::string, T> &memo, std::string_view key) {
    const auto found = memo.find(std::string(key));
    return found == memo.end() ? nullptr : &found->second;
}

/* Puts value under key in memo, which is emptied first once it holds most. */
template <class T>
void s_keep(std::unordered_map<std::string, T> &memo, size_t most, std::string key, const T &value) {
    if (memo.size() >= most) memo.clear();
    memo.insert_or_assign(std::move(key), value);
}

bool s_is_link(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

kept_inputs::kept_inputs() : watch_(std::make_unique<change_watch>()) {}

kept_inputs::~kept_inputs() = default;

void kept_inputs::forget() {
    armed_ = false;
    roots_.clear();
    configs_.clear();
    tag_parts_.clear();
}

void kept_inputs::begin_request(const char *config_dir) {
    const std::string_view dir = config_dir ? config_dir : "";
    if (armed_ && dir == config_dir_ && watch_->quiet()) return;
    forget();
    config_dir_ = dir;
    if (!watch_->start()) return;
    if (!config_dir_.empty()) {
        /* wiki_cfg_load's two places; a configuration file that is a link
         * changes where no watch is. */
        for (const std::string &folder : {config_dir_, config_dir_ + "/.."})
            if (!watch_->add(folder, false) || s_is_link(folder + "/config.json")) return;
    }
    armed_ = true;
}

const wiki_cfg *kept_inputs::config(std::string_view key) const { return armed_ ? s_find(configs_, key) : nullptr; }

void kept_inputs::keep_config(std::string key, const wiki_cfg &cfg) {
    if (armed_) s_keep(configs_, s_configs_most, std::move(key), cfg);
}

bool kept_inputs::watch_root(const char *root) {
    if (!armed_ || !root || !root[0]) return false;
    for (const auto &[r, watched] : roots_)
        if (r == root) return watched;
    /* HEAD and packed-refs in .git, the branches below refs, the page
     * files below pages.  A root that cannot be watched is read afresh
     * each time, and the watch stays for the configuration. */
    const std::string base = root;
    const bool watched = !s_is_link(base + "/.git/HEAD") && watch_->add(base + "/.git", false) &&
                         watch_->add(base + "/.git/refs", true) && watch_->add(base + "/pages", true);
    roots_.emplace_back(base, watched);
    return watched;
}

const kept_tag_part *kept_inputs::tag_part(std::string_view key) const {
    return armed_ ? s_find(tag_parts_, key) : nullptr;
}

void kept_inputs::keep_tag_part(std::string key, const kept_tag_part &part) {
    if (armed_) s_keep(tag_parts_, s_tag_parts_most, std::move(key), part);
}
