#include "file_type.h"

#include <magic.h>

#include <algorithm>
#include <memory>

#include "hb_escape.h"

namespace {

constexpr std::string_view s_unknown_type = "application/octet-stream";

/* The extensions the wiki knows, with the one type each promises. */
struct s_extension {
    std::string_view ext, type;
};
constexpr s_extension s_extensions[] = {
    {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},      {"gif", "image/gif"},       {"webp", "image/webp"},
    {"svg", "image/svg+xml"},   {"pdf", "application/pdf"}, {"txt", "text/plain"},
    {"text", "text/plain"},     {"csv", "text/csv"},        {"zip", "application/zip"},
    {"mp3", "audio/mpeg"},      {"mp4", "video/mp4"},       {"ogg", "audio/ogg"},
};

char s_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string s_lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), s_lower);
    return out;
}

/* Whether type is a word of the list (separated by blanks or commas). */
bool s_listed(std::string_view list, std::string_view type) {
    while (!list.empty()) {
        const size_t start = list.find_first_not_of(" ,\t");
        if (start == std::string_view::npos) return false;
        list.remove_prefix(start);
        const size_t end = std::min(list.find_first_of(" ,\t"), list.size());
        if (list.substr(0, end) == type) return true;
        list.remove_prefix(end);
    }
    return false;
}

struct s_magic_closer {
    void operator()(magic_t m) const noexcept { magic_close(m); }
};

}  // namespace

std::string file_type_detect(std::string_view bytes) {
    std::unique_ptr<std::remove_pointer_t<magic_t>, s_magic_closer> magic(
        magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_NO_CHECK_COMPRESS));
    if (!magic || magic_load(magic.get(), nullptr) != 0) return std::string(s_unknown_type);
    const char *type = magic_buffer(magic.get(), bytes.data(), bytes.size());
    return type ? std::string(type) : std::string(s_unknown_type);
}

std::string_view file_type_of_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    const std::string ext = s_lowered(name.substr(dot + 1));
    for (const s_extension &e : s_extensions)
        if (e.ext == ext) return e.type;
    return {};
}

std::string file_type_refusal(const wiki_cfg &cfg, std::string_view name, std::string_view detected) {
    const std::string_view promised = file_type_of_name(name);
    if (!promised.empty() && promised != detected)
        return "the name says " + std::string(promised) + " but the bytes are " + std::string(detected);
    if (!s_listed(cfg.upload_types, detected))
        return "files of type " + std::string(detected) + " are not taken by this wiki";
    if (promised.empty())
        return "the name must end in the extension of its type (the bytes are " + std::string(detected) + ")";
    return {};
}

bool file_type_is_raster(std::string_view type) {
    return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
}

bool file_type_is_inline(std::string_view type) {
    return file_type_is_raster(type) || type == "image/svg+xml" || type == "application/pdf";
}

bool file_type_svg_is_active(std::string_view bytes) {
    const std::string text = s_lowered(bytes);
    for (std::string_view marker : {"<script", "foreignobject", "javascript:", "<iframe", "<embed", "<object",
                                    "@import", "<!entity", "<?xml-stylesheet"})
        if (text.find(marker) != std::string::npos) return true;
    /* Event attributes: "on" and a letter after a blank, a quote or a '/'
     * (attributes may follow one another with no blank between). */
    for (size_t at = text.find("on"); at != std::string::npos; at = text.find("on", at + 1)) {
        if (at == 0 || at + 2 >= text.size()) continue;
        const char before = text[at - 1];
        const bool starts_attribute = before == ' ' || before == '\t' || before == '\n' || before == '\r' ||
                                      before == '"' || before == '\'' || before == '/';
        size_t end = at + 2;
        while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
        while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n')) ++end;
        if (starts_attribute && end > at + 2 && end < text.size() && text[end] == '=') return true;
    }
    /* References: href (xlink or not) and url(...) must stay inside the
     * file ('#') or be data. */
    for (std::string_view key : {"href", "url("}) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            size_t v = at + key.size();
            while (v < text.size() && (text[v] == ' ' || text[v] == '=' || text[v] == '"' || text[v] == '\'' ||
                                       text[v] == '\n' || text[v] == '\t'))
                ++v;
            if (v >= text.size()) return true;
            if (text[v] != '#' && text.compare(v, 5, "data:") != 0) return true;
        }
    }
    return false;
}

std::string file_type_disposition(std::string_view type, std::string_view bytes, std::string_view name) {
    const bool show = file_type_is_inline(type) && !(type == "image/svg+xml" && file_type_svg_is_active(bytes));
    const std::string leaf(name.substr(name.find_last_of('/') == std::string_view::npos ? 0
                                                                                          : name.find_last_of('/') + 1));
    char encoded[1024];
    url_encode(leaf.c_str(), encoded, sizeof encoded);
    return std::string(show ? "inline" : "attachment") + "; filename*=UTF-8''" + encoded;
}
