#include "code_highlight.h"

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <map>
#include <memory>

namespace {

/* The token kinds the skin colours; any other kind is written as text. */
constexpr const char *s_classed_kinds[] = {"keyword", "type",     "usertype", "string",   "regexp",
                                           "specialchar", "comment", "number", "preproc", "symbol",
                                           "function", "cbracket", "todo",     "predef_var", "predef_func",
                                           "classname", "variable", "label",   "url"};

void s_append_escaped(std::string &out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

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
        s_append_escaped(out, text);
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
