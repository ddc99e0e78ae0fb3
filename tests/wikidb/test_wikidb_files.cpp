/* Uploaded files in the store: bytes kept exactly (NULs included), one
 * commit a change, versions, restore, delete, move, the base check, refused
 * names, uploads killed at each stage mended as saves are, and the
 * description page going with its file. */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wikidb_ext.h"
#include "wikidb_store_test.h"

using namespace wdbtest;

namespace {

std::string err()
{
    return wikidb_last_error();
}

/* Bytes no text function would carry whole: NULs, high bytes, no end line. */
const std::string k_png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00", 18);

int save(wikidb_handle *h, const char *name, const std::string &bytes, const char *summary = nullptr,
         const char *base = nullptr, wikidb_save_outcome *out = nullptr)
{
    return wikidb_save_file(h, name, bytes.data(), bytes.size(), "Ann", summary, base, out);
}

std::string current(wikidb_handle *h, const char *name, const char *hash = nullptr)
{
    wikidb_file_bytes b;
    if (wikidb_get_file(h, name, hash, &b) != 0) return "<none>";
    return std::string(b.data, b.size);
}

class WikidbFiles : public StoreTest {};

} // namespace

TEST_F(WikidbFiles, VersionsRestoreMoveAndDeleteAreCommitsOfTheBytes)
{
    ASSERT_EQ(save(h, "Board.png", k_png, "whiteboard"), WIKIDB_SAVED) << err();
    EXPECT_EQ(read_file(root + "/files/Board.png"), k_png);
    EXPECT_EQ(git(root, "log -1 --format='%s|%an' --name-only"),
              "whiteboard|Ann\n\nfiles/Board.png\n");
    EXPECT_EQ(wikidb_file_exists(h, "Board.png", nullptr), 1);
    EXPECT_EQ(wikidb_file_exists(h, "Other.png", nullptr), 0);
    const std::string first = head();

    const std::string second_bytes = k_png + "more";
    ASSERT_EQ(save(h, "Board.png", second_bytes), WIKIDB_SAVED) << err();
    EXPECT_EQ(git(root, "log -1 --format=%s"), "Upload Board.png\n");
    EXPECT_EQ(current(h, "Board.png"), second_bytes);
    EXPECT_EQ(current(h, "Board.png", first.c_str()), k_png);

    wikidb_file_bytes b;
    ASSERT_EQ(wikidb_get_file(h, "Board.png", nullptr, &b), 0);
    EXPECT_EQ(std::string(b.blob) + "\n", git(root, "rev-parse HEAD:files/Board.png"));

    wikidb_changes history;
    ASSERT_EQ(wikidb_get_file_history(h, "Board.png", &history), 0) << err();
    ASSERT_EQ(history.count, 2u);
    EXPECT_EQ(history.items[1].hash, first);
    EXPECT_EQ(history.items[0].size, static_cast<long long>(second_bytes.size()));
    EXPECT_STREQ(wikidb_file_revision(h, "Board.png"), head().c_str());

    ASSERT_EQ(wikidb_restore_file(h, "Board.png", first.c_str(), "Bob"), 0) << err();
    EXPECT_EQ(current(h, "Board.png"), k_png);
    EXPECT_EQ(commit_count(root), 3);

    ASSERT_EQ(wikidb_move_file(h, "Board.png", "Plans/Board.png", "Bob", nullptr), 0) << err();
    EXPECT_EQ(wikidb_file_exists(h, "Board.png", nullptr), 0);
    EXPECT_EQ(current(h, "Plans/Board.png"), k_png);
    wikidb_titles list;
    ASSERT_EQ(wikidb_list_files(h, &list), 0);
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(list.items[0], "Plans/Board.png");

    ASSERT_EQ(wikidb_delete_file(h, "Plans/Board.png", "Bob", nullptr), 0) << err();
    EXPECT_EQ(wikidb_file_exists(h, "Plans/Board.png", nullptr), 0);
    EXPECT_EQ(current(h, "Plans/Board.png"), "<none>");
    EXPECT_EQ(git(root, "status --porcelain"), "");
    /* Pages are untouched by all of it. */
    EXPECT_EQ(git(root, "ls-files"), "");
}

TEST_F(WikidbFiles, BaseRevisionGuardsANewVersion)
{
    wikidb_save_outcome out;
    ASSERT_EQ(save(h, "A.pdf", "one", nullptr, "", &out), WIKIDB_SAVED) << err();
    const std::string first = out.revision;
    EXPECT_EQ(first, head());
    EXPECT_EQ(save(h, "A.pdf", "two", nullptr, "", &out), WIKIDB_STALE);
    ASSERT_EQ(save(h, "A.pdf", "two", nullptr, first.c_str(), &out), WIKIDB_SAVED) << err();
    EXPECT_EQ(save(h, "A.pdf", "three", nullptr, first.c_str(), &out), WIKIDB_STALE);
    EXPECT_EQ(out.revision, head());
    EXPECT_EQ(current(h, "A.pdf"), "two");
}

TEST_F(WikidbFiles, RefusedNamesWriteNothing)
{
    for (const char *name : {"", ".htaccess", "a/../b.png", "x/.git/config", "a//b.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(save(h, name, k_png), -1);
        EXPECT_EQ(wikidb_last_error_kind(), WIKIDB_ERROR_BAD_TITLE);
        EXPECT_EQ(wikidb_file_exists(h, name, nullptr), -1);
    }
    EXPECT_EQ(commit_count(root), 0);
    /* A page and a file may share a name: they live apart. */
    ASSERT_EQ(wikidb_save_page(h, "Same", "text", nullptr, nullptr), 0);
    ASSERT_EQ(save(h, "Same", k_png), WIKIDB_SAVED) << err();
    EXPECT_STREQ(wikidb_get_page(h, "Same"), "text");
    EXPECT_EQ(current(h, "Same"), k_png);
}

/* An upload killed at any stage leaves, after the next open, the file as
 * its last commit has it and nothing else changed, staged or left over. */
TEST_F(WikidbFiles, UploadKilledAtEachStageIsMended)
{
    ASSERT_EQ(save(h, "Keep.png", k_png), WIKIDB_SAVED);
    const struct {
        const char *stage;
        bool lands;
    } stages[] = {{"before-write", false}, {"after-write", false}, {"after-add", false},
                  {"after-commit", true}};
    for (const auto &s : stages) {
        SCOPED_TRACE(s.stage);
        const int before = commit_count(root);
        const std::string bytes = k_png + s.stage;
        setenv("WIKIDB_TEST_KILL_AT", s.stage, 1);
        const pid_t pid = fork();
        if (pid == 0) {
            wikidb_handle *w = wikidb_open(root.c_str());
            if (w) save(w, "Keep.png", bytes);
            _exit(3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        unsetenv("WIKIDB_TEST_KILL_AT");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        wikidb_handle *next = wikidb_open(root.c_str());
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(commit_count(root), before + (s.lands ? 1 : 0));
        EXPECT_EQ(current(next, "Keep.png"), git(root, "show HEAD:files/Keep.png"));
        if (s.lands) {
            EXPECT_EQ(current(next, "Keep.png"), bytes);
        }
        EXPECT_EQ(git(root, "status --porcelain --untracked-files=all"), "");
        EXPECT_EQ(sh("ls " + shell_quote(root + "/meta")), "");
        /* The next upload commits that file alone. */
        ASSERT_EQ(save(next, "Keep.png", bytes + "!"), WIKIDB_SAVED) << err();
        EXPECT_EQ(git(root, "show --name-only --format= HEAD"), "files/Keep.png\n");
        wikidb_close(next);
    }
}

/* Moving or deleting a file takes its description page along in the same
 * commit; a move onto a taken description page, and a writer killed after
 * the files were moved or removed, change nothing at all. */
TEST_F(WikidbFiles, DescriptionPageGoesWithItsFile)
{
    ASSERT_EQ(save(h, "Board.png", k_png), WIKIDB_SAVED) << err();
    ASSERT_EQ(wikidb_save_page(h, "File:Board.png", "the whiteboard", "Ann", nullptr), 0) << err();
    ASSERT_EQ(wikidb_save_page(h, "File:Taken.png", "another", "Ann", nullptr), 0) << err();
    const std::string start = head();

    EXPECT_EQ(wikidb_move_file(h, "Board.png", "Taken.png", "Bob", nullptr), -1);
    EXPECT_EQ(err(), "Page already exists: File:Taken.png");
    for (const char *stage : {"after-move", "after-remove"}) {
        SCOPED_TRACE(stage);
        const bool move = std::string(stage) == "after-move";
        setenv("WIKIDB_TEST_KILL_AT", stage, 1);
        const pid_t pid = fork();
        if (pid == 0) {
            wikidb_handle *w = wikidb_open(root.c_str());
            if (w && move) wikidb_move_file(w, "Board.png", "Plans/Board.png", "Bob", nullptr);
            if (w && !move) wikidb_delete_file(w, "Board.png", "Bob", nullptr);
            _exit(3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        unsetenv("WIKIDB_TEST_KILL_AT");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        wikidb_close(wikidb_open(root.c_str()));
    }
    EXPECT_EQ(head(), start);
    EXPECT_EQ(git(root, "status --porcelain --untracked-files=all"), "");
    EXPECT_EQ(current(h, "Board.png"), k_png);
    EXPECT_STREQ(wikidb_get_page(h, "File:Board.png"), "the whiteboard");

    ASSERT_EQ(wikidb_move_file(h, "Board.png", "Plans/Board.png", "Bob", nullptr), 0) << err();
    EXPECT_EQ(git(root, "show --name-status --no-renames --format= HEAD"),
              "D\tfiles/Board.png\nA\tfiles/Plans/Board.png\n"
              "D\tpages/File:Board.png.wiki\nA\tpages/File:Plans/Board.png.wiki\n");
    EXPECT_STREQ(wikidb_get_page(h, "File:Plans/Board.png"), "the whiteboard");

    ASSERT_EQ(wikidb_delete_file(h, "Plans/Board.png", "Bob", nullptr), 0) << err();
    EXPECT_EQ(git(root, "show --name-status --format= HEAD"),
              "D\tfiles/Plans/Board.png\nD\tpages/File:Plans/Board.png.wiki\n");
    EXPECT_EQ(git(root, "ls-files"), "pages/File:Taken.png.wiki\n");
    EXPECT_EQ(git(root, "status --porcelain --untracked-files=all"), "");
    /* A file without a description page moves and goes alone. */
    ASSERT_EQ(save(h, "Bare.png", k_png), WIKIDB_SAVED) << err();
    ASSERT_EQ(wikidb_move_file(h, "Bare.png", "Bare2.png", "Bob", nullptr), 0) << err();
    ASSERT_EQ(wikidb_delete_file(h, "Bare2.png", "Bob", nullptr), 0) << err();
    EXPECT_EQ(git(root, "show --name-status --format= HEAD"), "D\tfiles/Bare2.png\n");
}

/* A name as long as a name may be has no description page: "File:" makes
 * that title too long.  Its file still moves and goes like any other, and
 * a described file cannot move to such a name, which its page could not
 * follow. */
TEST_F(WikidbFiles, LongestNamesMoveAndGoWithoutADescriptionPage)
{
    const std::string longest(250, 'n');
    ASSERT_EQ(save(h, longest.c_str(), k_png), WIKIDB_SAVED) << err();
    ASSERT_EQ(wikidb_move_file(h, longest.c_str(), "Short.png", "Bob", nullptr), 0) << err();
    ASSERT_EQ(wikidb_move_file(h, "Short.png", longest.c_str(), "Bob", nullptr), 0) << err();
    EXPECT_EQ(current(h, longest.c_str()), k_png);
    ASSERT_EQ(wikidb_delete_file(h, longest.c_str(), "Bob", nullptr), 0) << err();
    EXPECT_EQ(git(root, "show --name-status --format= HEAD"), "D\tfiles/" + longest + "\n");

    ASSERT_EQ(save(h, "Described.png", k_png), WIKIDB_SAVED) << err();
    ASSERT_EQ(wikidb_save_page(h, "File:Described.png", "notes", "Ann", nullptr), 0) << err();
    const std::string start = head();
    EXPECT_EQ(wikidb_move_file(h, "Described.png", longest.c_str(), "Bob", nullptr), -1);
    EXPECT_EQ(wikidb_last_error_kind(), WIKIDB_ERROR_BAD_TITLE);
    EXPECT_EQ(head(), start);
    EXPECT_EQ(git(root, "status --porcelain --untracked-files=all"), "");
    EXPECT_EQ(current(h, "Described.png"), k_png);
}
