/*
 * Turns a list of revisions into an Atom document, written piece by piece to the request's output.
 * The headers go first, then the feed's own id, title, date and links, then one entry for each
 * revision in the order given. Texts from the wiki and its configuration go through xml_escape_f
 * on the way out. Paths are made without a host, and site is put before them as they are used.
 */
#include "atom_feed.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "hb_cgi.h"

namespace {

/* git's ISO date ("2026-12-16 13:20:33 +0100") in the RFC 3339 form Atom
 * requires ("2026-12-16T13:20:33+01:00"); a date of another shape gives the
 * start of the epoch rather than an invalid feed. */
std::string s_rfc3339(std::string_view git_date) {
    // The size is tested first so that the indexes are in range: 19 characters of date and time, a
    // space and a five-character offset make 25.
    const bool shaped = git_date.size() >= 25 && git_date[10] == ' ' && git_date[19] == ' ' &&
                        (git_date[20] == '+' || git_date[20] == '-');
    if (!shaped) return "1970-01-01T00:00:00Z";
    std::string out(git_date.substr(0, 19));
    out[10] = 'T';
    // The offset is taken in two parts to get a colon between them: "+0100" gives "+01" and "00".
    out += git_date.substr(20, 3);
    out += ':';
    out += git_date.substr(23, 2);
    return out;
}

/* The address of change i: the diff from the page's next older change in
 * the list, else that revision of the page. */
std::string s_entry_link(const std::vector<revision_info> &changes, size_t i) {
    const revision_info &c = changes[i];
    // With the newest change first, the first match after i is the page's next older change. For
    // changes of Axe, Bolt, Axe, the first entry links to the diff between the two Axe revisions;
    // the last finds no match and links to its own revision.
    for (size_t j = i + 1; j < changes.size(); ++j)
        if (std::strcmp(changes[j].page, c.page) == 0)
            return std::string("/history/") + wiki_title_url_of(c.page).text + "?oldid=" + changes[j].hash +
                   "&diff=" + c.hash;
    return std::string("/wiki/") + wiki_title_url_of(c.page).text + "?oldid=" + c.hash;
}

}  // namespace

int atom_requested(const request &req) { return request_param(req, "format") == "atom" ? 1 : 0; }

void atom_write_response(const request &req, const std::vector<revision_info> &changes, const char *page_title) {
    const std::string site = cgi_site_url(req.cgi);
    const std::string self = page_title ? std::string("/history/") + wiki_title_url_of(page_title).text + "?format=atom"
                                        : std::string("/recentchanges?format=atom");
    const std::string alternate = page_title ? std::string("/history/") + wiki_title_url_of(page_title).text
                                             : "/recentchanges";

    cgi_header_ct(req.cgi, "application/atom+xml; charset=utf-8");
    cgi_headers_end(req.cgi);
    FILE *out = req.out;
    std::fputs("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n", out);
    std::fputs("  <id>", out);
    xml_escape_f(out, site + self);
    std::fputs("</id>\n  <title>", out);
    xml_escape_f(out, req.cfg.wiki_name);
    if (page_title) {
        char display[wiki_title_size];
        wiki_title_display(page_title, display, sizeof display);
        std::fputs(" — history of ", out);
        xml_escape_f(out, display);
    } else {
        std::fputs(" — recent changes", out);
    }
    std::fputs("</title>\n  <updated>", out);
    // The first change is the newest, so its date is the feed's. An empty list takes the present
    // time, in UTC because the format ends in a literal Z.
    if (!changes.empty()) {
        xml_escape_f(out, s_rfc3339(changes[0].date));
    } else {
        char now[32];
        const std::time_t t = std::time(nullptr);
        std::tm tm_utc;
        gmtime_r(&t, &tm_utc);
        std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
        std::fputs(now, out);
    }
    std::fputs("</updated>\n  <link rel=\"self\" type=\"application/atom+xml\" href=\"", out);
    xml_escape_f(out, site + self);
    std::fputs("\"/>\n  <link rel=\"alternate\" type=\"text/html\" href=\"", out);
    xml_escape_f(out, site + alternate);
    std::fputs("\"/>\n", out);

    for (size_t i = 0; i < changes.size(); ++i) {
        const revision_info &c = changes[i];
        // One address serves as the entry's id and its link. It can hold the & before diff, which
        // may not stand bare in XML, so both uses are escaped.
        const std::string link = site + s_entry_link(changes, i);
        char display[wiki_title_size];
        wiki_title_display(c.page, display, sizeof display);
        std::fputs("  <entry>\n    <id>", out);
        xml_escape_f(out, link);
        std::fputs("</id>\n    <title>", out);
        xml_escape_f(out, display);
        std::fputs("</title>\n    <updated>", out);
        xml_escape_f(out, s_rfc3339(c.date));
        std::fputs("</updated>\n    <author><name>", out);
        xml_escape_f(out, c.author[0] ? c.author : "unknown");
        std::fputs("</name></author>\n    <link rel=\"alternate\" type=\"text/html\" href=\"", out);
        xml_escape_f(out, link);
        std::fputs("\"/>\n    <summary>", out);
        xml_escape_f(out, c.summary[0] ? c.summary : "(no summary)");
        std::fputs("</summary>\n  </entry>\n", out);
    }
    std::fputs("</feed>\n", out);
}
