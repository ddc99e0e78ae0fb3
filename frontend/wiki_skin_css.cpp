#include "wiki_skin.h"

/* The whole look of the wiki, embedded in every page so that no request
 * ever needs a second file.  The layout is fluid up to the container's
 * maximum width; one breakpoint lets the top bar wrap on a phone, and the
 * other media queries give print its plain page and swap in the dark
 * palette. */
const std::string_view wiki_skin_stylesheet = R"css(    /* ---- base ---- */
    :root { color-scheme: light dark; }
    *, *:before, *:after { box-sizing: border-box; }
    body {
      margin: 0;
      padding: 0;
      font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Liberation Sans", Arial, sans-serif;
      font-size: 15px;
      line-height: 1.6;
      color: #202122;
      background: #f6f6f6;
      -webkit-font-smoothing: antialiased;
    }
    a { color: #0645ad; text-decoration: none; }
    a:hover { text-decoration: underline; }
    a.new { color: #ba0000; }
    /* Links among the words of the content are underlined: their colour
     * alone is too close to the text's for readers who cannot tell hues. */
    /* Holds its floated pictures: the footer starts below them. */
    #tsy-content-text { display: flow-root; }
    #tsy-content-text a { text-decoration: underline; text-underline-offset: 0.15em; }
    #tsy-content-text a.tsy-btn-primary, #tsy-content-text .toc a { text-decoration: none; }
    a.external {
      padding-right: 13px;
      background: url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='10' height='10' viewBox='0 0 10 10'%3E%3Cpath fill='none' stroke='%2372777d' d='M4 1.5H1.5v7h7V6M6 1.5h2.5V4M8.5 1.5 4.5 5.5'/%3E%3C/svg%3E") no-repeat right center;
    }

    /* ---- top navigation bar ---- */
    .tsy-header {
      display: flex;
      align-items: center;
      justify-content: space-between;
      gap: 16px;
      padding: 8px 24px;
      background: #ffffff;
      border-bottom: 1px solid #a7d7f9;
      position: sticky;
      top: 0;
      z-index: 100;
      box-shadow: 0 1px 4px rgba(0, 0, 0, 0.04);
    }
    .tsy-brand {
      display: flex;
      align-items: center;
      gap: 10px;
      color: #202122;
      text-decoration: none;
    }
    .tsy-brand-logo {
      width: 32px;
      height: 32px;
      border-radius: 4px;
      background: linear-gradient(135deg, #eaecf0, #c8ccd1);
      border: 1px solid #a2a9b1;
      display: flex;
      align-items: center;
      justify-content: center;
      font-family: 'Linux Libertine', Georgia, Times, serif;
      font-size: 22px;
      font-weight: bold;
      color: #202122;
    }
    .tsy-brand-title { font-size: 18px; font-weight: 600; letter-spacing: 0.01em; }
    .tsy-search-form { display: flex; flex: 1; max-width: 420px; margin: 0 24px; }
    .tsy-search-input {
      flex: 1;
      min-width: 0;
      padding: 6px 10px;
      font: inherit;
      font-size: 14px;
      color: #202122;
      background: #ffffff;
      border: 1px solid #a2a9b1;
      border-right: none;
      border-radius: 4px 0 0 4px;
      outline: none;
    }
    .tsy-search-input:focus {
      border-color: #3366cc;
      box-shadow: inset 0 0 0 1px #3366cc;
    }
    .tsy-search-btn {
      padding: 6px 14px;
      font: inherit;
      font-size: 14px;
      font-weight: 600;
      color: #202122;
      background: #f8f9fa;
      border: 1px solid #a2a9b1;
      border-radius: 0 4px 4px 0;
      cursor: pointer;
    }
    .tsy-search-btn:hover { background: #ffffff; border-color: #3366cc; color: #3366cc; }
    .tsy-nav-links { display: flex; gap: 16px; font-size: 14px; white-space: nowrap; }

    /* ---- page container ---- */
    .tsy-container {
      max-width: 1200px;
      margin: 20px auto;
      padding: 0 20px 40px;
      background: #ffffff;
      border: 1px solid #a7d7f9;
      border-top: none;
      min-height: 80vh;
    }

    /* ---- tabs and action header ---- */
    .tsy-tabs-bar {
      display: flex;
      justify-content: flex-end;
      padding-top: 12px;
      border-bottom: 1px solid var(--tsy-tab-rule, #a2a9b1);
      margin-bottom: 20px;
    }
    .tsy-tabs { display: flex; gap: 4px; margin-bottom: -1px; }
    .tsy-tab {
      padding: 8px 16px;
      font-size: 13px;
      color: #0645ad;
      background: #f8f9fa;
      border: 1px solid transparent;
      border-radius: 4px 4px 0 0;
    }
    .tsy-tab:hover { background: #eaf3ff; text-decoration: none; }
    .tsy-tab.active {
      background: #ffffff;
      border-color: #a2a9b1;
      border-bottom-color: #ffffff;
      color: #202122;
      font-weight: 600;
    }

    /* ---- typography and article area ---- */
    h1.firstHeading {
      font-family: 'Linux Libertine', Georgia, Times, serif;
      font-size: 2em;
      font-weight: normal;
      line-height: 1.3;
      margin: 16px 0 4px;
      padding-bottom: 4px;
      border-bottom: 1px solid #a2a9b1;
    }
    .tsy-site-sub { font-size: 12px; color: #54595d; margin-bottom: 16px; }

    /* ---- content elements ---- */
    #tsy-content-text p { margin: 0.8em 0; line-height: 1.7; }
    #tsy-content-text h2 {
      font-family: 'Linux Libertine', Georgia, Times, serif;
      font-size: 1.5em;
      font-weight: normal;
      margin: 1.2em 0 0.5em;
      padding-bottom: 2px;
      border-bottom: 1px solid #a2a9b1;
    }
    #tsy-content-text h3 { font-size: 1.2em; font-weight: bold; margin: 1em 0 0.4em; }
    #tsy-content-text h4 { font-size: 1em; font-weight: bold; margin: 0.9em 0 0.3em; }
    /* A section's edit link sits at the end of its heading, small and in
     * the body font, so that it reads as a tool rather than part of the
     * title. */
    .tsy-editsection {
      font-family: sans-serif;
      font-size: 0.6em;
      font-weight: normal;
      margin-left: 0.8em;
      white-space: nowrap;
      color: #54595d;
    }
    .tsy-section-title { margin-bottom: 8px; }
    /* A line that held only category links leaves an empty paragraph. */
    #tsy-content-text p:empty { display: none; }
    .tsy-catlinks {
      clear: both;
      margin-top: 1.5em;
      padding: 6px 10px;
      border: 1px solid #a2a9b1;
      background: #f8f9fa;
      font-size: 0.9em;
    }
    .tsy-catlinks-label { font-weight: bold; margin-right: 0.4em; }
    .tsy-catlinks ul, #tsy-content-text .tsy-catlinks ul { display: inline; margin: 0; padding: 0; list-style: none; }
    .tsy-catlinks li, #tsy-content-text .tsy-catlinks li { display: inline; margin: 0; }
    .tsy-catlinks li + li { border-left: 1px solid #a2a9b1; margin-left: 0.4em; padding-left: 0.5em; }
    .tsy-category-columns { columns: 3 14em; column-gap: 2em; }
    .tsy-category-group { break-inside: avoid; }
    #tsy-content-text .tsy-category-group h3 { margin: 0.4em 0 0.2em; font-size: 1.05em; }
    #tsy-content-text ul, #tsy-content-text ol { margin: 0.4em 0 0.6em; padding-left: 1.8em; }
    #tsy-content-text li { margin-bottom: 0.15em; }

    /* ---- table of contents ---- */
    .toc {
      display: table;
      margin: 12px 0;
      padding: 10px 18px;
      font-size: 95%;
      background: #f8f9fa;
      border: 1px solid #a2a9b1;
      border-radius: 2px;
    }
    .toctitle { text-align: center; font-weight: bold; margin-bottom: 4px; }
    .toctitle h2 { display: inline; font-size: 100%; border: none; margin: 0; padding: 0; }
    #tsy-content-text .toctitle h2 { font-family: inherit; font-size: 100%; font-weight: bold; border: none; margin: 0; }
    .toc ul, #tsy-content-text .toc ul { list-style: none; margin: 0; padding: 0; }
    .toc ul ul, #tsy-content-text .toc ul ul { margin-left: 1.5em; }
    #tsy-content-text .toc li { margin: 0; }
    .tocnumber { color: var(--tsy-toc-number, #202122); padding-right: 4px; }

    /* ---- tables ---- */
    table.wikitable {
      margin: 1em 0;
      background: #f8f9fa;
      color: #202122;
      border: 1px solid #a2a9b1;
      border-collapse: collapse;
    }
    table.wikitable > tr > th, table.wikitable > * > tr > th {
      background: #eaecf0;
      text-align: center;
      font-weight: bold;
      border: 1px solid #a2a9b1;
      padding: 0.3em 0.8em;
    }
    table.wikitable > tr > td, table.wikitable > * > tr > td {
      background: #ffffff;
      border: 1px solid #a2a9b1;
      padding: 0.3em 0.8em;
    }

    /* ---- preformatted text and code ---- */
    pre, code {
      font-family: monospace, Courier;
      background: #f8f9fa;
      border: 1px solid #eaecf0;
      border-radius: 2px;
    }
    pre { padding: 12px; overflow-x: auto; line-height: 1.4; white-space: pre; }
    code { padding: 1px 4px; font-size: 0.95em; }
    /* Highlighted code: each line a span (so that a marked line is
     * coloured across), line numbers that a copy leaves out, and token
     * colours of at least 4.5:1 on the code's background and on a marked
     * line's, in both schemes. */
    .tsy-code-line { display: block; }
    .tsy-code-marked { background: #fff3bf; }
    .tsy-lineno {
      display: inline-block;
      min-width: 2.5em;
      margin-right: 1em;
      text-align: right;
      color: #54595d;
      user-select: none;
    }
    .hl-keyword, .hl-todo { color: #0033b3; font-weight: bold; }
    .hl-type, .hl-classname, .hl-usertype { color: #00627a; }
    .hl-string, .hl-regexp { color: #067d17; }
    .hl-comment { color: #5f6368; font-style: italic; }
    .hl-number { color: #1750eb; }
    .hl-preproc, .hl-label { color: #9e2927; }
    .hl-symbol, .hl-cbracket { color: #3b3b3b; }
    .hl-function, .hl-predef_func { color: #795e26; }
    .hl-specialchar, .hl-url { color: #0037a6; }
    .hl-variable, .hl-predef_var { color: #871094; }

    /* ---- diff display ---- */
    .diff-table {
      width: 100%;
      border-collapse: collapse;
      font-family: monospace, Courier;
      font-size: 13px;
      margin: 1em 0;
    }
    .diff-table td { padding: 2px 8px; vertical-align: top; white-space: pre-wrap; word-break: break-word; }
    .diff-deletedline { color: #9f1c1c; background: #ffeef0; }
    .diff-addedline { color: #116329; background: #e6ffed; }
    .diff-marker { width: 24px; font-weight: bold; text-align: center; }
    .diff-table td.diff-marker, .diff-table td.diff-lineno { white-space: nowrap; }
    .diff-lineno { width: 1%; color: #72777d; text-align: right; white-space: nowrap; user-select: none; }
    .diff-hunk td { color: #54595d; background: #eaf3ff; font-weight: 600; }
    .diff-context { color: #202122; }
    .diff-table del.diffchange { background: #ffc6ce; font-weight: bold; text-decoration: line-through; }
    .diff-table ins.diffchange { background: #a6f3b8; font-weight: bold; text-decoration: underline; }
    .diff-header { width: 100%; margin: 8px 0; }
    .diff-header td.diff-meta { width: 50%; vertical-align: top; padding: 4px 8px; font-size: 14px; }

    /* ---- history and revisions ---- */
    .tsy-history { line-height: 1.8; list-style: none; padding-left: 0; }
    .tsy-hash { font-family: monospace, Courier; font-size: 13px; color: #54595d; }
    .tsy-size-up { color: #006400; }
    .tsy-size-down { color: #8b0000; }
    .tsy-size-same { color: #72777d; }
    .tsy-summary, .tsy-moved { color: #54595d; }
    .tsy-revision-banner {
      margin: 0 0 16px;
      padding: 8px 12px;
      background: #fef6e7;
      border: 1px solid #fc3;
      border-radius: 2px;
    }
    .tsy-revision-banner p { margin: 4px 0; }
    .tsy-redirected-from, .tsy-redirect-note { font-size: 13px; color: #54595d; margin-bottom: 8px; }
    .tsy-error { padding: 8px 12px; background: #fee7e6; border: 1px solid #d33; border-radius: 2px; }
    .tsy-preview { margin: 0 0 20px; padding: 4px 16px 12px; border: 1px dashed #a2a9b1; border-radius: 2px; }
    .tsy-preview-note { padding: 6px 10px; background: #eaf3ff; border-radius: 2px; font-size: 14px; }
    .tsy-btn-secondary {
      padding: 8px 18px;
      font: inherit;
      font-size: 14px;
      font-weight: bold;
      color: #202122;
      background: #f8f9fa;
      border: 1px solid #a2a9b1;
      border-radius: 4px;
      cursor: pointer;
    }
    .tsy-btn-secondary:hover { background: #ffffff; border-color: #3366cc; color: #3366cc; }

    /* ---- editor ---- */
    .tsy-edit-toolbar {
      display: flex;
      flex-wrap: wrap;
      gap: 6px;
      padding: 6px;
      background: var(--tsy-toolbar-bg, #f8f9fa);
      border: 1px solid var(--tsy-toolbar-rule, #c8ccd1);
      border-bottom: none;
      border-radius: 4px 4px 0 0;
    }
    .tsy-toolbar-btn {
      padding: 4px 10px;
      font: inherit;
      font-size: 13px;
      font-weight: 600;
      color: #202122;
      background: #f8f9fa;
      border: 1px solid #c8ccd1;
      border-radius: 3px;
      cursor: pointer;
    }
    .tsy-toolbar-btn:hover { background: #ffffff; border-color: #a2a9b1; }
    .tsy-edit-textarea {
      display: block;
      width: 100%;
      height: 420px;
      padding: 10px;
      font-family: monospace, Courier;
      font-size: 14px;
      line-height: 1.5;
      color: #202122;
      background: #ffffff;
      border: 1px solid #c8ccd1;
      border-radius: 0 0 4px 4px;
      resize: vertical;
    }
    .tsy-edit-fields { display: flex; flex-wrap: wrap; gap: 16px; margin-top: 12px; }
    .tsy-field { width: 180px; }
    .tsy-field-wide { flex: 1; min-width: 200px; width: auto; }
    .tsy-field-label { display: block; font-size: 13px; font-weight: 600; }
    .tsy-text-input, .tsy-filter input {
      width: 100%;
      padding: 6px;
      font: inherit;
      font-size: 14px;
      color: #202122;
      background: #ffffff;
      border: 1px solid #a2a9b1;
      border-radius: 2px;
    }
    .tsy-text-input::placeholder, .tsy-search-input::placeholder { color: #72777d; opacity: 1; }
    .tsy-filter input { width: 16em; max-width: 100%; }
    .tsy-edit-actions { display: flex; align-items: center; gap: 12px; margin-top: 12px; }
    .tsy-btn-primary {
      padding: 8px 18px;
      font: inherit;
      font-size: 14px;
      font-weight: bold;
      color: #ffffff;
      background: #36c;
      border: 1px solid #36c;
      border-radius: 4px;
      cursor: pointer;
    }
    .tsy-btn-primary:hover { background: #447ff5; border-color: #447ff5; }

    /* ---- footer ---- */
    .tsy-footer {
      display: flex;
      justify-content: space-between;
      flex-wrap: wrap;
      gap: 8px;
      margin-top: 40px;
      padding-top: 12px;
      border-top: 1px solid #a2a9b1;
      font-size: 12px;
      color: #54595d;
    }

    /* ---- search results, page lists, backlinks ---- */
    .tsy-search-results, .tsy-backlinks { list-style: none; padding-left: 0; }
    .tsy-search-results li { margin-bottom: 16px; }
    .tsy-search-title { font-size: 16px; }
    .tsy-search-snippet { color: #3f4246; font-size: 13px; overflow-wrap: anywhere; }
    mark { background: #fde68a; color: inherit; padding: 0 1px; }
    .tsy-pager, .tsy-filter { display: flex; flex-wrap: wrap; gap: 16px; align-items: center; margin: 16px 0; }
    .tsy-meta { color: #54595d; font-size: 12px; }
    .tsy-letter ul ul { padding-left: 1.5em; }
    .tsy-toolbar-help { margin-left: auto; align-self: center; font-size: 13px; }
    .tsy-rc-date { color: #54595d; }
    .tsy-skip { position: absolute; left: -9999px; }
    .tsy-skip:focus { left: 8px; top: 8px; z-index: 200; padding: 8px 12px; background: #ffffff; }

    /* ---- files: pictures in pages, and a file's own page ---- */
    .tsy-file img, .tsy-file-picture img { max-width: 100%; height: auto; vertical-align: middle; }
    figure.tsy-file { margin: 0.4em 0 1em; }
    figure.tsy-thumb { padding: 3px; border: 1px solid #c8ccd1; background: #f8f9fa; max-width: 100%; box-sizing: border-box; }
    figure.tsy-thumb figcaption { font-size: 0.88em; line-height: 1.4; padding: 4px 2px 2px; }
    figure.tsy-fright { float: right; clear: right; margin-left: 1.4em; }
    figure.tsy-fleft { float: left; clear: left; margin-right: 1.4em; }
    figure.tsy-fcenter { margin-left: auto; margin-right: auto; display: table; }
    figure.tsy-fnone { float: none; }
    .tsy-file-facts { font-size: 0.9em; color: #54595d; }
    .tsy-file-icon {
      display: inline-block; width: 0.7em; height: 0.95em; margin-right: 0.3em; vertical-align: -0.12em;
      border: 1.5px solid currentColor; border-top-right-radius: 0.3em;
    }
    .tsy-file-versions li { margin-bottom: 4px; }
    .tsy-files { list-style: none; padding: 0; }
    .tsy-files li { margin: 4px 0; }
    .tsy-files img { vertical-align: middle; height: auto; margin-right: 6px; }

    /* ---- narrow screens: the bar wraps, the search takes a line ---- */
    @media (max-width: 640px) {
      .tsy-header { flex-wrap: wrap; padding: 8px 12px; gap: 8px; }
      .tsy-search-form { order: 3; flex-basis: 100%; max-width: none; margin: 0; }
      .tsy-nav-links { flex-wrap: wrap; gap: 12px; white-space: normal; }
      .tsy-container { margin: 0; padding: 0 12px 24px; }
      .tsy-tabs-bar { justify-content: flex-start; }
      .tsy-tabs { flex-wrap: wrap; }
      h1.firstHeading { font-size: 1.6em; overflow-wrap: anywhere; }
      #tsy-content-text input[type="search"] { width: 100% !important; }
      table.wikitable { display: block; overflow-x: auto; }
      figure.tsy-fright, figure.tsy-fleft { float: none; margin: 0.4em auto 1em; }
    }

    /* ---- print: the article alone, external link targets spelled out ---- */
    @media print {
      .tsy-header, .tsy-tabs-bar, .tsy-skip, .tsy-edit-toolbar, .tsy-edit-actions, .tsy-pager, form { display: none; }
      body, .tsy-container { background: #ffffff; color: #000000; border: none; margin: 0; }
      a { color: #000000; }
      a.external::after { content: " (" attr(href) ")"; font-size: 90%; }
    }

    /* ---- dark colour scheme ---- */
    @media (prefers-color-scheme: dark) {
      body {
        background: #121212;
        color: #eaecf0;
        --tsy-tab-rule: #54595d;
        --tsy-toc-number: #eaecf0;
        --tsy-toolbar-bg: #202225;
        --tsy-toolbar-rule: #33373b;
      }
      .tsy-header { background: #1f1f1f; border-bottom-color: #33373b; box-shadow: none; }
      .tsy-brand { color: #eaecf0; }
      .tsy-brand-logo { background: linear-gradient(135deg, #3a3f44, #27292d); border-color: #54595d; color: #eaecf0; }
      .tsy-search-input { background: #121212; color: #eaecf0; border-color: #54595d; }
      .tsy-search-btn { background: #2a2d31; color: #eaecf0; border-color: #54595d; }
      .tsy-container { background: #1a1a1a; border-color: #33373b; }
      .tsy-tab { background: #24272b; color: #6b9eff; }
      .tsy-tab.active { background: #1a1a1a; color: #eaecf0; border-color: #54595d; border-bottom-color: #1a1a1a; }
      h1.firstHeading, #tsy-content-text h2 { border-bottom-color: #54595d; }
      .toc, pre, code { background: #202225; border-color: #33373b; color: #eaecf0; }
      .tsy-code-marked { background: #2e2a17; }
      .tsy-lineno { color: #a2a9b1; }
      .hl-keyword, .hl-todo { color: #cf8e6d; }
      .hl-type, .hl-classname, .hl-usertype { color: #6fafbd; }
      .hl-string, .hl-regexp { color: #6aab73; }
      .hl-comment { color: #9aa0a6; }
      .hl-number { color: #2aacb8; }
      .hl-preproc, .hl-label { color: #c9c26b; }
      .hl-symbol, .hl-cbracket { color: #c8ccd1; }
      .hl-function, .hl-predef_func { color: #56a8f5; }
      .hl-specialchar, .hl-url { color: #d5b778; }
      .hl-variable, .hl-predef_var { color: #c77dbb; }
      table.wikitable { background: #202225; color: #eaecf0; border-color: #54595d; }
      table.wikitable > tr > th, table.wikitable > * > tr > th { background: #2a2d31; border-color: #54595d; }
      table.wikitable > tr > td, table.wikitable > * > tr > td { background: #1a1a1a; border-color: #54595d; }
      a { color: #6b9eff; }
      a.new { color: #ff6b6b; }
      .diff-deletedline { color: #ffb3ba; background: #4a151b; }
      .diff-addedline { color: #b7f5c4; background: #133a1e; }
      .diff-hunk td { color: #c8ccd1; background: #1f2a3a; }
      .diff-context { color: #eaecf0; }
      .diff-table del.diffchange { background: #7a1f2b; }
      .diff-table ins.diffchange { background: #1e6b33; }
      .tsy-revision-banner { background: #3a2f12; border-color: #8a6d1f; }
      .tsy-error { background: #4a151b; border-color: #b32424; }
      .tsy-preview-note { background: #1f2a3a; }
      .tsy-btn-secondary { background: #2a2d31; color: #eaecf0; border-color: #54595d; }
      .tsy-hash, .tsy-summary, .tsy-moved { color: #a2a9b1; }
      .tsy-editsection { color: #a2a9b1; }
      .tsy-catlinks { background: #202225; border-color: #54595d; }
      .tsy-catlinks li + li { border-left-color: #54595d; }
      .tsy-site-sub, .tsy-redirected-from, .tsy-redirect-note, .diff-lineno, .tsy-size-same { color: #a2a9b1; }
      .tsy-size-up { color: #5fd37a; }
      .tsy-size-down { color: #ff8a8a; }
      .tsy-tab:hover { background: #2a2d31; }
      .tsy-search-btn:hover, .tsy-btn-secondary:hover, .tsy-toolbar-btn:hover {
        background: #33373b;
        color: #ffffff;
        border-color: #6b9eff;
      }
      .tsy-toolbar-btn { background: #2a2d31; color: #eaecf0; border-color: #54595d; }
      .tsy-edit-textarea, .tsy-text-input, .tsy-filter input { background: #121212; color: #eaecf0; border-color: #54595d; }
      .tsy-text-input::placeholder, .tsy-search-input::placeholder { color: #a2a9b1; }
      .tsy-footer { color: #a2a9b1; border-top-color: #54595d; }
      .tsy-search-snippet, .tsy-meta, .tsy-rc-date { color: #c8ccd1; }
      .noarticletext { background: #202225 !important; border-color: #54595d !important; }
      .tsy-skip:focus { background: #1f1f1f; }
      mark { background: #6b5600; color: #fff8d6; }
      figure.tsy-thumb { background: #202225; border-color: #54595d; }
      .tsy-file-facts { color: #a2a9b1; }
    })css";
