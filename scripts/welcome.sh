#!/usr/bin/env bash
# Gives the wiki served at URL its welcome Main_Page (deploy/welcome.wiki),
# saved through the edit program like any other page, when the wiki has no
# pages yet; a wiki with pages is left alone.
# Usage: scripts/welcome.sh URL
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 URL" >&2
  exit 2
fi
url=$1
welcome=$(dirname "$0")/../deploy/welcome.wiki

# The suggestion list of every title is empty only on a wiki without pages.
if [ "$(curl -sf "$url/api?action=opensearch")" != '["",[],[],[]]' ]; then
  exit 0
fi
status=$(curl -s -o /dev/null -w '%{http_code}' \
  --data-urlencode "content@$welcome" \
  --data-urlencode "summary=Welcome page" \
  --data-urlencode "author=halbrin" \
  "$url/edit/Main_Page")
if [ "$status" != 302 ]; then
  echo "welcome: saving Main_Page failed (HTTP $status)" >&2
  exit 1
fi
echo "Saved a welcome Main_Page."
