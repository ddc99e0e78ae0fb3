/*
 * Checks the configuration loader, its small value scanner and the functions that store, encode,
 * check and display page titles. The ConfigLoad tests write a config.json, set variables and then
 * call load(), so a setting goes from its default through the file to the environment, with the
 * later source winning. The title tests need no fixture: they run tables of inputs through a
 * function and compare the buffer it fills, with extra cases for short buffers, null input and
 * size zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "env_request.h"
#include "process_runner.h"
#include "wiki_db.h"

namespace {

/* Runs the loader in a directory of its own ("<tmp>/parent/cwd") with no
 * WIKI_* variables, so that both places a config.json may come from are
 * under the test's control. */
class ConfigLoad : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. cwd_dir reads root.path(), so root
    // has to stay above it, and the directory outlives the objects declared after it.
    temp_dir root;
    std::string cwd_dir = root.path() + "/parent/cwd";
    scoped_env wiki_root{"WIKI_ROOT", nullptr};
    scoped_env wiki_dir{"WIKI_DIR", nullptr};
    scoped_env wiki_name{"WIKI_NAME", nullptr};
    scoped_env main_page{"WIKI_MAIN_PAGE", nullptr};
    scoped_env read_only{"WIKI_READ_ONLY", nullptr};
    scoped_env author_domain{"WIKI_AUTHOR_DOMAIN", nullptr};
    scoped_env max_body{"WIKI_MAX_BODY_BYTES", nullptr};
    scoped_env tagline{"WIKI_TAGLINE", nullptr};
    scoped_env sync_remote{"WIKI_SYNC_REMOTE", nullptr};
    scoped_env sync_branch{"WIKI_SYNC_BRANCH", nullptr};
    scoped_env sync_interval{"WIKI_SYNC_INTERVAL", nullptr};
    std::unique_ptr<scoped_cwd> cwd;

    void SetUp() override {
        // The placeholder file brings parent/cwd into being without adding a config.json, so it
        // must be written before scoped_cwd enters that directory.
        root.write_file("parent/cwd/.keep", "");
        cwd = std::make_unique<scoped_cwd>(cwd_dir);
    }
    // Ends the scoped_cwd while root and the variable guards still exist.
    void TearDown() override { cwd.reset(); }

    // A second call replaces the earlier text, which lets one test step through several files.
    void write_here(std::string_view text) { root.write_file("parent/cwd/config.json", text); }
    void write_parent(std::string_view text) { root.write_file("parent/config.json", text); }

    // Loads afresh from whatever files and variables exist at the moment of the call, so a test
    // can change either and call it again.
    wiki_cfg load() {
        wiki_cfg cfg;
        // Filled with junk so that a field the loader leaves unset, or a string without its
        // terminator, shows up in the comparisons.
        std::memset(&cfg, 'Z', sizeof cfg);
        // EXPECT rather than ASSERT, because ASSERT macros need a function that returns void.
        EXPECT_EQ(wiki_cfg_load(&cfg, env_request(), cwd_dir.c_str()), 0);
        return cfg;
    }
};

TEST_F(ConfigLoad, DefaultsWithoutFileOrEnvironment) {
    wiki_cfg cfg = load();
    EXPECT_STREQ(cfg.wiki_root, "./wiki_data");
    EXPECT_STREQ(cfg.wiki_name, "Personal Wiki");
    EXPECT_STREQ(cfg.main_page, "Main_Page");
    EXPECT_EQ(wiki_cfg_load(nullptr, env_request(), nullptr), -1);
}

TEST_F(ConfigLoad, ReadOnlySwitchAndAuthorDomain) {
    wiki_cfg cfg = load();
    EXPECT_FALSE(cfg.read_only);
    EXPECT_STREQ(cfg.author_domain, "halbrin.local");
    // True, 1 and the strings "true" and "1" switch it on. The whole value has to match: 10 and
    // "trueish" begin like accepted values and still read as false.
    const struct {
        const char *file;
        bool read_only;
    } cases[] = {
        {R"({"read_only": true})", true}, {R"({"read_only":1})", true},           {R"({"read_only": "true"})", true},
        {R"({"read_only": "1"})", true},  {R"({"read_only": false})", false},     {R"({"read_only": 0})", false},
        {R"({"read_only": 10})", false},  {R"({"read_only": "trueish"})", false}, {R"({"wiki_name": "x"})", false},
    };
    for (const auto &c : cases) {
        write_here(c.file);
        EXPECT_EQ(load().read_only, c.read_only) << c.file;
    }
    write_here(R"({"read_only": true, "author_domain": "wiki.example"})");
    EXPECT_STREQ(load().author_domain, "wiki.example");
    {
        // The variable can also switch the setting off: "0" beats the true in the file. The block
        // limits both variables to this one check.
        scoped_env off("WIKI_READ_ONLY", "0");
        scoped_env domain("WIKI_AUTHOR_DOMAIN", "example.org");
        cfg = load();
        EXPECT_FALSE(cfg.read_only);
        EXPECT_STREQ(cfg.author_domain, "example.org");
    }
    // This file does not mention read_only, so the true below can come only from the variable.
    write_here(R"({"wiki_name": "x"})");
    scoped_env on("WIKI_READ_ONLY", "1");
    EXPECT_TRUE(load().read_only);
}

TEST_F(ConfigLoad, BodyLimit) {
    EXPECT_EQ(load().max_body_bytes, 10u * 1024 * 1024);
    // A quoted number counts like a bare one. A negative or non-numeric value gives the default,
    // 10u << 20 = 10485760 bytes, the same figure as 10 * 1024 * 1024 above.
    const struct {
        const char *file;
        size_t limit;
    } cases[] = {
        {R"({"max_body_bytes": 2048})", 2048},
        {R"({"max_body_bytes":"4096"})", 4096},
        {R"({"max_body_bytes": -5})", 10u << 20},
        {R"({"max_body_bytes": "x"})", 10u << 20},
    };
    for (const auto &c : cases) {
        write_here(c.file);
        EXPECT_EQ(load().max_body_bytes, c.limit) << c.file;
    }
    scoped_env env("WIKI_MAX_BODY_BYTES", "100");
    EXPECT_EQ(load().max_body_bytes, 100u);
    // "1e6" is read neither as 1 nor as 1000000 but gives the default. The file left by the loop
    // holds "x", which gives the default as well.
    scoped_env bad("WIKI_MAX_BODY_BYTES", "1e6");
    EXPECT_EQ(load().max_body_bytes, 10u << 20);
}

TEST_F(ConfigLoad, SyncSettings) {
    wiki_cfg cfg = load();
    EXPECT_STREQ(cfg.sync_remote, "");
    EXPECT_STREQ(cfg.sync_branch, "");
    EXPECT_EQ(cfg.sync_interval, 300);
    EXPECT_EQ(cfg.sync_max_tree_bytes, 1024LL * 1024 * 1024);
    // 5000000000 is above 4294967295, the largest 32-bit unsigned value, so the tree limit must be
    // parsed and stored in 64 bits.
    write_here(R"({"sync_remote": "ssh://host/wiki.git", "sync_branch": "pages", "sync_interval": 60,
                   "sync_max_tree_bytes": 5000000000})");
    cfg = load();
    EXPECT_STREQ(cfg.sync_remote, "ssh://host/wiki.git");
    EXPECT_STREQ(cfg.sync_branch, "pages");
    EXPECT_EQ(cfg.sync_interval, 60);
    EXPECT_EQ(cfg.sync_max_tree_bytes, 5000000000LL);
    scoped_env remote("WIKI_SYNC_REMOTE", "/srv/wiki.git");
    scoped_env branch("WIKI_SYNC_BRANCH", "main");
    // A zero from the environment does not fall back to the file: the interval becomes the default
    // 300, not the 60 written above, and the tree limit returns to 1 GiB in the same way.
    scoped_env interval("WIKI_SYNC_INTERVAL", "0");
    scoped_env limit("WIKI_SYNC_MAX_TREE_BYTES", "0");
    cfg = load();
    EXPECT_STREQ(cfg.sync_remote, "/srv/wiki.git");
    EXPECT_STREQ(cfg.sync_branch, "main");
    EXPECT_EQ(cfg.sync_interval, 300);
    EXPECT_EQ(cfg.sync_max_tree_bytes, 1024LL * 1024 * 1024);
}

TEST_F(ConfigLoad, FileInCurrentDirectory) {
    write_here(R"({"wiki_root": "/srv/notes", "wiki_name": "Notes"})");
    // Both files set wiki_name, so the assertion on it shows which one was read.
    write_parent(R"({"wiki_name": "Parent"})");
    wiki_cfg cfg = load();
    EXPECT_STREQ(cfg.wiki_root, "/srv/notes");
    EXPECT_STREQ(cfg.wiki_name, "Notes");
    EXPECT_STREQ(cfg.main_page, "Main_Page");
}

TEST_F(ConfigLoad, FileInParentDirectoryWhenNoneHere) {
    // In this raw string each doubled backslash is a JSON escape for one, so the loaded path is
    // C:\wiki\data, the same text as the ordinary literal compared below.
    write_parent(R"({"main_page":"Start","wiki_root":"C:\\wiki\\data"})");
    wiki_cfg cfg = load();
    EXPECT_STREQ(cfg.main_page, "Start");
    EXPECT_STREQ(cfg.wiki_root, "C:\\wiki\\data");
    EXPECT_STREQ(cfg.wiki_name, "Personal Wiki");
}

// A config.json that exists but cannot be used still ends the search: the name falls to the
// default and not to "Parent".
TEST_F(ConfigLoad, EmptyOrOversizedFileIsIgnoredWithoutTryingParent) {
    write_parent(R"({"wiki_name": "Parent"})");
    write_here("");
    EXPECT_STREQ(load().wiki_name, "Personal Wiki");

    std::string padded = R"({"wiki_name": "Big"})";
    // Pads with spaces to exactly 65536 bytes. The JSON in front stays valid, so only the size can
    // cause the rejection.
    padded.append(65536 - padded.size(), ' ');
    write_here(padded);
    EXPECT_STREQ(load().wiki_name, "Personal Wiki");

    padded.pop_back();  // 65535 bytes: still accepted
    write_here(padded);
    EXPECT_STREQ(load().wiki_name, "Big");
}

TEST_F(ConfigLoad, NonStringOrEmptyValueKeepsDefault) {
    write_here(R"({"wiki_name": 5, "main_page": ""})");
    wiki_cfg cfg = load();
    EXPECT_STREQ(cfg.wiki_name, "Personal Wiki");
    EXPECT_STREQ(cfg.main_page, "Main_Page");
}

// 300 and 1500 characters shrink to 127 and 1023, and the loaded strings still end in a
// terminator.
TEST_F(ConfigLoad, LongValuesAreCutToFieldWidths) {
    std::string name(300, 'n');
    std::string root_dir(1500, 'r');
    write_here("{\"wiki_name\":\"" + name + "\",\"wiki_root\":\"" + root_dir + "\"}");
    wiki_cfg cfg = load();
    EXPECT_EQ(std::string(cfg.wiki_name), std::string(127, 'n'));
    EXPECT_EQ(std::string(cfg.wiki_root), std::string(1023, 'r'));
}

TEST_F(ConfigLoad, EnvironmentOverridesFile) {
    write_here(R"({"wiki_root":"/from/file","wiki_name":"File","main_page":"FilePage"})");
    {
        // An empty WIKI_ROOT counts as unset, so WIKI_DIR is used. When both have a value, as in
        // the next block, WIKI_ROOT wins.
        scoped_env root_env("WIKI_ROOT", "");
        scoped_env dir_env("WIKI_DIR", "/srv/wiki");
        EXPECT_STREQ(load().wiki_root, "/srv/wiki");
    }
    {
        scoped_env root_env("WIKI_ROOT", "/a");
        scoped_env dir_env("WIKI_DIR", "/srv/wiki");
        EXPECT_STREQ(load().wiki_root, "/a");
    }
    std::string long_name(200, 'x');
    scoped_env name_env("WIKI_NAME", long_name.c_str());
    scoped_env page_env("WIKI_MAIN_PAGE", "Home");
    // With WIKI_ROOT empty and WIKI_DIR unset again, the root comes from the file. The
    // 200-character name shows that variables are cut to 127 characters just like file values.
    scoped_env empty_root("WIKI_ROOT", "");
    wiki_cfg cfg = load();
    EXPECT_EQ(std::string(cfg.wiki_name), std::string(127, 'x'));
    EXPECT_STREQ(cfg.main_page, "Home");
    EXPECT_STREQ(cfg.wiki_root, "/from/file");
}

TEST_F(ConfigLoad, TaglineIsEmptyUnlessSet) {
    EXPECT_STREQ(load().tagline, "");
    write_here(R"({"tagline":"Notes of a gardener"})");
    EXPECT_STREQ(load().tagline, "Notes of a gardener");
    scoped_env tagline_env("WIKI_TAGLINE", "From the shed");
    EXPECT_STREQ(load().tagline, "From the shed");
}

TEST(ConfigScanValue, SmallScannerRules) {
    struct scan_case {
        std::string text;
        const char *key;
        std::string expected;
    };
    // The scanner looks for the key in quotes and takes the first match. In the fourth case that
    // match is a value, followed by a comma instead of a colon, so the result is empty and the
    // later key is not tried. "see wiki_name" does not match because no quote stands directly
    // before the name. An escape yields the character after the backslash, so \n becomes a plain
    // n, and an unterminated string runs to the end of the text.
    const scan_case cases[] = {
        {R"({"wiki_name":"Notes"})", "wiki_name", "Notes"},
        {"{\"wiki_name\" \t\r\n: :\"Spaced\"}", "wiki_name", "Spaced"},
        {R"({"a":"say \"hi\" \\ \n"})", "a", "say \"hi\" \\ n"},
        {R"({"note":"wiki_name","wiki_name":"Outer"})", "wiki_name", ""},
        {R"({"note":"see wiki_name","wiki_name":"Outer"})", "wiki_name", "Outer"},
        {R"({"wiki_name":"unterminated)", "wiki_name", "unterminated"},
        {R"({"wiki_name":"ends in \)", "wiki_name", "ends in \\"},
        {R"({"wiki_name":true})", "wiki_name", ""},
        {R"({"wiki_name":)", "wiki_name", ""},
        {R"({"other":"x"})", "wiki_name", ""},
    };
    for (const scan_case &c : cases) {
        // Left uninitialised, so the cases that expect an empty string also need the scanner to
        // write the terminator.
        char value[1024];
        wiki_cfg_scan_value(c.text, c.key, value, sizeof value);
        EXPECT_EQ(std::string(value), c.expected) << c.text;
    }

    // The destination has room for all 2000 characters, yet 1023 come back: the scanner has a
    // limit of its own besides the buffer size.
    std::string huge = "{\"k\":\"" + std::string(2000, 'v') + "\"}";
    char big[4096];
    wiki_cfg_scan_value(huge, "k", big, sizeof big);
    EXPECT_EQ(std::string(big), std::string(1023, 'v'));
}

// Input and expected output, shared by the title tests below; expected holds a stored title, a URL
// path or a display text depending on the test.
struct title_case {
    std::string src;
    std::string expected;
};

TEST(WikiNormalizeTitle, StoredForm) {
    // Leading blanks, slashes, backslashes, underscores and control characters go, as do trailing
    // blanks and underscores; inner blanks become one underscore each, without merging. Only an
    // ASCII first letter is raised, so the two bytes of the umlaut stay. Its literal is split
    // because "be" would otherwise be read as more hex digits of the escape.
    const title_case cases[] = {
        {"  /main page  ", "Main_page"},
        {"hello+world", "Hello+world"},
        {"C++", "C++"},
        {"what?", "What?"},
        {"tab at end\t", "Tab_at_end"},
        {"a/b", "A/b"},
        {"/", ""},
        {"   ", ""},
        {"___", ""},
        {"\\\\x", "X"},
        {"\x01\ttab", "Tab"},
        {"\xc3\xbc"
         "ber",
         "\xc3\xbc"
         "ber"},
        {"Already_Fine", "Already_Fine"},
        {"two  spaces", "Two__spaces"},
        {"1st place", "1st_place"},
        {"trail_ _ ", "Trail"},
        {"", ""},
    };
    for (const title_case &c : cases) {
        char dst[wiki_title_size];
        std::memset(dst, 'Z', sizeof dst);
        wiki_normalize_title(c.src.c_str(), dst, sizeof dst);
        EXPECT_EQ(std::string(dst), c.expected) << c.src;
    }
}

TEST(WikiNormalizeTitle, CutBeforeTrailingUnderscoresGo) {
    // 250 letters, 5 spaces and 45 letters make 300 characters. The cut falls among the
    // underscores made from the spaces, and those left at the end are then trimmed, leaving 250.
    // Trimming first would find none at the end and leave some behind after the cut.
    std::string src = std::string(250, 'a') + "     " + std::string(45, 'b');
    char dst[wiki_title_size];
    wiki_normalize_title(src.c_str(), dst, sizeof dst);
    EXPECT_EQ(std::string(dst), std::string("A").append(249, 'a'));

    wiki_normalize_title(nullptr, dst, sizeof dst);
    EXPECT_STREQ(dst, "");
    char untouched[4] = "abc";
    // With size 0 there is no room even for a terminator, so the buffer must not be touched.
    wiki_normalize_title("x", untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(WikiTitleUrl, EncodesAllButUnreservedAndSlash) {
    const title_case cases[] = {
        {"C#", "C%23"},
        {"What?", "What%3F"},
        {"C++", "C%2B%2B"},
        {"100%_&_more", "100%25_%26_more"},
        {"A/b.c-d~e_f", "A/b.c-d~e_f"},
        {"\xc3\xbc \"'<", "%C3%BC%20%22%27%3C"},
    };
    for (const title_case &c : cases) {
        char url[wiki_title_url_size];
        wiki_title_url(c.src.c_str(), url, sizeof url);
        EXPECT_EQ(std::string(url), c.expected) << c.src;
        char back[wiki_title_size];
        // The return value is the decoded length in bytes, so the umlaut counts as two.
        EXPECT_EQ(wiki_title_from_url(url, back, sizeof back), c.src.size());
        EXPECT_EQ(std::string(back), c.src);
    }
    // "ab" and the three characters of "%3F" plus a terminator need six bytes. Output stops there,
    // and "cd" is not moved up into the free space.
    char small[5];
    wiki_title_url("ab?cd", small, sizeof small);
    EXPECT_STREQ(small, "ab") << "an escape that does not fit is left out whole";
    char decoded[8];
    // Decoding leaves a plus as a plus and copies malformed escapes unchanged: "%2x" has a bad
    // second digit and the last "%" has none.
    wiki_title_from_url("a+b%2x%", decoded, sizeof decoded);
    EXPECT_STREQ(decoded, "a+b%2x%");
}

TEST(WikiTitleChecks, BadCharactersAndLegacyNames) {
    for (const char *bad : {"C#", "a<b", "a>b", "[x", "x]", "a|b", "{x", "x}", "a\x01", "tab\there", "del\x7f"}) {
        const char *at = wiki_title_bad_char(bad);
        // ASSERT stops the test here, since the next line dereferences the pointer.
        ASSERT_NE(at, nullptr) << bad;
        EXPECT_NE(std::strchr("#<>[]|{}\x01\t\x7f", *at), nullptr) << bad;
    }
    for (const char *good : {"C++", "What?", "100%", "A&B", "\xc3\xbc", "a/b"})
        EXPECT_EQ(wiki_title_bad_char(good), nullptr) << good;

    char body[200];
    wiki_bad_title_body('#', body, sizeof body);
    EXPECT_STREQ(body, "<p>The requested page title contains the character \"#\", which is not allowed in page "
                       "titles.</p>");
    // The character goes into HTML, so < is written as an entity, while a control character is
    // named by its hex code.
    wiki_bad_title_body('<', body, sizeof body);
    EXPECT_NE(std::string(body).find("\"&lt;\""), std::string::npos);
    wiki_bad_title_body('\x01', body, sizeof body);
    EXPECT_NE(std::string(body).find("control character 0x01"), std::string::npos);

    // The legacy form treats a plus like a space: both in "C++" become trailing underscores and
    // are trimmed, leaving "C".
    const title_case legacy[] = {{"C++", "C"}, {"Hello+world", "Hello_world"}, {"Plain", "Plain"}};
    for (const title_case &c : legacy) {
        char dst[wiki_title_size];
        wiki_legacy_title(c.src.c_str(), dst, sizeof dst);
        EXPECT_EQ(std::string(dst), c.expected);
    }
}

TEST(WikiTitleDisplay, UnderscoresBecomeSpaces) {
    const title_case cases[] = {
        {"Main_Page", "Main Page"},
        {"A__B", "A  B"},
        {"_x_", " x "},
        {"", ""},
    };
    for (const title_case &c : cases) {
        char dst[wiki_title_size];
        wiki_title_display(c.src.c_str(), dst, sizeof dst);
        EXPECT_EQ(std::string(dst), c.expected);
    }
    // Three characters and the terminator fill the buffer, so the text is cut after "a b".
    char small[4];
    wiki_title_display("a_b_c", small, sizeof small);
    EXPECT_STREQ(small, "a b");
    wiki_title_display(nullptr, small, sizeof small);
    EXPECT_STREQ(small, "");
}

}  // namespace
