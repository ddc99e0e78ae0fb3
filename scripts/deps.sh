#!/usr/bin/env bash
# Installs the Debian packages a task needs, skipping those already present,
# and for the tests the npm packages that tests/e2e/package-lock.json pins
# (the accessibility engine the browser tests inject into each page).
# Usage: scripts/deps.sh build|test|serve|bench
set -euo pipefail
cd "$(dirname "$0")/.."

build_pkgs=(cmake make g++ git pkg-config binutils libsqlite3-dev libfcgi-dev libmagic-dev libvips-dev libsource-highlight-dev)
test_pkgs=(clang llvm libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
           libcmark-dev lighttpd curl chromium chromium-driver python3 python3-selenium
           apache2-bin apache2-utils nginx fcgiwrap spawn-fcgi libfcgi-bin procps)
serve_pkgs=(lighttpd curl libmagic1 libvips42)
bench_pkgs=(libbenchmark-dev libcmark-dev lighttpd wrk curl valgrind)

case "${1:-build}" in
  build) want=("${build_pkgs[@]}") ;;
  test)  want=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  serve) want=("${build_pkgs[@]}" "${serve_pkgs[@]}") ;;
  bench) want=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: $0 build|test|serve|bench" >&2; exit 2 ;;
esac

# npm comes with Debian's nodejs as a package of its own, but inside the
# nodejs of other distributions of Node; either serves.
if [ "${1:-build}" = test ] && ! command -v npm >/dev/null; then
  want+=(nodejs npm)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci installs exactly what the lock file names; it runs only when the
# installed tree is missing or older than the lock file.
if [ "${1:-build}" = test ] &&
   [ ! tests/e2e/node_modules/.package-lock.json -nt tests/e2e/package-lock.json ]; then
  npm ci --prefix tests/e2e --no-audit --no-fund
fi
