#!/usr/bin/env bash
# Runs the wiki for real: installs what it needs, builds the programs and
# serves them through lighttpd at http://127.0.0.1:$PORT/ until Ctrl-C,
# without a login (the installed configurations ask for one): by the
# FastCGI responder (lighttpd's mod_fastcgi starts halbrin-fcgi), or with
# MODE=cgi by the CGI programs.  A wiki without pages first gets a welcome
# Main_Page (scripts/welcome.sh).
#
# Settings: PORT (8080), WIKI_ROOT (wiki_data in the source tree; a relative
# path is taken from the current folder), MODE (fcgi or cgi).  The build
# goes to build-serve/; the server's configuration and logs to
# build-serve/serve/.
set -euo pipefail

port=${PORT:-8080}
export MODE=${MODE:-fcgi}
wiki_root=$(realpath -m "${WIKI_ROOT:-$(dirname "$0")/../wiki_data}")
cd "$(dirname "$0")/.."

scripts/deps.sh serve

build=build-serve
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

while read -r program; do
  if [ ! -x "$build/cgi-bin/$program" ]; then
    echo "serve: $build/cgi-bin/$program was not built" >&2
    exit 1
  fi
done < "$build/cgi-programs.txt"
if [ "$MODE" = fcgi ] && [ ! -x "$build/bin/halbrin-fcgi" ]; then
  echo "serve: $build/bin/halbrin-fcgi was not built (is libfcgi-dev installed?)" >&2
  exit 1
fi

run_dir=$build/serve
mkdir -p "$wiki_root" "$run_dir"
# lighttpd runs the programs as the user running this script, and git
# refuses to work in a repository that another user owns.
if [ "$(stat -c %u "$wiki_root")" != "$(id -u)" ]; then
  echo "serve: $wiki_root belongs to $(stat -c %U "$wiki_root"), not to $(id -un);" \
       "chown it or run as its owner" >&2
  exit 1
fi
scripts/lighttpd-conf.sh "$port" "$build" "$wiki_root" "$run_dir" > "$run_dir/lighttpd.conf"
: > "$run_dir/error.log"

url=http://127.0.0.1:$port
# Whatever answers there now is not ours, and must not get the welcome page.
if curl -s -o /dev/null "$url/"; then
  echo "serve: something already listens on port $port; choose another with PORT=" >&2
  exit 1
fi
lighttpd -D -f "$run_dir/lighttpd.conf" &
server=$!
stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop_server EXIT
trap 'exit 130' INT TERM

for _ in $(seq 50); do
  curl -s -o /dev/null "$url/recentchanges" && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "serve: lighttpd did not start; its log:" >&2
    cat "$run_dir/error.log" >&2
    exit 1
  fi
  sleep 0.1
done

if ! scripts/welcome.sh "$url"; then
  echo "serve: see the logs in $run_dir/" >&2
  exit 1
fi

echo "Serving the wiki in $wiki_root at $url/ (logs in $run_dir/). Ctrl-C stops."
echo "It listens on 127.0.0.1 only and asks for no login: anyone on this machine may edit."
echo "To put it on a network, install it under a web server (see README), which asks for one."
wait "$server"
