/* Uploading and serving files through the CGI programs as processes: the
 * form and raw uploads, what is refused (hostile files, names, sizes,
 * stale bases, other sites), and /media's answers (headers, ranges,
 * validators, past versions, scaled copies, an upload killed midway). */
#include <zlib.h>

#include <string>
#include <vector>

#include "cgi_wiki_test.h"
#include "picture.h"
#include "wikidb_ext.h"

namespace {

/* A PNG of w x h pixels whose data holds rows rows (fewer than h makes a
 * PNG that claims more than it has); every CRC right, so only its size or
 * its data can be what is wrong with it. */
std::string png(uint32_t w, uint32_t h, uint32_t rows) {
    // A PNG chunk is a four-byte big-endian length, a four-byte type, the data and a CRC. The
    // length counts the data only, while the CRC covers type and data, which is why body joins
    // these two first. The 13 bytes of IHDR give the length 00 00 00 0d.
    auto chunk = [](const char *type, const std::string &data) {
        std::string c;
        for (int s = 24; s >= 0; s -= 8) c += static_cast<char>((data.size() >> s) & 0xff);
        const std::string body = std::string(type, 4) + data;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
        c += body;
        for (int s = 24; s >= 0; s -= 8) c += static_cast<char>((crc >> s) & 0xff);
        return c;
    };
    std::string ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>((v >> s) & 0xff);
    // Eight bits per sample in RGB, with the standard compression and filter and no interlacing.
    // The explicit length of 5 matters because the string holds zero bytes, at which a plain C
    // string would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string raw;
    // Each row is a filter byte of 0 and three bytes per pixel, so a row of 30 pixels takes 91
    // bytes. IHDR still claims h rows when rows is smaller.
    for (uint32_t y = 0; y < rows; ++y) raw += '\0' + std::string(w * 3, '\x40');
    // compressBound gives the largest size the output can need; compress then writes the true size
    // back into size, and the buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A JPEG made by scaling a PNG to its own width, so the size stays w x h. picture_scale returns an
// empty string on success and otherwise the reason, which the check prints.
std::string jpeg(uint32_t w, uint32_t h) {
    std::string out;
    EXPECT_EQ(picture_scale(png(w, h, h), static_cast<int>(w), ".jpg", out), "");
    return out;
}

// Builds a form-data body. Each field is {name, value} or {name, value, file name}; the first two
// entries are read without a check, so both must be there. A third entry turns the field into a
// file part with a content type.
std::string multipart(const std::string &boundary, const std::vector<std::vector<std::string>> &fields) {
    std::string body;
    for (const auto &f : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f[0] + "\"";
        if (f.size() > 2) body += "; filename=\"" + f[2] + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + f[1] + "\r\n";
    }
    // The closing delimiter has two more dashes after the boundary, which tells the reader that no
    // part follows.
    return body + "--" + boundary + "--\r\n";
}

// The value of the first header with this name, or an empty string when there is none. The colon
// check stops a name from matching a longer one it begins. The value is taken to start after one
// colon and one space: for "ETag: x" that is position 4 + 2. Case matters in the comparison.
std::string header_value(const cgi_response &r, std::string_view name) {
    for (const std::string &h : r.headers)
        if (h.starts_with(name) && h.size() > name.size() && h[name.size()] == ':') return h.substr(name.size() + 2);
    return "";
}

// Uploads go in through the CGI program, while file() and commits() look at the result through
// db_. A test can so compare what a program answered with what the wiki really holds.
class UploadCgi : public CgiWikiTest {
protected:
    // Sends the bytes as the whole request body and asks for a JSON answer. The name goes into the
    // query string as it is, so it must need no escaping, and query must begin with "&". Entries
    // of extra are added after the standard ones.
    cgi_response upload_raw(const std::string &name, const std::string &bytes, env_list extra = {},
                            const std::string &query = "") {
        env_list env = {"REQUEST_METHOD=POST", "QUERY_STRING=format=json&name=" + name + query,
                        "CONTENT_LENGTH=" + std::to_string(bytes.size()), "CONTENT_TYPE=application/octet-stream"};
        env.insert(env.end(), extra.begin(), extra.end());
        return run("upload", env, bytes);
    }
    // The current bytes of a file, or "<missing>" when it cannot be read. The string is built from
    // pointer and size because pictures contain zero bytes.
    std::string file(const char *name) {
        wikidb_file_bytes b;
        return wikidb_get_file(db_, name, nullptr, &b) == 0 ? std::string(b.data, b.size) : "<missing>";
    }
    // The number of changes in the wiki's history. A failed read gives -1, so that it cannot pass
    // for a wiki with no commits.
    int commits() {
        wikidb_changes all;
        return wikidb_get_history_page(db_, "", 0, -1, &all) == 0 ? static_cast<int>(all.count) : -1;
    }
};

}  // namespace

TEST_F(UploadCgi, FormUploadIsOneCommitUnderTheChosenName) {
    // The name field is left empty, so the name must come from the file part. Of the full Windows
    // path only the last piece counts; its space becomes an underscore and its first letter a
    // capital, giving White_board.png.
    const std::string picture = png(30, 20, 20);
    const std::string b = "----hbBoundary7MA4YWxk";
    const std::string body =
        multipart(b, {{"file", picture, "C:\\Users\\ann\\white board.png"}, {"summary", "the board"},
                      {"author", "Ann"}, {"name", ""}});
    const cgi_response r = run("upload",
                               {"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=" + b,
                                "CONTENT_LENGTH=" + std::to_string(body.size())},
                               body);
    EXPECT_EQ(status_of(r), "Status: 303 See Other");
    EXPECT_EQ(header_value(r, "Location"), "/wiki/File%3AWhite_board.png");
    EXPECT_EQ(file("White_board.png"), picture);
    wikidb_changes h;
    ASSERT_EQ(wikidb_get_file_history(db_, "White_board.png", &h), 0);
    // File, summary and author arrive together as one version, not as an upload with a later edit.
    ASSERT_EQ(h.count, 1u);
    EXPECT_STREQ(h.items[0].summary, "the board");
    EXPECT_STREQ(h.items[0].author, "Ann");

    /* The GET form posts the fields the POST reads, without script. */
    const cgi_response form = run("upload", {"QUERY_STRING=name=Plan.pdf"});
    for (const char *part : {"enctype=\"multipart/form-data\"", "type=\"file\" id=\"wpFile\" name=\"file\"",
                             "name=\"name\" value=\"Plan.pdf\"", "name=\"summary\""})
        EXPECT_NE(form.body.find(part), std::string::npos) << part;
}

TEST_F(UploadCgi, RawUploadAnswersJsonAndBaseGuardsNewVersions) {
    // The two pictures differ in width, so their bytes differ and the second is a real new
    // version.
    const std::string one = png(10, 10, 10), two = png(12, 10, 10);
    cgi_response r = upload_raw("dot.png", one);
    // An empty status means that the answer has no Status line, which in CGI stands for 200.
    EXPECT_EQ(status_of(r), "");
    EXPECT_EQ(r.body, "{\"result\":\"Success\",\"title\":\"File:Dot.png\",\"status\":\"ok\",\"name\":\"Dot.png\","
                      "\"type\":\"image/png\",\"size\":\"" + std::to_string(one.size()) + "\"}\n");
    // The revision is kept to serve first as the expected "current" of the refusal and then as the
    // right base.
    const std::string first = wikidb_file_revision(db_, "Dot.png");

    // An empty base does not fit a name that already has a version. The refusal names the current
    // revision, so that the client can decide and send it as base.
    r = upload_raw("Dot.png", two, {}, "&base=");
    EXPECT_TRUE(status_of(r).starts_with("Status: 409")) << status_of(r);
    EXPECT_NE(r.body.find("\"current\":\"" + first + "\""), std::string::npos) << r.body;
    r = upload_raw("Dot.png", two, {}, "&base=" + first);
    EXPECT_EQ(status_of(r), "");
    EXPECT_EQ(file("Dot.png"), two);
    // Two successful uploads, two commits: the refused one in between left none.
    EXPECT_EQ(commits(), 2);
}

/* Whatever is refused answers with the reason and leaves no commit. */
TEST_F(UploadCgi, RefusedUploadsWriteNothing) {
    // A valid JPEG that serves two cases: cut in half it has a good start but no end, and whole it
    // is sent under a name without an extension.
    const std::string good = jpeg(40, 30);
    // Each case has a name, its bytes, extra environment, the start of the expected status and a
    // piece of the expected body. An empty reason is found in any body, so those cases check the
    // status alone. The huge picture claims 100000 x 100000 pixels but carries one row, so the
    // upload itself stays small and only the claimed size can refuse it.
    const struct {
        const char *name;
        std::string bytes;
        env_list extra;
        const char *status, *reason;
    } cases[] = {
        {"page.png", "<html><body><script>alert(document.cookie)</script></body></html>", {},
         "Status: 415", "the name says image/png but the bytes are text/html"},
        {"archive.jpg", std::string("PK\x05\x06", 4) + std::string(18, '\0'), {},
         "Status: 415", "the name says image/jpeg but the bytes are application/zip"},
        {"huge.png", png(100000, 100000, 1), {}, "Status: 415",
         "100000 x 100000 pixels, more than the 50000000"},
        {"cut.jpg", good.substr(0, good.size() / 2), {}, "Status: 415", "Premature end of JPEG file"},
        {"photo", good, {}, "Status: 415", "must end in the extension"},
        {"notes.txt", "just text\n", {"WIKI_UPLOAD_TYPES=image/png"}, "Status: 415",
         "text/plain are not taken"},
        {".htaccess", "just text\n", {}, "Status: 400", "starts with a dot"},
        {"a/../b.png", png(2, 2, 2), {}, "Status: 400", ""},
        {"name too long for its page", png(2, 2, 2), {}, "Status: 400", "too long for the file's page"},
        {"big.png", png(64, 64, 64), {"WIKI_MAX_UPLOAD_BYTES=100"}, "Status: 413", ""},
        {"site.png", png(2, 2, 2), {"HTTP_SEC_FETCH_SITE=cross-site"}, "Status: 403", ""},
        {"ro.png", png(2, 2, 2), {"WIKI_READ_ONLY=1"}, "Status: 403", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        /* 246 bytes: a file may have them, its page File:name may not. */
        const std::string name = std::string_view(c.name).starts_with("name too long")
                                     ? std::string(242, 'n') + ".png"
                                     : std::string(c.name);
        const cgi_response r = upload_raw(name, c.bytes, c.extra);
        EXPECT_TRUE(status_of(r).starts_with(c.status)) << status_of(r);
        EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
    }
    // Checked once after all the cases: the wiki starts without commits, so one write by any of
    // them would show here.
    EXPECT_EQ(commits(), 0);
}

TEST_F(UploadCgi, MediaHeadersRangesValidatorsAndPastVersions) {
    // The versions differ in size, 300 x 200 and then 200 x 100, so bytes and measurements tell
    // which one was served.
    const std::string first = png(300, 200, 200);
    ASSERT_EQ(status_of(upload_raw("red.png", first)), "");
    const std::string first_rev = wikidb_file_revision(db_, "Red.png");
    const std::string second = png(200, 100, 100);
    ASSERT_EQ(status_of(upload_raw("Red.png", second)), "");

    cgi_response r = run("media", {"PATH_INFO=/media/Red.png"});
    EXPECT_EQ(status_of(r), "");
    EXPECT_EQ(r.body, second);
    for (const char *h : {"Content-Type: image/png", "X-Content-Type-Options: nosniff",
                          "Content-Security-Policy: sandbox; default-src 'none'; style-src 'unsafe-inline'",
                          "Content-Disposition: inline; filename*=UTF-8''Red.png", "Accept-Ranges: bytes"})
        EXPECT_TRUE(has_header(r, h)) << h;
    // The ETag of an unscaled file is its blob id in quotes, so it changes exactly when the
    // content does.
    wikidb_file_bytes now;
    ASSERT_EQ(wikidb_get_file(db_, "Red.png", nullptr, &now), 0);
    const std::string tag = "\"" + std::string(now.blob) + "\"";
    EXPECT_EQ(header_value(r, "ETag"), tag);

    r = run("media", {"PATH_INFO=/media/Red.png", "HTTP_IF_NONE_MATCH=" + tag});
    EXPECT_EQ(status_of(r), "Status: 304 Not Modified");
    EXPECT_EQ(r.body, "");
    // Both ends of a byte range are included: 1-3 is three bytes from offset 1, and the total
    // after the slash is the size of the whole file.
    r = run("media", {"PATH_INFO=/media/Red.png", "HTTP_RANGE=bytes=1-3"});
    EXPECT_EQ(status_of(r), "Status: 206 Partial Content");
    EXPECT_EQ(r.body, second.substr(1, 3));
    EXPECT_EQ(header_value(r, "Content-Range"), "bytes 1-3/" + std::to_string(second.size()));
    // A range with no start counts from the end, here the last four bytes.
    r = run("media", {"PATH_INFO=/media/Red.png", "HTTP_RANGE=bytes=-4"});
    EXPECT_EQ(r.body, second.substr(second.size() - 4));
    // This start lies past the end for certain: even uncompressed, the 100 rows of 601 bytes make
    // only 60100.
    r = run("media", {"PATH_INFO=/media/Red.png", "HTTP_RANGE=bytes=99999-"});
    EXPECT_EQ(status_of(r), "Status: 416 Range Not Satisfiable");

    // The content of a given revision cannot change, which is what allows the year-long immutable
    // caching; the address without oldid can get a new version.
    r = run("media", {"PATH_INFO=/media/Red.png", "QUERY_STRING=oldid=" + first_rev});
    EXPECT_EQ(r.body, first);
    EXPECT_TRUE(has_header(r, "Cache-Control: public, max-age=31536000, immutable"));

    /* Any width is served from the ladder: 100 and 120 are one copy. */
    r = run("media", {"PATH_INFO=/media/Red.png", "QUERY_STRING=width=100"});
    // The step is part of the tag, so a scaled copy and the original never share one. It says 120
    // although 100 was asked.
    EXPECT_EQ(header_value(r, "ETag"), "\"" + std::string(now.blob) + "-120\"");
    picture_size size;
    EXPECT_EQ(picture_measure(r.body, size), "");
    // The picture is 200 x 100, so at the step of 120 its height is 60.
    EXPECT_EQ(size.width, 120);
    EXPECT_EQ(size.height, 60);
    EXPECT_EQ(run("media", {"PATH_INFO=/media/Red.png", "QUERY_STRING=width=120"}).body, r.body);
    /* Never wider than the picture. */
    EXPECT_EQ(picture_measure(run("media", {"PATH_INFO=/media/Red.png", "QUERY_STRING=width=5000"}).body, size), "");
    EXPECT_EQ(size.width, 200);

    // An unknown file and an empty name both have to end in a client error; the exact code is left
    // open.
    for (const char *missing : {"/media/Nothing.png", "/media/"}) {
        SCOPED_TRACE(missing);
        EXPECT_TRUE(status_of(run("media", {std::string("PATH_INFO=") + missing})).starts_with("Status: 4"));
    }
    // An oldid that has the form of a command option is turned down as a revision before anything
    // is served.
    EXPECT_EQ(status_of(run("media", {"PATH_INFO=/media/Red.png", "QUERY_STRING=oldid=--all"})),
              "Status: 400 Bad Revision");
}

/* A script in an SVG is never run from the wiki's origin: it is offered
 * as a download; a quiet SVG is shown.  A PDF is shown, sandboxed. */
TEST_F(UploadCgi, ActiveFilesAreOfferedAsDownloads) {
    // The tag is left open so that a case can close it at once or first add an attribute, as
    // Onload.svg does.
    const std::string svg_head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"";
    const struct {
        const char *name;
        std::string bytes;
        const char *disposition;
    } cases[] = {
        {"Quiet.svg", svg_head + "><rect width=\"10\" height=\"10\" fill=\"#08f\"/></svg>", "inline"},
        {"Script.svg", svg_head + "><script>alert(1)</script></svg>", "attachment"},
        {"Onload.svg", svg_head + " onload=\"alert(1)\"><rect width=\"1\" height=\"1\"/></svg>", "attachment"},
        {"Outside.svg", svg_head + "><image href=\"https://example.org/x.png\"/></svg>", "attachment"},
        {"Script.pdf", "%PDF-1.4\n1 0 obj << /OpenAction << /S /JavaScript /JS (app.alert(1)) >> >> endobj\n%%EOF\n",
         "inline"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The second upload in the message runs only when the check fails, to print the reason.
        ASSERT_EQ(status_of(upload_raw(c.name, c.bytes)), "") << upload_raw(c.name, c.bytes).body;
        const cgi_response r = run("media", {std::string("PATH_INFO=/media/") + c.name});
        // The whole header is compared, so the file name has to be right as well as the choice
        // between inline and attachment.
        EXPECT_EQ(header_value(r, "Content-Disposition"), std::string(c.disposition) + "; filename*=UTF-8''" + c.name);
        // The sandbox policy is expected on every case, those offered as downloads included.
        EXPECT_TRUE(has_header(r, "Content-Security-Policy: sandbox; default-src 'none'; style-src 'unsafe-inline'"));
    }
    /* An SVG's size comes from its text, never from a picture library. */
    EXPECT_NE(run("wiki", {"PATH_INFO=/wiki/File:Quiet.svg"}).body.find("Dimensions: 10 × 10 pixels"),
              std::string::npos);
}

/* An upload killed between writing the file and its commit leaves the
 * wiki as its last commit has it; the next upload of the name goes on. */
TEST_F(UploadCgi, KilledUploadLeavesTheLastCommit) {
    // Two different pictures, so it is clear which version the wiki holds at each step.
    const std::string old = png(8, 8, 8), lost = png(9, 9, 9);
    ASSERT_EQ(status_of(upload_raw("Keep.png", old)), "");
    // Started directly and not through run(), because the test needs to see how the process ended;
    // WIKI_ROOT therefore has to be passed here. WIKIDB_TEST_KILL_AT names the point at which the
    // upload is to die.
    const process_result killed = run_process(
        {std::string(HB_CGI_BIN_DIR) + "/upload"},
        {"REQUEST_METHOD=POST", "QUERY_STRING=name=Keep.png", "CONTENT_LENGTH=" + std::to_string(lost.size()),
         "WIKI_ROOT=" + root(), "WIKIDB_TEST_KILL_AT=after-add"},
        lost, tmp_.path());
    // The process must not have exited by itself, or the kill point was not reached and the rest
    // would prove nothing.
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(status_of(run("media", {"PATH_INFO=/media/Keep.png"})), "");
    // A new handle reads the wiki from disk, so the result does not depend on anything db_ may
    // hold from before.
    wikidb_handle *fresh = wikidb_open(root().c_str());
    ASSERT_NE(fresh, nullptr);
    wikidb_file_bytes b;
    ASSERT_EQ(wikidb_get_file(fresh, "Keep.png", nullptr, &b), 0);
    EXPECT_EQ(std::string(b.data, b.size), old);
    wikidb_close(fresh);
    EXPECT_EQ(commits(), 1);
    // The same upload again, this time to its end: what the killed one left behind must not stand
    // in its way.
    ASSERT_EQ(status_of(upload_raw("Keep.png", lost)), "");
    EXPECT_EQ(file("Keep.png"), lost);
}

/* A page shows its files at the size asked, from the ladder of copies,
 * with the caption and its links; a missing file is a red link to upload
 * it; the links index and the file's page know who uses it. */
TEST_F(UploadCgi, PagesEmbedFilesAndTheFilePageKnowsThem) {
    // Board.png is 1000 x 500, twice as wide as high, which gives the heights and widths expected
    // below.
    ASSERT_EQ(status_of(upload_raw("Board.png", png(1000, 500, 500))), "");
    ASSERT_EQ(status_of(upload_raw("Plan.pdf", "%PDF-1.4\n%%EOF\n")), "");
    // The second line uses the Image: prefix and a small first letter, and both must lead to
    // File:Board.png. The last line sets links to the bytes, to a missing file and to the file's
    // page beside a file that is no picture.
    save("Notes", "[[File:Board.png|thumb|300px|alt=The board|Our <b>board</b> of [[Notes|these notes]]]]\n"
                  "[[Image:board.png|x50px]] [[File:Board.png|frameless|link=]] [[File:Missing.png|thumb|gone]]\n"
                  "[[Media:Board.png|the bytes]] [[Media:Gone.png]] [[:File:Board.png]] [[File:Plan.pdf]]\n");
    const std::string body = run("wiki", {"PATH_INFO=/wiki/Notes"}).body;
    // The src is the ladder step that covers the shown width, and the 2x source the step that
    // covers twice as much. At 300px these are 480 and, for 600, 960. For x50px the height of 50
    // gives a width of 100, so the steps are 120 and, for 200, 240. An empty link= leaves a span
    // where the others have a link.
    for (const char *part : {
             "<figure class=\"tsy-file tsy-thumb tsy-fright\" style=\"width: 308px\"><a class=\"tsy-file-link\" "
             "href=\"/wiki/File%3ABoard.png\"><img src=\"/media/Board.png?width=480\" srcset=\"/media/Board.png?width=960 "
             "2x\" width=\"300\" height=\"150\" alt=\"The board\" loading=\"lazy\" decoding=\"async\"></a>"
             "<figcaption>Our <b>board</b> of <a href=\"/wiki/Notes\">these notes</a></figcaption></figure>",
             "<img src=\"/media/Board.png?width=120\" srcset=\"/media/Board.png?width=240 2x\" width=\"100\" "
             "height=\"50\"",
             "<span class=\"tsy-file\"><img src=\"/media/Board.png?width=240\"",
             "<a class=\"new\" href=\"/upload?name=Missing.png\" title=\"File:Missing.png (file does not exist)\">",
             "<a href=\"/media/Board.png\">the bytes</a>",
             "<a class=\"new\" href=\"/upload?name=Gone.png\" title=\"File:Gone.png (file does not exist)\">Gone.png</a>",
             "<a href=\"/wiki/File%3ABoard.png\">File:Board.png</a>",
             "<a class=\"tsy-media-link\" href=\"/media/Plan.pdf\">",
         })
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    // The engine's own element must be fully replaced by the time the page is sent.
    EXPECT_EQ(body.find("hb-file"), std::string::npos);

    /* Written by hand, the engine's element or a picture from elsewhere
     * is shown as text or loses its source. */
    save("Hand", "<hb-file name=\"Board.png\">x</hb-file> <img src=\"https://evil.example/x.png\" onerror=\"alert(1)\">");
    const std::string hand = run("wiki", {"PATH_INFO=/wiki/Hand"}).body;
    EXPECT_NE(hand.find("&lt;hb-file name=\"Board.png\"&gt;x&lt;/hb-file&gt;"), std::string::npos) << hand;
    EXPECT_EQ(hand.find("<img src=\"https"), std::string::npos) << hand;

    // The file's page lists Notes as its user, and the links program must give the same answer as
    // JSON.
    const std::string page = run("wiki", {"PATH_INFO=/wiki/File:Board.png"}).body;
    for (const char *part : {"Type: image/png", "Dimensions: 1000 × 500 pixels", "href=\"/upload?name=Board.png\"",
                             "<li><a href=\"/wiki/Notes\">Notes</a></li>", "<h2 id=\"file-versions\">Versions</h2>"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_NE(run("links", {"PATH_INFO=/links/File:Board.png", "QUERY_STRING=format=json"}).body.find("\"Notes\""),
              std::string::npos);

    /* The files' list: each with a small picture, or the icon. */
    const std::string list = run("pages", {"QUERY_STRING=prefix=file:"}).body;
    // The icon is 60 wide but comes from the step of 120, which also serves screens of double
    // density.
    EXPECT_NE(list.find("<li><a href=\"/wiki/File%3ABoard.png\"><img src=\"/media/Board.png?width=120\" width=\"60\" "
                        "alt=\"\" loading=\"lazy\"> Board.png</a></li>"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("<span class=\"tsy-file-icon\" aria-hidden=\"true\"></span>Plan.pdf</a>"), std::string::npos);
    // The plain list of pages has no section for files.
    EXPECT_EQ(run("pages", {}).body.find("<h2>Files</h2>"), std::string::npos);
}

/* Restore, move and delete act on the file of a File: page, each one
 * commit, through the same forms as pages. */
TEST_F(UploadCgi, RestoreMoveAndDeleteAFile) {
    // Pictures of different sizes, so that after the restore the bytes show which version is
    // current.
    const std::string one = png(4, 4, 4), two = png(5, 5, 5);
    ASSERT_EQ(status_of(upload_raw("Pic.png", one)), "");
    const std::string first = wikidb_file_revision(db_, "Pic.png");
    ASSERT_EQ(status_of(upload_raw("Pic.png", two)), "");
    const env_list post = {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded"};
    // Posts a form to one of the programs with the environment they share; path carries the title
    // and form the encoded fields.
    auto act = [&](const char *program, const std::string &path, const std::string &form) {
        env_list env = post;
        env.push_back("PATH_INFO=" + path);
        env.push_back("CONTENT_LENGTH=" + std::to_string(form.size()));
        return run(program, env, form);
    };
    // The GET only shows the form for that revision. It must not restore anything, which the count
    // of commits at the end confirms.
    EXPECT_NE(run("restore", {"PATH_INFO=/restore/File:Pic.png", "QUERY_STRING=oldid=" + first}).body.find(
                  "restoreform"),
              std::string::npos);
    EXPECT_EQ(status_of(act("restore", "/restore/File:Pic.png", "oldid=" + first + "&author=Bo")),
              "Status: 303 See Other");
    // A restore puts the old bytes back as a new version on top, so the second upload stays in the
    // history.
    EXPECT_EQ(file("Pic.png"), one);
    /* The description page goes where its file goes, and a move whose
     * description page would land on another page is refused. */
    ASSERT_EQ(wikidb_save_page(db_, "File:Pic.png", "A small picture.", "Ann", nullptr), 0);
    // Taken.png has a description page but no file. That alone must block the move, or this text
    // would be overwritten.
    ASSERT_EQ(wikidb_save_page(db_, "File:Taken.png", "Someone else's.", "Ann", nullptr), 0);
    EXPECT_EQ(status_of(act("move", "/move/File:Pic.png", "to=File:Taken.png")), "Status: 409 Title Taken");
    EXPECT_EQ(status_of(act("move", "/move/File:Pic.png", "to=File:Moved.png")), "Status: 303 See Other");
    // The old title must lose both its file and its description, and the new one must have both.
    EXPECT_EQ(file("Pic.png"), "<missing>");
    EXPECT_EQ(file("Moved.png"), one);
    EXPECT_EQ(wikidb_get_page(db_, "File:Pic.png"), nullptr);
    EXPECT_STREQ(wikidb_get_page(db_, "File:Moved.png"), "A small picture.");
    EXPECT_EQ(status_of(act("delete", "/delete/File:Moved.png", "summary=gone")), "Status: 303 See Other");
    EXPECT_EQ(file("Moved.png"), "<missing>");
    EXPECT_EQ(wikidb_get_page(db_, "File:Moved.png"), nullptr);
    // Two uploads, the restore, two saved descriptions, the move and the delete make seven. The
    // refused move adds none, and the move and the delete each handle file and description in a
    // single commit.
    EXPECT_EQ(commits(), 7);
    // The first 11 characters are "Status: 404", so the wording after the code is left open.
    EXPECT_EQ(status_of(run("media", {"PATH_INFO=/media/Moved.png"})).substr(0, 11), "Status: 404");
    /* The uploads are in recent changes, under the file's title. */
    const std::string recent = run("recentchanges", {"QUERY_STRING=format=json"}).body;
    // The entry keeps the title the file had when it was uploaded, although it has since been
    // moved and deleted.
    EXPECT_NE(recent.find("\"summary\":\"Upload Pic.png\",\"page\":\"File:Pic.png\""), std::string::npos)
        << recent;
}
