#!/bin/sh
# expect_exit.sh <status> <command...>: runs the command with a file for the
# standard output it must produce as its last argument, then checks the exit
# status and that output byte for byte.
set -u
status=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$@" "$dir/expected" >"$dir/stdout"
actual=$?
if [ "$actual" -ne "$status" ]; then
  echo "exit status $actual, expected $status"; cat "$dir/stdout"; exit 1
fi
if [ ! -f "$dir/expected" ]; then echo "ended before it said what to expect"; exit 1; fi
if ! cmp -s "$dir/expected" "$dir/stdout"; then
  echo "standard output differs:"; od -c "$dir/stdout"; echo "expected:"; od -c "$dir/expected"; exit 1
fi
