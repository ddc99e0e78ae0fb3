/* The fixture of the tests that drive the store through its functions: a
 * fresh wiki open in a handle, in a folder removed afterwards; and the
 * reading of the store's JSON documents that those tests share. */
#ifndef HALBRIN_WIKIDB_STORE_TEST_H
#define HALBRIN_WIKIDB_STORE_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wikidb.h"
#include "wikidb_test_util.h"

namespace wdbtest {

/* The string or number values of one key in a JSON array of flat objects,
 * escapes left as they are: enough for the documents the store writes.  The
 * search goes on after each value, so a key quoted inside a string does not
 * count. */
inline std::vector<std::string> values_of(const std::string &doc, const std::string &key)
{
    std::vector<std::string> vals;
    const std::string pat = "\"" + key + "\":";
    size_t pos = 0;
    while ((pos = doc.find(pat, pos)) != std::string::npos) {
        pos += pat.size();
        if (doc[pos] == '"') {
            size_t end = pos + 1;
            while (doc[end] != '"') end += doc[end] == '\\' ? 2 : 1;
            vals.push_back(doc.substr(pos + 1, end - pos - 1));
            pos = end;
        } else {
            const size_t end = doc.find_first_of(",}", pos);
            vals.push_back(doc.substr(pos, end - pos));
            pos = end;
        }
    }
    return vals;
}

class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string root;
    wikidb_handle *h = nullptr;

    void SetUp() override
    {
        root = dir / "wiki";
        h = wikidb_open(root.c_str());
        ASSERT_NE(h, nullptr) << wikidb_last_error();
    }
    void TearDown() override { wikidb_close(h); }

    /* The full hash of the commit rev names in the wiki. */
    std::string head(const char *rev = "HEAD")
    {
        return git(root, std::string("rev-parse ") + rev).substr(0, 40);
    }
};

} // namespace wdbtest

#endif
