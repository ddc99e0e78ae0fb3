#!/usr/bin/env bash
# Writes a whole lighttpd configuration that serves the wiki on 127.0.0.1:PORT
# to standard output: the server settings followed by the URL space of
# deploy/lighttpd.conf.in, as the build in BUILD_DIR configured it with its
# programs.  The programs run from CGI_DIR (BUILD_DIR/cgi-bin unless given).
# RUN_DIR receives the empty document root, the server's error log
# (error.log) and what the programs write to standard error (programs.log).
# Sanitizer settings in the caller's environment are passed on to the
# programs, so instrumented builds report the same way under the server.
# With MODE=fcgi the URL space is that of deploy/lighttpd-fcgi.conf.in:
# lighttpd starts BUILD_DIR/bin/halbrin-fcgi and hands every request to it
# over a socket in RUN_DIR.
# Usage: [MODE=cgi|fcgi] scripts/lighttpd-conf.sh PORT BUILD_DIR WIKI_ROOT RUN_DIR [CGI_DIR]
set -euo pipefail

if [ $# -ne 4 ] && [ $# -ne 5 ]; then
  echo "usage: $0 PORT BUILD_DIR WIKI_ROOT RUN_DIR [CGI_DIR]" >&2
  exit 2
fi
port=$1 build=$(realpath "$2") wiki_root=$(realpath -m "$3") run_dir=$(realpath -m "$4")
cgi_dir=$(realpath "${5:-$build/cgi-bin}")

# The paths go into double-quoted lighttpd strings.
for path in "$cgi_dir" "$wiki_root" "$run_dir"; do
  case $path in
    *'"'* | *'\'*) echo "$0: cannot use a path holding a quote or backslash: $path" >&2; exit 2 ;;
  esac
done

mkdir -p "$run_dir/www"
case ${MODE:-cgi} in
  cgi)
    template=$(<"$build/deploy/lighttpd.conf.in")
    template=${template//@CGI_DIR@/$cgi_dir} ;;
  fcgi)
    template=$(<"$build/deploy/lighttpd-fcgi.conf.in")
    template=${template//@FCGI_PROGRAM@/$build/bin/halbrin-fcgi}
    template=${template//@FCGI_SOCKET@/$run_dir/fcgi.socket} ;;
  *) echo "$0: MODE is cgi or fcgi, not ${MODE}" >&2; exit 2 ;;
esac
template=${template//@WIKI_ROOT@/$wiki_root}

cat <<CONF
server.port = $port
server.bind = "127.0.0.1"
server.document-root = "$run_dir/www"
server.errorlog = "$run_dir/error.log"
server.breakagelog = "$run_dir/programs.log"
CONF
for var in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!var:-}" ]; then
    echo "setenv.add-environment += (\"$var\" => \"${!var}\")"
    # A responder lighttpd starts gets only its bin-environment.
    if [ "${MODE:-cgi}" = fcgi ]; then
      template=${template/\"bin-environment\" => (/\"bin-environment\" => (\"$var\" => \"${!var}\", }
    fi
  fi
done
printf '%s\n' "$template"
