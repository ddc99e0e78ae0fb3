#!/usr/bin/env bash
# Load on the wiki as a browser sees it: wrk against lighttpd and the CGI
# programs on 127.0.0.1, for a page view, recent changes, the history of a
# page with 50 revisions, a search over 200 pages and a save.  In the same
# run and on the same server, two floors: a static 10 KB file, and a CGI
# program that prints 10 KB and does nothing else (the price of one process
# per request).  Each endpoint is reported with its ratio to both floors.
#
# Run by scripts/bench.sh after it has built build-bench/.  Settings:
# BENCH_SECONDS (5) per load run, BENCH_CONNECTIONS (4).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
seconds=${BENCH_SECONDS:-5}
connections=${BENCH_CONNECTIONS:-4}
pages=200
revisions=50

tmp=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A random free port: lighttpd exits at once when another process holds it.
for _ in $(seq 5); do
  port=$(shuf -i 20000-60000 -n 1)
  url=http://127.0.0.1:$port
  conf=$tmp/lighttpd.conf
  scripts/lighttpd-conf.sh "$port" "$build" "$tmp/wiki" "$tmp/run" > "$conf"
  cat >> "$conf" <<CONF
alias.url += ("/floor-cgi" => "$(realpath "$build/bench/cgi_floor")")
\$HTTP["url"] == "/floor-cgi" {
  cgi.assign = ("" => "")
}
CONF
  lighttpd -D -f "$conf" &
  server=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "$url/" && break 2
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
done
if [ -z "$server" ]; then
  echo "bench: lighttpd did not start" >&2
  exit 1
fi
head -c 10240 /dev/zero | tr '\0' x > "$tmp/run/www/static-10k.html"

save() {  # title text summary
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' --data-urlencode "content=$2" \
    --data-urlencode "summary=$3" --data-urlencode "author=bench" "$url/edit/$1")
  if [ "$status" != 302 ]; then
    echo "bench: saving $1 failed (HTTP $status)" >&2
    cat "$tmp/run/error.log" "$tmp/run/programs.log" >&2
    exit 1
  fi
}

echo "Filling a wiki with $pages pages and one of $revisions revisions..."
save Main_Page "$(<deploy/welcome.wiki)" "welcome"
for i in $(seq "$pages"); do
  # Every tenth page holds the search word.
  keeper=""
  if ((i % 10 == 0)); then keeper="The old lighthouse keeper wrote this one."; fi
  text="== Notes $i ==
Page $i of the benchmark wiki links to [[Page $((i + 1))]] and [[Main Page]].
$keeper
* one point
* another point with '''bold''' and ''italic'' words"
  save "Page_$i" "$text" "page $i"
done
for i in $(seq "$revisions"); do
  save Busy_Page "Revision $i of a page that changes often." "revision $i"
done

cat > "$tmp/save.lua" <<'LUA'
-- Every request saves a new text, so each one is a real commit.
local n = 0
request = function()
  n = n + 1
  local body = "content=Saved+by+load+run+" .. n .. "&summary=load+" .. n .. "&author=bench"
  return wrk.format("POST", "/edit/Saved_Page",
                    {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
LUA

results=$tmp/results
run() {  # name path [wrk arguments]
  local name=$1 path=$2 out
  shift 2
  out=$(timeout $((seconds + 30)) wrk -t2 -c"$connections" -d"${seconds}s" --latency "$@" "$url$path")
  local rps avg p50 p99 bad
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  avg=$(awk '$1 == "Latency" {print $2; exit}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  bad=$(awk '/Non-2xx or 3xx responses:/ {n += $NF} /Socket errors:/ {n += $NF} END {print n + 0}' <<<"$out")
  echo "$name $rps $avg $p50 $p99 ${bad:-0}" >> "$results"
}

echo "Load runs of ${seconds}s each, $connections connections, on 127.0.0.1:$port..."
run static-10k /static-10k.html
run cgi-floor-10k /floor-cgi
run page-view /wiki/Main_Page
run recentchanges /recentchanges
run history-50 /history/Busy_Page
run search-200 "/search?q=lighthouse"
run save /edit/Saved_Page -s "$tmp/save.lua"

# The floors are the first two lines; the file is read twice to know them first.
awk '
  NR == FNR { if (FNR == 1) static = $2; if (FNR == 2) cgi = $2; next }
  { printf "%-14s %9.1f req/s  latency avg %-9s p50 %-9s p99 %-9s  %7.2f%% of static  %7.2f%% of cgi floor%s\n",
           $1, $2, $3, $4, $5, 100 * $2 / static, 100 * $2 / cgi, ($6 > 0 ? "  (" $6 " failed or timed out)" : "") }
' "$results" "$results"
if awk '$6 > 0 { bad = 1 } END { exit !bad }' "$results"; then
  echo "bench: some requests failed; see the log:" >&2
  cat "$tmp/run/error.log" "$tmp/run/programs.log" >&2
  exit 1
fi
