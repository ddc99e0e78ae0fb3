#!/usr/bin/env bash
# Gives the wiki served at URL, when it has no pages yet, its welcome
# Main_Page (deploy/welcome.wiki) and the Markup_Help page the editor links
# to (deploy/markup_help.wiki), each saved through the edit program like any
# other page; a wiki with pages is left alone.
# Usage: scripts/welcome.sh URL
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 URL" >&2
  exit 2
fi
url=$1
deploy=$(dirname "$0")/../deploy

# save TITLE FILE SUMMARY: one page saved through the edit program.
save() {
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' \
    --data-urlencode "content@$2" \
    --data-urlencode "summary=$3" \
    --data-urlencode "author=halbrin" \
    "$url/edit/$1")
  if [ "$status" != 302 ]; then
    echo "welcome: saving $1 failed (HTTP $status)" >&2
    exit 1
  fi
}

# The suggestion list of every title is empty only on a wiki without pages.
if [ "$(curl -sf "$url/api?action=opensearch")" != '["",[],[],[]]' ]; then
  exit 0
fi
save Main_Page "$deploy/welcome.wiki" "Welcome page"
save Markup_Help "$deploy/markup_help.wiki" "Markup help"
echo "Saved a welcome Main_Page and the Markup_Help page."
