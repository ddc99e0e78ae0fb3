#include "code_highlight.h"

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "hb_escape.h"

namespace {

/* The token kinds the skin colours; any other kind is written as text. */
constexpr const char *s_classed_kinds[] = {"keyword", "type",     "usertype", "string",   "regexp",
                                           "specialchar", "comment", "number", "preproc", "symbol",
                                           "function", "cbracket", "todo",     "predef_var", "predef_func",
                                           "classname", "variable", "label",   "url"};

/* The line being built, and the kind of the span it ends with (null when
 * it ends with plain text). */
struct line_state {
    std::string text;
    const char *open_kind = nullptr;
};

/* Writes each token it is given into the line being built, in a span of
 * its kind's class (none for plain text); a token of the kind the line's
 * last span has joins that span. */
class class_formatter : public srchilite::Formatter {
public:
    class_formatter(line_state *line, const char *kind) : line_(line), kind_(kind) {}
    void format(const std::string &text, const srchilite::FormatterParams *) override {
        constexpr std::string_view close = "</span>";
        if (text.empty()) return;
        std::string &out = line_->text;
        if (kind_ && line_->open_kind == kind_) {
            out.resize(out.size() - close.size());
        } else if (kind_) {
            out += "<span class=\"hl-";
            out += kind_;
            out += "\">";
        }
        html_escape_append(out, text);
        if (kind_) out += close;
        line_->open_kind = kind_;
    }

private:
    line_state *line_;
    const char *kind_;
};

/* What the process keeps between blocks: the language map and each
 * language's rules, read once however many blocks use them. */
struct highlighter_cache {
    srchilite::RegexRuleFactory factory;
    srchilite::LangDefManager definitions{&factory};
    std::unique_ptr<srchilite::LangMap> names;
    std::map<std::string, srchilite::HighlightStatePtr, std::less<>> states;
    std::string data_dir;
};

highlighter_cache &s_cache() {
    static highlighter_cache cache;
    if (!cache.names) {
        cache.data_dir = srchilite::Settings::retrieveDataDir();
        cache.names = std::make_unique<srchilite::LangMap>(cache.data_dir, "lang.map");
        cache.names->open();
    }
    return cache;
}

/* The definition file of a language name ("" when there is none).  Names
 * are letters, digits, '+', '-' and '_' only, so no name reaches outside
 * the definitions' folder. */
std::string s_definition_file(std::string_view lang) {
    if (lang.empty() || lang.size() > 32) return {};
    for (const char c : lang)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '_'))
            return {};
    std::string name(lang);
    std::string file = s_cache().names->getFileName(name);
    if (file.empty()) {
        for (char &c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        file = s_cache().names->getFileName(name);
    }
    return file;
}

}  // namespace

bool code_highlight_knows(std::string_view lang) {
    try {
        return !s_definition_file(lang).empty();
    } catch (...) {
        return false;
    }
}

bool code_highlight_lines(std::string_view lang, std::string_view code, std::vector<std::string> &lines) {
    lines.clear();
    try {
        const std::string file = s_definition_file(lang);
        if (file.empty()) return false;
        highlighter_cache &cache = s_cache();
        auto known = cache.states.find(file);
        if (known == cache.states.end())
            known = cache.states.emplace(file, cache.definitions.getHighlightState(cache.data_dir, file)).first;
        line_state line;
        srchilite::FormatterManager formatters(srchilite::FormatterPtr(new class_formatter(&line, nullptr)));
        for (const char *kind : s_classed_kinds)
            formatters.addFormatter(kind, srchilite::FormatterPtr(new class_formatter(&line, kind)));
        srchilite::SourceHighlighter highlighter(known->second);
        highlighter.setFormatterManager(&formatters);
        srchilite::FormatterParams params;
        highlighter.setFormatterParams(&params);
        size_t from = 0;
        while (from <= code.size()) {
            const size_t lf = code.find('\n', from);
            const size_t end = lf == std::string_view::npos ? code.size() : lf;
            line = {};
            highlighter.highlightParagraph(std::string(code.substr(from, end - from)));
            lines.push_back(std::move(line.text));
            if (lf == std::string_view::npos) break;
            from = lf + 1;
        }
        return true;
    } catch (...) {
        /* A definition that does not parse, or memory that runs out: the
         * code is shown plain. */
        lines.clear();
        return false;
    }
}

namespace {

/* What a cached file starts with: a change of the highlighter's output
 * changes it, and files of another form are not read. */
constexpr std::string_view s_cache_form = "hb-code-1\n";

/* The file name of a language and text: two FNV-1a hashes, 128 bits, so
 * that texts do not meet by chance. */
std::string s_cache_name(std::string_view lang, std::string_view code) {
    unsigned long long a = 0xcbf29ce484222325ULL, b = 0x84222325cbf29ce4ULL;
    const auto add = [&](std::string_view bytes) {
        for (const char c : bytes) {
            a = (a ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
            b = (b ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
        a = (a ^ 0xff) * 0x100000001b3ULL;
        b = (b ^ 0xfe) * 0x100000001b3ULL;
    };
    add(s_cache_form);
    add(lang);
    add(code);
    char name[40];
    std::snprintf(name, sizeof name, "%016llx%016llx", a, b);
    return name;
}

}  // namespace

bool code_highlight_lines_cached(const std::string &cache_dir, std::string_view lang, std::string_view code,
                                 std::vector<std::string> &lines) {
    lines.clear();
    try {
        if (cache_dir.empty()) return code_highlight_lines(lang, code, lines);
        const std::string path = cache_dir + "/" + s_cache_name(lang, code);
        std::ifstream cached(path, std::ios::binary);
        std::stringstream text;
        if (cached && (text << cached.rdbuf())) {
            const std::string whole = text.str();
            if (whole.starts_with(s_cache_form)) {
                /* A line of highlighted HTML holds no line feed. */
                std::string_view rest = std::string_view(whole).substr(s_cache_form.size());
                for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1))
                    lines.emplace_back(rest.substr(0, lf));
                return true;
            }
        }
        if (!code_highlight_lines(lang, code, lines)) return false;
        std::string out(s_cache_form);
        for (const std::string &line : lines) {
            out += line;
            out += '\n';
        }
        /* Written aside and renamed: a reader sees a whole file or none. */
        ::mkdir(cache_dir.c_str(), 0777);
        const std::string aside = path + "." + std::to_string(::getpid());
        const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return true;
        const bool written = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::close(fd);
        if (!written || ::rename(aside.c_str(), path.c_str()) != 0) ::unlink(aside.c_str());
        return true;
    } catch (...) {
        lines.clear();
        return false;
    }
}
