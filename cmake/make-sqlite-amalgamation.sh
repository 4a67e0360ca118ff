#!/bin/sh
# Makes SQLite's single-file source (sqlite3.c, sqlite3.h) in the current
# directory from the SQLite source tree SRC, with the build machine's own
# compiler and tclsh (the tree's generators run here, not on the target).
# The logs stay beside the output; the last lines are shown when it fails.
set -eu
src=$1
run() {
  log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    exit 1
  fi
}
run configure.log env -u CFLAGS -u CC -u CXX CC=cc sh "$src/configure" --disable-tcl --disable-readline
run make.log make sqlite3.c
