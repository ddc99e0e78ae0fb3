#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the programs from
# there: each must run without any library of ours or the C++ runtime, save
# a page and show it; the shared libraries arrive under their versioned
# names; and the server configurations made for the prefix must be ones
# their servers accept (Apache and nginx where they are installed), each
# asking for a login before any write.
# Usage: test_install.sh BUILD_DIR [shared-runtime]
# (shared-runtime: the sanitizer builds, whose programs keep the C++ runtime
# shared)
set -euo pipefail

build=$1
rt_libs="|libstdc\\+\\+|libgcc_s"
[ "${2:-}" = shared-runtime ] && rt_libs=""
prefix=$(mktemp -d /tmp/hb-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# An empty RUNPATH entry would make the loader search the current directory.
check_runpath() {  # file
  local runpath
  runpath=$(readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ -z "$runpath" ] && return
  case ":$runpath:" in *::*) fail "$1 has an empty RUNPATH entry: '$runpath'" ;; esac
}

cgi=$prefix/libexec/halbrin
programs=$(<"$build/cgi-programs.txt")
[ -n "$programs" ] || fail "the build lists no programs"
for program in $programs; do
  [ -x "$cgi/$program" ] || fail "program $program not installed"
  if readelf -d "$cgi/$program" | grep -E '\((RPATH|RUNPATH)\)'; then
    fail "$program has a library search path"
  fi
  if readelf -d "$cgi/$program" | grep -E "NEEDED.*(libhalbrin-$rt_libs)"; then
    fail "$program needs a library it should carry linked in"
  fi
done
for lib in wikidb wikitext-core wikitext-table; do
  installed=$(find "$prefix" -name "libhalbrin-$lib.so")
  [ -n "$installed" ] || fail "libhalbrin-$lib.so not installed"
  soname=$(readelf -d "$installed" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname =~ ^libhalbrin-$lib\.so\.[0-9]+$ ]] || fail "libhalbrin-$lib.so has SONAME '$soname'"
  [ -f "$(dirname "$installed")/$soname" ] || fail "$soname not installed"
  check_runpath "$installed"
  check_runpath "$build/lib/libhalbrin-$lib.so"
done
[ -x "$cgi/halbrin-fcgi" ] || fail "the FastCGI responder is not installed"
for conf in lighttpd apache nginx lighttpd-fcgi apache-fcgi nginx-fcgi; do
  case $conf in
    *-fcgi) grep -Eq "halbrin-fcgi|fcgi.socket" "$prefix/share/halbrin/$conf.conf" ||
              fail "$conf.conf names no responder" ;;
    *) grep -q "$cgi" "$prefix/share/halbrin/$conf.conf" || fail "$conf.conf does not name $cgi" ;;
  esac
  case $conf in
    lighttpd-fcgi) ;; # every path goes to the responder, which routes them
    *) grep -q "(wiki|" "$prefix/share/halbrin/$conf.conf" || fail "$conf.conf routes no program paths" ;;
  esac
  if grep -n "@[A-Z_]*@" "$prefix/share/halbrin/$conf.conf"; then fail "$conf.conf keeps a placeholder"; fi
done
for unit in halbrin-fcgi.socket halbrin-fcgi.service; do
  if grep -n "@[A-Z_]*@" "$prefix/share/halbrin/$unit"; then fail "$unit keeps a placeholder"; fi
done
grep -q "^ExecStart=$cgi/halbrin-fcgi$" "$prefix/share/halbrin/halbrin-fcgi.service" ||
  fail "halbrin-fcgi.service does not start $cgi/halbrin-fcgi"
[ -s "$prefix/share/halbrin/welcome.wiki" ] || fail "welcome.wiki not installed"
[ -s "$prefix/share/halbrin/markup_help.wiki" ] || fail "markup_help.wiki not installed"
[ -x "$prefix/bin/halbrin-sync" ] || fail "halbrin-sync not installed"
for unit in halbrin-sync.service halbrin-sync.timer halbrin-sync.cron; do
  [ -s "$prefix/share/halbrin/$unit" ] || fail "$unit not installed"
  if grep -n "@[A-Z_]*@" "$prefix/share/halbrin/$unit"; then fail "$unit keeps a placeholder"; fi
done
grep -q "^ExecStart=$prefix/bin/halbrin-sync " "$prefix/share/halbrin/halbrin-sync.service" ||
  fail "halbrin-sync.service does not start the installed halbrin-sync"
for header in wikidb.h wtcore.h wttable.h; do
  [ -f "$prefix/include/halbrin/$header" ] || fail "$header not installed"
done

# A request as a CGI host makes it, in a bare environment.
cgi_run() {  # program path method [body]
  env -i PATH=/usr/bin:/bin WIKI_ROOT="$prefix/wiki" REQUEST_METHOD="$3" PATH_INFO="$2" \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH="${#4}" \
    "$cgi/$1" <<<"$4"
}
saved=$(cgi_run edit /edit/Installed_Page POST "content=Served+from+the+prefix")
grep -q "^Location: /wiki/Installed_Page" <<<"$saved" || fail "save answered: $saved"
shown=$(cgi_run wiki /wiki/Installed_Page GET "")
grep -q "Served from the prefix" <<<"$shown" || fail "view answered: $shown"

# The installed lighttpd configurations, included as a site would include
# them.
run=$prefix/run
mkdir -p "$run"
for conf in lighttpd lighttpd-fcgi; do
  cat > "$run/$conf.conf" <<CONF
server.port = 8080
server.document-root = "$run"
include "$prefix/share/halbrin/$conf.conf"
CONF
  lighttpd -tt -f "$run/$conf.conf" || fail "lighttpd rejects the installed $conf.conf"
  grep -q 'auth.backend.htpasswd.userfile' "$prefix/share/halbrin/$conf.conf" ||
    fail "the installed $conf.conf asks for no login"
done

# The systemd units, as systemd reads them, where systemd's tools are.
if command -v systemd-analyze >/dev/null; then
  cp "$prefix/share/halbrin/halbrin-fcgi.socket" "$prefix/share/halbrin/halbrin-fcgi.service" "$run/"
  systemd-analyze verify --man=no "$run/halbrin-fcgi.socket" "$run/halbrin-fcgi.service" ||
    fail "systemd rejects the installed units"
fi

# The Apache and nginx configurations, each in a server configuration of its
# own that loads what a Debian site would have, where those servers are
# installed; each in both of its modes.
if command -v apache2 >/dev/null; then
  mods=/usr/lib/apache2/modules
  {
    echo "ServerRoot \"$run\""
    echo "ServerName localhost"
    echo "PidFile \"$run/apache2.pid\""
    echo "ErrorLog \"$run/apache2-error.log\""
    echo "Listen 127.0.0.1:8080"
    for mod in mpm_event authz_core authn_core authn_file auth_basic authz_user alias rewrite env cgid proxy \
      proxy_fcgi; do
      echo "LoadModule ${mod}_module $mods/mod_$mod.so"
    done
  } > "$run/apache2-base.conf"
  for conf in apache apache-fcgi; do
    { cat "$run/apache2-base.conf"; echo "Include \"$prefix/share/halbrin/$conf.conf\""; } > "$run/apache2.conf"
    apache2 -t -f "$run/apache2.conf" || fail "apache2 rejects the installed $conf.conf"
    grep -q 'Require valid-user' "$prefix/share/halbrin/$conf.conf" ||
      fail "the installed $conf.conf asks for no login"
  done
fi
if command -v nginx >/dev/null; then
  cp /etc/nginx/fastcgi_params "$run/"
  cat > "$run/nginx.conf" <<CONF
pid $run/nginx.pid;
error_log $run/nginx-error.log;
events {}
http {
  access_log off;
  include $prefix/share/halbrin/nginx.conf;
  include $prefix/share/halbrin/nginx-fcgi.conf;
}
CONF
  # Both sites listen on one port here: they are checked, not served.
  nginx -t -q -p "$run" -e "$run/nginx-error.log" -c "$run/nginx.conf" ||
    fail "nginx rejects the installed configurations"
  for conf in nginx nginx-fcgi; do
    grep -q 'auth_basic_user_file' "$prefix/share/halbrin/$conf.conf" ||
      fail "the installed $conf.conf asks for no login"
  done
fi
echo "install test passed"
