#!/bin/sh
# Stands in for every wiki program in the routing test: answers with the
# request as it reached the program, one NAME=value line each, then the body.
printf 'Content-Type: text/plain\r\n\r\n'
printf 'PROGRAM=%s\n' "$(basename "$0")"
for name in REQUEST_METHOD PATH_INFO QUERY_STRING CONTENT_TYPE CONTENT_LENGTH WIKI_ROOT; do
  printf '%s=%s\n' "$name" "$(printenv "$name")"
done
printf 'BODY='
cat
