/* diff_view: git's unified diff of one page as a table a reader can follow.
 *
 * Only the hunks are shown: git's header lines (diff --git, index, the
 * ---/+++ file names, mode and rename lines) never reach the page.  Each
 * hunk opens with a row that says at which line it starts; each line row
 * carries its line numbers in the older and the newer revision, a marker
 * ("-", "+" or none) and its text.  Where removed lines are followed by
 * added ones, the i-th removed line is paired with the i-th added line and
 * the words that differ between the two are wrapped in <del> and <ins>, so
 * a change shows without colour too.
 *
 * The work is linear in the size of the diff: words are compared with a
 * table only while a pair's differing middle stays under a fixed number of
 * cells, beyond that the whole middle counts as changed.
 */
#ifndef HALBRIN_DIFF_VIEW_H
#define HALBRIN_DIFF_VIEW_H

#include <cstdio>
#include <string_view>

/* Writes <table class="diff-table"> with the rows of diff, the output of
 * "git diff" for one file, HTML-escaped.  A diff without hunks (empty, or
 * anything git printed that is not a diff) gives the single row "No
 * differences found.".  Returns the number of hunks shown. */
size_t diff_view_write_table(FILE *out, std::string_view diff);

#endif
