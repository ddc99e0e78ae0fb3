/* The states of many files at once (wikidb_stat.cpp).  Not exported from
 * the shared library. */
#ifndef HALBRIN_WIKIDB_STAT_H
#define HALBRIN_WIKIDB_STAT_H

#include <stdint.h>

#include <span>

/* What stat_files reports of one file; all zero when it cannot be seen. */
struct file_state {
    bool exists = false;
    bool regular = false; /* a regular file, not a symbolic link */
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0, ino = 0;
};

/* The states of the files paths[i], each relative to the folder dirs[i]
 * (AT_FDCWD for the working folder), a final symbolic link not followed,
 * into out[i]: many at a time where the kernel allows, one by one where
 * not. */
void stat_files(std::span<const int> dirs, std::span<const char *const> paths,
                std::span<file_state> out);

#endif
