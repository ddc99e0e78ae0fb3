#include "media_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "file_type.h"
#include "picture.h"
#include "wikidb_ext.h"

namespace {

constexpr const char *s_cache_folder = "/.git/halbrin-media";

std::string s_folder(wikidb_handle *db) { return std::string(wikidb_root(db)) + s_cache_folder; }

/* The record of a file name: its 64-bit FNV-1a hash in hex, a name of
 * fixed length whatever the file's name holds; the record repeats the
 * name, so that two names of one hash never pass for each other. */
std::string s_record_path(wikidb_handle *db, std::string_view name) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, "/name-%016" PRIx64, hash);
    return s_folder(db) + leaf;
}

/* Writes bytes to path through a temporary name and a rename, so that a
 * reader sees the old file or the whole new one; a failure leaves
 * nothing (a cache that cannot be written is only slower). */
void s_write_whole(const std::string &path, std::string_view bytes) {
    mkdir((std::string(path.substr(0, path.rfind('/')))).c_str(), 0777);
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            unlink(tmp.c_str());
            return;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

bool s_read_whole(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

std::string s_stamp_text(const wikidb_file_stamp &s) {
    return std::to_string(s.size) + " " + std::to_string(s.mtime_ns) + " " + std::to_string(s.inode);
}

}  // namespace

bool media_facts_of(wikidb_handle *db, const char *name, bool measure, media_facts &facts) {
    wikidb_file_stamp stamp{};
    if (wikidb_file_exists(db, name, &stamp) != 1) return false;
    const std::string path = s_record_path(db, name);
    std::string record;
    if (s_read_whole(path, record)) {
        /* "STAMP\nBLOB TYPE WIDTH HEIGHT SIZE\nNAME" */
        std::istringstream lines(record);
        std::string stamp_line, facts_line, recorded_name;
        std::getline(lines, stamp_line);
        std::getline(lines, facts_line);
        std::getline(lines, recorded_name, '\0');
        std::istringstream fields(facts_line);
        media_facts f;
        if (stamp_line == s_stamp_text(stamp) && recorded_name == name &&
            (fields >> f.blob >> f.type >> f.width >> f.height >> f.size) &&
            (!measure || !file_type_is_raster(f.type) || f.width > 0)) {
            facts = std::move(f);
            return true;
        }
    }
    wikidb_file_bytes bytes;
    if (wikidb_get_file(db, name, nullptr, &bytes) != 0) return false;
    const std::string_view view(bytes.data, bytes.size);
    media_facts f;
    f.type = file_type_detect(view);
    f.blob = bytes.blob;
    f.size = static_cast<long long>(bytes.size);
    picture_size size;
    if (measure && file_type_is_raster(f.type) && picture_measure(view, size).empty()) {
        f.width = size.width;
        f.height = size.height;
    } else if (f.type == "image/svg+xml") {
        /* Read from its text, which costs no picture library. */
        file_type_svg_size(view, f.width, f.height);
    }
    media_facts_record(db, name, f);
    facts = std::move(f);
    return true;
}

void media_facts_record(wikidb_handle *db, const char *name, const media_facts &facts) {
    wikidb_file_stamp stamp{};
    if (wikidb_file_exists(db, name, &stamp) != 1) return;
    const std::string record = s_stamp_text(stamp) + "\n" + facts.blob + " " + facts.type + " " +
                               std::to_string(facts.width) + " " + std::to_string(facts.height) + " " +
                               std::to_string(facts.size) + "\n" + name;
    s_write_whole(s_record_path(db, name), record);
}

bool media_copy_load(wikidb_handle *db, std::string_view blob, int width, const char *suffix, std::string &out) {
    return s_read_whole(s_folder(db) + "/" + std::string(blob) + "-" + std::to_string(width) + suffix, out);
}

void media_copy_store(wikidb_handle *db, std::string_view blob, int width, const char *suffix,
                      std::string_view bytes) {
    s_write_whole(s_folder(db) + "/" + std::string(blob) + "-" + std::to_string(width) + suffix, bytes);
}
