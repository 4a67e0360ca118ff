#!/bin/sh
# expect-exit.sh STATUS TEXT COMMAND...: runs COMMAND, shows its output, and
# succeeds only when it ends with STATUS and its output holds TEXT.
expected=$1
text=$2
shift 2
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne "$expected" ]; then
  echo "expected exit status $expected, got $status"
  exit 1
fi
if ! printf '%s\n' "$output" | grep -qF -- "$text"; then
  echo "expected the output to hold: $text"
  exit 1
fi
