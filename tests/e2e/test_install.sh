#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the programs from
# there: each must run without any library of ours or the C++ runtime, save
# a page and show it; the shared libraries arrive under their versioned
# names; and the lighttpd configuration made for the prefix must be one
# lighttpd accepts.
# Usage: test_install.sh BUILD_DIR
set -euo pipefail

build=$1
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
for program in index wiki edit history recentchanges search api; do
  [ -x "$cgi/$program" ] || fail "program $program not installed"
  if readelf -d "$cgi/$program" | grep -E '\((RPATH|RUNPATH)\)'; then
    fail "$program has a library search path"
  fi
  if readelf -d "$cgi/$program" | grep -E 'NEEDED.*(libhalbrin-|libstdc\+\+|libgcc_s)'; then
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
for conf in lighttpd apache nginx; do
  grep -q "$cgi" "$prefix/share/halbrin/$conf.conf" || fail "$conf.conf does not name $cgi"
done
[ -s "$prefix/share/halbrin/welcome.wiki" ] || fail "welcome.wiki not installed"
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

# The installed lighttpd configuration, included as a site would include it.
run=$prefix/run
mkdir -p "$run"
cat > "$run/lighttpd.conf" <<CONF
server.port = 8080
server.document-root = "$run"
include "$prefix/share/halbrin/lighttpd.conf"
CONF
lighttpd -tt -f "$run/lighttpd.conf" || fail "lighttpd rejects the installed configuration"
echo "install test passed"
