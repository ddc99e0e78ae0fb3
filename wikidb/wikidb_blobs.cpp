/* A page's text at a commit read by its object name, which the index
 * knows, rather than by "commit:path", which makes git read the commit's
 * trees: on a wiki of many pages the flat pages/ tree is most of the cost
 * of a diff or an old revision. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "wikidb_blobs.h"
#include "wikidb_buf.h"
#include "wikidb_git.h"
#include "wikidb_store.h"
#include "wikidb_util.h"

extern char **environ;

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Whether the configuration file at path may name an attributes file of its
 * own; a file that cannot be read says nothing. */
bool names_attributes_file(const std::string &path)
{
    unique_fd fd = open_fd(path.c_str(), O_RDONLY);
    strbuf text;
    if (!fd || strbuf_read_fd(&text, fd.get(), 4096) != 0 || !text.data) return false;
    return strcasestr(text.data, "attributesfile") != nullptr;
}

/* Whether git attributes could apply to the page file rel: a diff driver, a
 * text conversion or a binary mark changes what git answers for the path,
 * and git sees none of them when given an object name alone.  Looks for
 * every attributes file git reads and for a setting or variable that names
 * another; true when any exists. */
bool attributes_may_apply(const char *root, std::string_view rel)
{
    for (char **e = environ; e && *e; e++)
        if (strncmp(*e, "GIT_CONFIG", 10) == 0 || strncmp(*e, "GIT_ATTR", 8) == 0) return true;
    const std::string top(root);
    if (exists(top + "/.git/info/attributes") || exists(top + "/.gitattributes") ||
        exists("/etc/gitattributes"))
        return true;
    for (size_t slash = rel.find('/'); slash != std::string_view::npos;
         slash = rel.find('/', slash + 1))
        if (exists(top + "/" + std::string(rel.substr(0, slash)) + "/.gitattributes")) return true;
    std::string xdg;
    if (const char *x = getenv("XDG_CONFIG_HOME"); x && x[0])
        xdg = std::string(x) + "/git/";
    else if (const char *home = getenv("HOME"); home && home[0])
        xdg = std::string(home) + "/.config/git/";
    if (!xdg.empty() && (exists(xdg + "attributes") || names_attributes_file(xdg + "config")))
        return true;
    if (const char *home = getenv("HOME");
        home && home[0] && names_attributes_file(std::string(home) + "/.gitconfig"))
        return true;
    return names_attributes_file(top + "/.git/config") || names_attributes_file("/etc/gitconfig");
}

/* Replaces in line every occurrence of the object name `name` with path. */
void replace_name(std::string &line, std::string_view name, std::string_view path)
{
    for (size_t at = line.find(name); at != std::string::npos;
         at = line.find(name, at + path.size()))
        line.replace(at, name.size(), path);
}

} // namespace

std::string page_blob_at(wikidb_handle *h, const page_path &pp, const char *commit)
{
    std::string blob;
    index_db *index = current_index(h);
    if (!index || !commit || !index_page_blob(*index, pp.rel, commit, blob) ||
        attributes_may_apply(h->root, pp.rel))
        blob.clear();
    clear_error();
    return blob;
}

bool page_file_at(const char *root, const char *title, const char *rel, const char *commit)
{
    char object[700];
    snprintf(object, sizeof object, "%s:%s", commit, rel);
    const char *argv[] = {"cat-file", "-t", object};
    strbuf out;
    if (run_git(root, argv, &out) != 0) return false;
    if (out.view() == "blob\n") {
        clear_error();
        return true;
    }
    set_error("Page %s has no text at revision %s", title, commit);
    return false;
}

bool diff_blobs_as_path(const char *root, const std::string &from_blob, const std::string &to_blob,
                        std::string_view rel, strbuf &out)
{
    /* git quotes a path holding such bytes, and marks one holding a space
     * with a tab at the end of its "---" and "+++" lines. */
    for (char c : rel)
        if (c <= ' ' || c == '"' || c == '\\' || c == 0x7f) return false;
    out = strbuf();
    if (from_blob == to_blob) return true;
    const char *argv[] = {"diff", from_blob.c_str(), to_blob.c_str()};
    strbuf raw;
    if (run_git(root, argv, &raw) != 0) {
        clear_error();
        return false;
    }
    /* Up to the first hunk, the lines that name the two sides name the
     * objects; a diff between commits names the path there. */
    std::string_view text = raw.view();
    std::string head;
    bool named = false;
    while (!text.empty() && !text.starts_with("@@")) {
        size_t nl = text.find('\n');
        nl = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string line(text.substr(0, nl));
        text.remove_prefix(nl);
        if (line.starts_with("diff --git ")) {
            named = line.find(from_blob) != std::string::npos &&
                    line.find(to_blob) != std::string::npos;
        }
        if (line.starts_with("diff --git ") || line.starts_with("--- ") ||
            line.starts_with("+++ ") || line.starts_with("Binary files ")) {
            replace_name(line, from_blob, rel);
            replace_name(line, to_blob, rel);
        }
        head += line;
    }
    if (!named || strbuf_append_str(&out, head) || strbuf_append_str(&out, text)) return false;
    return true;
}
