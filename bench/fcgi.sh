#!/usr/bin/env bash
# A page view through lighttpd as the FastCGI responder gives it, beside
# its floors, in one run on one server: the same page as a static file
# (the server's ceiling), a do-nothing FastCGI responder sending the same
# bytes (the protocol's floor), the page through halbrin-fcgi, through the
# CGI program, and its 304 revalidation; each with wrk at 1, 8 and 64
# connections: requests a second and p50/p99 latency.
#
# Run by scripts/bench.sh after it has built build-bench/.  Settings:
# BENCH_SECONDS (5) per load run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
seconds=${BENCH_SECONDS:-5}
if [ ! -x "$build/bin/halbrin-fcgi" ] || [ ! -x "$build/bench/fcgi_floor" ]; then
  echo "fcgi.sh: $build has no halbrin-fcgi (libfcgi-dev missing?)" >&2
  exit 1
fi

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

for _ in $(seq 5); do
  port=$(shuf -i 20000-60000 -n 1)
  url=http://127.0.0.1:$port
  conf=$tmp/lighttpd.conf
  # The wiki's responder takes every path but the floors': the CGI
  # programs under /cgi/, the do-nothing responder at /floor-fcgi and the
  # static copy at /static-page.html.
  MODE=fcgi scripts/lighttpd-conf.sh "$port" "$build" "$tmp/wiki" "$tmp/run" |
    awk '/^fastcgi.server = / { print "$HTTP[\"url\"] !~ \"^/(cgi/|floor-fcgi|static-page)\" {" }
         { print }
         /^\)\)\)$/ { print "}" }' > "$conf"
  cat >> "$conf" <<CONF
server.modules += ("mod_alias", "mod_cgi")
alias.url += ("/cgi/" => "$(realpath "$build/cgi-bin")/")
\$HTTP["url"] =^ "/cgi/" { cgi.assign = ("" => "") }
\$HTTP["url"] == "/floor-fcgi" {
  fastcgi.server = ("/floor-fcgi" => ((
    "socket" => "$tmp/run/floor.socket",
    "bin-path" => "$(realpath "$build/bench/fcgi_floor") $tmp/run/www/static-page.html",
    "check-local" => "disable",
    "max-procs" => $(nproc),
  )))
}
CONF
  mkdir -p "$tmp/run/www"
  : > "$tmp/run/www/static-page.html"
  lighttpd -D -f "$conf" &
  server=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "$url/recentchanges" && break 2
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  wait "$server" 2>/dev/null || true
  server=""
done
[ -n "$server" ] || { echo "fcgi.sh: lighttpd did not start" >&2; exit 1; }

# A page of the usual kind, and its bytes as the static file and the floor.
body=$(python3 -c 'print("Some text with [[Links]] and '"'''"'bold'"'''"'.\n== Part ==\n" * 40)')
curl -s -o /dev/null --data-urlencode "content=$body" "$url/edit/Bench_Page"
curl -s -o "$tmp/run/www/static-page.html" "$url/wiki/Bench_Page"
tag=$(curl -s -D - -o /dev/null "$url/wiki/Bench_Page" | sed -n 's/^ETag: //Ip' | tr -d '\r')
echo "page: $(wc -c < "$tmp/run/www/static-page.html") bytes; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# A floor that sent fewer bytes than the page would flatter it.
floor_bytes=$(curl -s "$url/floor-fcgi" | wc -c)
if [ "$floor_bytes" -ne "$(wc -c < "$tmp/run/www/static-page.html")" ]; then
  echo "fcgi.sh: the do-nothing responder sent $floor_bytes bytes, not the page's" >&2
  exit 1
fi

# wrk's summary of one run: requests a second, p50 and p99.
measure() {  # name connections path [header]
  local out
  if [ -n "${4:-}" ]; then
    out=$(wrk -t "$(( $2 < 2 ? 1 : 2 ))" -c "$2" -d "${seconds}s" --latency -H "$4" "$url$3")
  else
    out=$(wrk -t "$(( $2 < 2 ? 1 : 2 ))" -c "$2" -d "${seconds}s" --latency "$url$3")
  fi
  printf '%-22s c=%-3s %10s req/s  p50 %8s  p99 %8s\n' "$1" "$2" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}
for c in 1 8 64; do
  measure "static file" "$c" /static-page.html
  measure "do-nothing FastCGI" "$c" /floor-fcgi
  measure "page via FastCGI" "$c" /wiki/Bench_Page
  measure "page via CGI" "$c" /cgi/wiki/wiki/Bench_Page
  measure "304 via FastCGI" "$c" /wiki/Bench_Page "If-None-Match: $tag"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
