#!/usr/bin/env bash
# Installs the build into a temporary prefix and serves it through a real
# web server with the installed configuration, the way the README's deploy
# steps do, then checks the wiki as its first user would: the welcome page
# saved with a login, a write without one refused, a save committed under
# the login, a cross-site POST refused at once, titles holding "?", "&" and
# "%" reaching their own page, a 2 MB save, a body over the limit
# answered 413 at once, and a 12 MB upload stored under the uploads' own
# larger limit.  The server listens on a free port of 127.0.0.1 with
# a copy of the configuration whose system paths point into the test's
# folder, and is stopped by its process id.  Run as root, the programs run
# as www-data, as the README sets them up.
# With nginx-fcgi, apache-fcgi or lighttpd-fcgi the same server serves the
# wiki through the FastCGI responder with the installed configuration of
# that mode: started and stopped by its installed init script, as the
# README starts it where systemd does not run (nginx, Apache), or by
# lighttpd itself.
# Usage: test_install_server.sh BUILD_DIR nginx|apache|lighttpd[-fcgi]
set -euo pipefail

build=$(realpath "$1")
server=$2
conf_name=$server
here=$(mktemp -d /tmp/hb-serve-XXXXXX)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  # fcgiwrap is not our child, and where nothing reaps orphans it stays a
  # zombie once it has ended.
  local pid state
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      state=$(ps -o stat= -p "$pid") || break
      [[ $state == Z* ]] && break
      sleep 0.1
    done
  done
  rm -rf "$here"
}
trap stop_all EXIT
# A test run that times out ends the script with TERM: the servers go too.
trap 'exit 1' INT TERM

fail() {
  echo "FAIL ($conf_name): $*" >&2
  for log in "$here"/run/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }
  done
  exit 1
}

# Root hands the wiki to the web server's user, as the README does; anyone
# else runs everything as themselves.
if [ "$(id -u)" -eq 0 ]; then user=www-data; else user=$(id -un); fi
as_user() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi
}

prefix=$here/prefix run=$here/run wiki=$here/wiki
chmod 755 "$here"
mkdir -p "$run" "$wiki"
cmake --install "$build" --prefix "$prefix" >/dev/null
chown "$user:" "$wiki" "$run"
share=$prefix/share/halbrin

# The README's password file: readable by the server's user alone.
htpasswd=$here/htpasswd
htpasswd -cb "$htpasswd" alice 'open sesame' 2>/dev/null
chown "root:$(id -gn "$user")" "$htpasswd" 2>/dev/null || true
chmod 640 "$htpasswd"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port

# The installed configuration with its system paths moved into the test's
# folder and its port changed, as an administrator would change them.
localize() {  # installed file
  sed -e "s|/var/lib/halbrin|$wiki|g" -e "s|/etc/halbrin/htpasswd|$htpasswd|g" \
      -e "s|unix:/run/fcgiwrap.socket|unix:$run/fcgiwrap.socket|g" \
      -e "s|/run/halbrin-fcgi.socket|$run/halbrin-fcgi.socket|g" \
      -e "s|/run/lighttpd/halbrin-fcgi.socket|$run/halbrin-fcgi.socket|g" \
      -e "s|listen 80;|listen 127.0.0.1:$port;|" -e "/listen \[::\]:80;/d" \
      -e "s|<VirtualHost \*:80>|<VirtualHost 127.0.0.1:$port>|" "$1"
}

# The responder on its socket through the installed init script, with its
# pid file and log moved into the test's folder.
responder_init=$run/halbrin-fcgi.init
start_responder() {
  localize "$share/halbrin-fcgi.init" |
    sed -e "s|/run/halbrin-fcgi.pid|$run/responder.pid|" -e "s|/var/log/halbrin-fcgi.log|$run/responder.log|" \
        -e "s|^OWNER=.*|OWNER=$user|" > "$responder_init"
  chmod --reference="$share/halbrin-fcgi.init" "$responder_init"
  "$responder_init" start >/dev/null || fail "the init script did not start the responder"
  pids+=("$(cat "$run/responder.pid")")
  "$responder_init" start | grep -q 'already running' || fail "a second start did not find the responder"
}

mode=cgi
case $server in *-fcgi) mode=fcgi server=${server%-fcgi} ;; esac
conf_name=$server
[ "$mode" = fcgi ] && conf_name=$server-fcgi

case $server in
  nginx)
    localize "$share/$conf_name.conf" > "$run/site.conf"
    grep -q "listen 127.0.0.1:$port;" "$run/site.conf" || fail "nginx.conf does not listen on port 80"
    cp /etc/nginx/fastcgi_params "$run/"
    {
      [ "$(id -u)" -eq 0 ] && echo "user $user;"
      echo "pid $run/nginx.pid;"
      echo "error_log $run/nginx.log;"
      echo "events {}"
      echo "http {"
      echo "  access_log off;"
      for temp in client_body fastcgi proxy uwsgi scgi; do echo "  ${temp}_temp_path $run/$temp;"; done
      echo "  include $run/site.conf;"
      echo "}"
    } > "$run/nginx.conf"
    if [ "$mode" = fcgi ]; then
      start_responder
    else
      # Debian's fcgiwrap service does this where there is no systemd.
      spawn_user=()
      [ "$(id -u)" -eq 0 ] && spawn_user=(-u "$user" -g "$user" -U "$user")
      spawn-fcgi -s "$run/fcgiwrap.socket" -M 0660 "${spawn_user[@]}" -P "$run/fcgiwrap.pid" \
        -- /usr/sbin/fcgiwrap >/dev/null || fail "spawn-fcgi did not start fcgiwrap"
      pids+=("$(cat "$run/fcgiwrap.pid")")
    fi
    nginx -p "$run" -e "$run/nginx.log" -c "$run/nginx.conf" -g 'daemon off;' &
    pids+=("$!")
    ;;
  apache)
    [ "$mode" = fcgi ] && start_responder
    localize "$share/$conf_name.conf" > "$run/site.conf"
    grep -q "<VirtualHost 127.0.0.1:$port>" "$run/site.conf" || fail "apache.conf does not serve port 80"
    mods=/usr/lib/apache2/modules
    {
      echo "ServerRoot \"$run\""
      echo "ServerName localhost"
      echo "DefaultRuntimeDir \"$run\""
      echo "PidFile \"$run/apache2.pid\""
      echo "ErrorLog \"$run/apache2.log\""
      echo "ScriptSock \"$run/cgisock\""
      echo "Listen 127.0.0.1:$port"
      [ "$(id -u)" -eq 0 ] && printf 'User %s\nGroup %s\n' "$user" "$user"
      # What Debian's apache2 package enables, and the README's a2enmod.
      for mod in mpm_event authz_core authn_core authn_file auth_basic authz_user alias env cgid proxy proxy_fcgi; do
        echo "LoadModule ${mod}_module $mods/mod_$mod.so"
      done
      echo "Include \"$run/site.conf\""
    } > "$run/apache2.conf"
    apache2 -f "$run/apache2.conf" -DFOREGROUND &
    pids+=("$!")
    ;;
  lighttpd)
    {
      echo "server.port = $port"
      echo "server.bind = \"127.0.0.1\""
      echo "server.document-root = \"$run\""
      echo "server.errorlog = \"$run/lighttpd.log\""
      [ "$(id -u)" -eq 0 ] && printf 'server.username = "%s"\nserver.groupname = "%s"\n' "$user" "$user"
      localize "$share/$conf_name.conf"
    } > "$run/lighttpd.conf"
    lighttpd -D -f "$run/lighttpd.conf" &
    pids+=("$!")
    ;;
  *) echo "usage: $0 BUILD_DIR nginx|apache|lighttpd[-fcgi]" >&2; exit 2 ;;
esac

for _ in $(seq 100); do
  curl -s -o /dev/null "$url/" && break
  sleep 0.1
done
curl -s -o /dev/null "$url/" || fail "the server did not start"

# One request: prints "STATUS SECONDS"; the body goes to $run/reply.
request() {  # curl arguments...
  curl -s -o "$run/reply" -w '%{http_code} %{time_total}' -H 'Expect:' "$@" || true
}
expect() {  # what reply expected_status [max_seconds]
  local status=${2%% *} seconds=${2#* }
  [ "$status" = "$3" ] || fail "$1 answered $status, not $3: $(head -c 300 "$run/reply")"
  if [ -n "${4:-}" ] && ! awk -v s="$seconds" -v max="$4" 'BEGIN { exit !(s < max) }'; then
    fail "$1 took $seconds s"
  fi
}
commits() { as_user git -C "$wiki" rev-list --count HEAD 2>/dev/null || echo 0; }
login=(-u 'alice:open sesame')

# The README's first save: the welcome page, as the first user.
expect "the welcome page's save" \
  "$(request "${login[@]}" --data-urlencode "content@$share/welcome.wiki" "$url/edit/Main_Page")" 302
expect "the site's entry" "$(request -L "$url/")" 200
grep -q 'Main Page' "$run/reply" || fail "the site's entry is not the main page"
[ "$(as_user git -C "$wiki" log -1 --format=%an)" = alice ] || fail "the save was not committed as alice"

# Refusals answer at once, whatever the body sent with them.
big=$here/big.txt
head -c 1500000 /dev/zero | tr '\0' 'a' | sed 's/^/content=/' > "$big"
before=$(commits)
expect "a write without a login" "$(request --data-binary "@$big" "$url/edit/Main_Page")" 401 3
expect "the editor without a login" "$(request "$url/edit/Main_Page")" 401
expect "a cross-site write" "$(request "${login[@]}" -H 'Origin: http://elsewhere.example' \
  --data-binary "@$big" "$url/edit/Main_Page")" 403 3
head -c $((11 * 1024 * 1024)) /dev/zero | tr '\0' 'a' | sed 's/^/content=/' > "$big"
expect "an 11 MB save" "$(request "${login[@]}" --data-binary "@$big" "$url/edit/Main_Page")" 413 3
[ "$(commits)" = "$before" ] || fail "a refused write made a commit"

# A 2 MB page is within the 10 MB limit on every server.
{ printf 'content='; head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' 'b'; printf 'END'; } > "$big"
expect "a 2 MB save" "$(request "${login[@]}" --data-binary "@$big" "$url/edit/Two_Megabytes")" 302
expect "the 2 MB page" "$(request "$url/wiki/Two_Megabytes")" 200
grep -q 'bbbbEND' "$run/reply" || fail "the 2 MB page lost its end"

# Titles that hold the characters a URL gives meaning to, as the wiki's own
# links write them: each reaches its own page, never a cut-off one.
for title in 'Q&A?' 'Q&A' '100% sure' 'Why? Because; a=b, c+d' 'All of !"$%&'\''()*+,-.:;=?@^`~/Café'; do
  path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1].replace(" ", "_"), safe="/"))' "$title")
  expect "saving $title" "$(request "${login[@]}" --data-urlencode "content=The page $title." \
    "$url/edit/$path")" 302
done
for title in 'Q&A?' 'Q&A' '100% sure' 'Why? Because; a=b, c+d' 'All of !"$%&'\''()*+,-.:;=?@^`~/Café'; do
  path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1].replace(" ", "_"), safe="/"))' "$title")
  expect "the page $title" "$(request "$url/wiki/$path?format=json")" 200
  python3 - "$run/reply" "$title" <<'PY' || fail "the page $title shows another page: $(head -c 300 "$run/reply")"
import json, sys
page, title = json.load(open(sys.argv[1])), sys.argv[2].replace(" ", "_")
assert page["title"] == title and page["content"] == "The page " + sys.argv[2] + ".", page
PY
done

# Uploads have their own limit, above the one of other bodies: a 12 MB file
# through the upload form is stored, a body over the upload limit is
# answered 413 at once, and the pages' limit stays where it was (above).
upload_file=$here/Twelve.txt
head -c $((12 * 1024 * 1024)) /dev/zero | tr '\0' 'u' > "$upload_file"
expect "a 12 MB upload" "$(request "${login[@]}" -F "file=@$upload_file;filename=Twelve.txt" \
  -F "summary=large" "$url/upload")" 303
expect "the 12 MB file" "$(request "$url/media/Twelve.txt")" 200
[ "$(stat -c %s "$run/reply")" = $((12 * 1024 * 1024)) ] || fail "the 12 MB file came back cut"
head -c $((27 * 1024 * 1024)) /dev/zero | tr '\0' 'u' > "$upload_file"
before=$(commits)
expect "a 27 MB upload" "$(request "${login[@]}" --data-binary "@$upload_file" "$url/upload?name=Big.txt")" 413 3
[ "$(commits)" = "$before" ] || fail "a refused upload made a commit"
rm -f "$upload_file"

# The README's reindex, run by root, works as the wiki's owner.
if [ "$(id -u)" -eq 0 ]; then
  rm -f "$wiki"/.git/halbrin-index.sqlite*
  "$prefix/bin/wikidb-reindex" "$wiki" || fail "wikidb-reindex failed"
  [ "$(stat -c %U "$wiki/.git/halbrin-index.sqlite")" = "$user" ] || fail "the index does not belong to $user"
fi
# The init script stops the responder, its workers with it.
if [ "$mode" = fcgi ] && [ "$server" != lighttpd ]; then
  "$responder_init" stop >/dev/null || fail "the init script did not stop the responder"
  ! pgrep -f "^$prefix/libexec/halbrin/halbrin-fcgi" >/dev/null || fail "a responder process outlived its stop"
  "$responder_init" status >/dev/null && fail "the init script says the stopped responder runs"
fi
echo "install test through $conf_name passed"
