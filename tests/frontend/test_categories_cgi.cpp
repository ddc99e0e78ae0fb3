/* Categories as real CGI processes: the box at a page's end, the
 * category's page from the store's index, "What links here" and the
 * incategory: search filter, through saves, moves and deletes. */
#include <string>

#include "cgi_wiki_test.h"
#include "wikidb_ext.h"

namespace {

class CategoriesCgi : public CgiWikiTest {
protected:
    std::string get(const char *program, const std::string &path, const std::string &query = "") {
        return run(program, {"PATH_INFO=" + path, "QUERY_STRING=" + query}).body;
    }
    /* The titles of a category page's JSON list, in order, joined by ",". */
    std::string listed(const std::string &json, const std::string &list) {
        std::string titles;
        size_t at = json.find("\"" + list + "\": [");
        const size_t end = json.find(']', at);
        while ((at = json.find("{\"title\": \"", at)) < end) {
            at += 11;
            if (!titles.empty()) titles += ',';
            titles += json.substr(at, json.find('"', at) - at);
        }
        return titles;
    }
    void save_all() {
        save("Anvil", "iron [[Category:Tools|hammer]] block\n");
        save("Bolt", "[[category:Tools]]\n[[Category:Parts]]\n");
        save("Chisel", "see [[:Category:Tools]] and [[:Category:Empty]]\n");
        save("Category:Hand_tools", "Small ones. [[Category:Tools]]\n");
        save("File:Saw.png", "[[Category:Tools|saw]]\n");
        save("Drill", "[[Category:Tools|awl]] [[Category:Tools|zz]]\n");
    }
};

TEST_F(CategoriesCgi, PageShowsItsCategoriesAtTheEnd) {
    save_all();
    const std::string body = get("wiki", "/wiki/Bolt");
    EXPECT_EQ(body.find("Category:Tools"), std::string::npos);
    EXPECT_NE(body.find("<div class=\"tsy-catlinks\" id=\"catlinks\"><span class=\"tsy-catlinks-label\">Categories:"
                        "</span><ul><li><a href=\"/wiki/Category%3ATools\">Tools</a></li><li><a "
                        "href=\"/wiki/Category%3AParts\">Parts</a></li></ul></div>"),
              std::string::npos)
        << body;
    /* a link to a category is a link, and files nothing; a category with
     * members has a page (200) even without text of its own, so only the
     * empty one is a red link */
    const std::string chisel = get("wiki", "/wiki/Chisel");
    EXPECT_NE(chisel.find("see <a href=\"/wiki/Category%3ATools\""), std::string::npos) << chisel;
    EXPECT_NE(chisel.find("and <a class=\"new\" href=\"/edit/Category%3AEmpty\""), std::string::npos) << chisel;
    EXPECT_EQ(chisel.find("catlinks"), std::string::npos);
}

TEST_F(CategoriesCgi, CategoryPageListsItsMembersByKey) {
    save_all();
    /* twice: the first request builds the index, the second answers from it */
    for (int round = 0; round < 2; ++round) {
        const cgi_response r = run("wiki", {"PATH_INFO=/wiki/Category:Tools"});
        EXPECT_EQ(status_of(r), "Status: 200 OK") << "no text of its own, but members";
        EXPECT_NE(r.body.find("<h2>Subcategories</h2>\n<p>This category holds 1 subcategory.</p>"), std::string::npos);
        EXPECT_NE(r.body.find("<h2>Pages in this category</h2>\n<p>This category holds 3 pages.</p>"),
                  std::string::npos);
        EXPECT_NE(r.body.find("<h2>Files in this category</h2>\n<p>This category holds 1 file.</p>"), std::string::npos);
        /* grouped by the first letter of the sort key: awl (Drill), Bolt,
         * hammer (Anvil) */
        const size_t a = r.body.find("<h3>A</h3><ul>\n<li><a href=\"/wiki/Drill\">Drill</a>");
        const size_t b = r.body.find("<h3>B</h3><ul>\n<li><a href=\"/wiki/Bolt\">Bolt</a>");
        const size_t h = r.body.find("<h3>H</h3><ul>\n<li><a href=\"/wiki/Anvil\">Anvil</a>");
        EXPECT_TRUE(a != std::string::npos && a < b && b < h && h != std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("/wiki/Chisel"), std::string::npos);

        const std::string json = get("wiki", "/wiki/Category:Tools", "format=json");
        EXPECT_TRUE(is_valid_json(json)) << json;
        EXPECT_NE(json.find("\"exists\": false"), std::string::npos);
        EXPECT_EQ(listed(json, "subcategories"), "Category:Hand_tools");
        EXPECT_EQ(listed(json, "pages"), "Drill,Bolt,Anvil");
        EXPECT_EQ(listed(json, "files"), "File:Saw.png");
        EXPECT_NE(json.find("{\"title\": \"Anvil\", \"sortkey\": \"hammer\"}"), std::string::npos);
    }
    /* its own text first, then the members */
    save("Category:Tools", "Things to work with.\n");
    const std::string body = get("wiki", "/wiki/Category:Tools");
    EXPECT_LT(body.find("Things to work with."), body.find("Pages in this category"));
    /* a category that holds nothing and has no text is missing */
    EXPECT_EQ(status_of(run("wiki", {"PATH_INFO=/wiki/Category:Empty"})), "Status: 404 Not Found");
}

TEST_F(CategoriesCgi, MembersFollowSavesMovesAndDeletes) {
    save_all();
    const std::string json_query = "format=json";
    EXPECT_EQ(listed(get("wiki", "/wiki/Category:Tools", json_query), "pages"), "Drill,Bolt,Anvil");
    ASSERT_EQ(wikidb_move_page(db_, "Anvil", "Big_anvil", "Ann", "", 0), 0) << wikidb_last_error();
    ASSERT_EQ(wikidb_delete_page(db_, "Bolt", "Ann", "gone"), 0) << wikidb_last_error();
    save("Drill", "no longer filed\n");
    save("Chisel", "[[Category:Tools|chisel]]\n");
    EXPECT_EQ(listed(get("wiki", "/wiki/Category:Tools", json_query), "pages"), "Chisel,Big_anvil");
    EXPECT_EQ(listed(get("wiki", "/wiki/Category:Parts", json_query), "pages"), "");
}

TEST_F(CategoriesCgi, WhatLinksHereAndSearch) {
    save_all();
    const std::string links = get("links", "/links/Category:Tools");
    for (const char *page : {"Anvil", "Bolt", "Chisel", "Drill", "Category%3AHand_tools", "File%3ASaw.png"})
        EXPECT_NE(links.find(std::string("href=\"/wiki/") + page + "\""), std::string::npos) << page;

    const struct {
        const char *q;
        const char *expected; /* the titles found, in order */
    } cases[] = {
        {"incategory:Parts", "Bolt"},
        {"incategory:Tools iron", "Anvil"},
        {"iron incategory:Parts", ""},
        {"incategory:\"Tools\" incategory:parts", ""},
        {"incategory:Tools incategory:Parts", "Bolt"},
    };
    for (const auto &c : cases) {
        const std::string json = get("search", "/search", "format=json&q=" + std::string(c.q));
        std::string titles;
        for (size_t at = json.find("\"title\": \""); at != std::string::npos; at = json.find("\"title\": \"", at)) {
            at += 10;
            if (!titles.empty()) titles += ',';
            titles += json.substr(at, json.find('"', at) - at);
        }
        EXPECT_EQ(titles, c.expected) << c.q << "\n" << json;
    }
}

}  // namespace
