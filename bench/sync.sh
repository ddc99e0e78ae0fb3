#!/usr/bin/env bash
# Sync rounds on a large wiki (bench/gen_wiki.py, 10,000 pages by default)
# with a bare repository on the same machine as its remote: a round with
# nothing to do (beside git's own fetch of nothing), a round that takes in
# 1 commit and one that takes in 100 commits pushed from another clone,
# the first request after those 100 (the index catching up), and the time
# of a save through the edit program with a remote configured beside one
# without.  Medians in milliseconds.
#
# Run by scripts/bench.sh after it has built build-bench/.  Settings:
# BENCH_BUILD (build-bench), SYNC_BENCH_PAGES (10000), SYNC_BENCH_COMMITS
# (20000), SYNC_BENCH_RUNS (5), SYNC_BENCH_WIKI (a wiki to copy instead of
# generating one).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-bench}
pages=${SYNC_BENCH_PAGES:-10000}
commits=${SYNC_BENCH_COMMITS:-20000}
runs=${SYNC_BENCH_RUNS:-5}
sync_program=$build/bin/halbrin-sync

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

if [ -n "${SYNC_BENCH_WIKI:-}" ]; then
  cp -a "$SYNC_BENCH_WIKI" "$tmp/wiki"
else
  python3 bench/gen_wiki.py "$tmp/wiki" --pages "$pages" --commits "$commits" >/dev/null
fi
git init -q --bare "$tmp/remote.git"
branch=$(git -C "$tmp/wiki" symbolic-ref --short HEAD)
export WIKI_SYNC_REMOTE=$tmp/remote.git WIKI_SYNC_BRANCH=$branch
"$build/bin/wikidb-reindex" "$tmp/wiki"
"$sync_program" "$tmp/wiki"
git clone -q "$tmp/remote.git" "$tmp/elsewhere"
page=$(cd "$tmp/elsewhere/pages" && ls | sed -n 1p)

now_ns() { date +%s%N; }
# Milliseconds the command takes.
time_ms() {
  local start
  start=$(now_ns)
  "$@" >/dev/null
  echo $((($(now_ns) - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# n commits in the other clone, each changing the same page, pushed.
remote_commits() {
  local i
  for ((i = 0; i < $1; i++)); do
    echo "line $RANDOM $i" >>"$tmp/elsewhere/pages/$page"
    git -C "$tmp/elsewhere" -c user.name=Elsewhere -c user.email=e@e commit -qam "elsewhere $i"
  done
  git -C "$tmp/elsewhere" push -q origin "HEAD:$branch"
}

for _ in $(seq "$runs"); do time_ms "$sync_program" "$tmp/wiki"; done | median >"$tmp/idle"
for _ in $(seq "$runs"); do
  time_ms git -C "$tmp/wiki" fetch -q "$tmp/remote.git" "+refs/heads/$branch:refs/bench/fetched"
done | median >"$tmp/fetch"
for _ in $(seq "$runs"); do
  remote_commits 1
  time_ms "$sync_program" "$tmp/wiki"
done | median >"$tmp/one"
for _ in $(seq "$runs"); do
  remote_commits 100
  time_ms "$sync_program" "$tmp/wiki"
  # The first request after the pull: the index takes in the 100 commits.
  WIKI_ROOT=$tmp/wiki PATH_INFO=/recentchanges time_ms "$build/cgi-bin/recentchanges" >>"$tmp/catchup"
done | median >"$tmp/hundred"

# Saves one at a time, the background round of the last one given time to
# finish first, so that each save meets an idle wiki.
save_ms() {
  local body="content=saved+$RANDOM&summary=bench"
  echo -n "$body" >"$tmp/body"
  REQUEST_METHOD=POST PATH_INFO=/edit/Sync_Bench_Page CONTENT_TYPE=application/x-www-form-urlencoded \
    CONTENT_LENGTH=${#body} WIKI_ROOT=$tmp/wiki time_ms "$build/cgi-bin/edit" <"$tmp/body"
}
for _ in $(seq "$runs"); do
  # An empty setting is no setting: no remote.
  WIKI_SYNC_REMOTE='' save_ms >>"$tmp/plain"
  sleep 1
  save_ms >>"$tmp/remote_save"
  sleep 3
done

echo "sync round, $(git -C "$tmp/wiki" ls-files pages | wc -l) pages, $(git -C "$tmp/wiki" rev-list --count HEAD) commits:"
echo "  nothing to do:                $(cat "$tmp/idle") ms (git fetch of nothing alone: $(cat "$tmp/fetch") ms)"
echo "  1 remote commit:              $(cat "$tmp/one") ms"
echo "  100 remote commits:           $(cat "$tmp/hundred") ms (first request after: $(median <"$tmp/catchup") ms)"
echo "  save without a remote:        $(median <"$tmp/plain") ms"
echo "  save with a remote:           $(median <"$tmp/remote_save") ms"
echo "  load: $(uptime | sed 's/.*load average/load average/')"
