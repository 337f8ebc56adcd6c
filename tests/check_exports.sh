#!/usr/bin/env bash
# The shared library exports exactly the C API listed in exports.txt.
set -euo pipefail
lib=$1 expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbVv]$/ {print $3}' | sort)
want=$(grep -v '^#' "$expected" | sed '/^$/d' | sort)
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ from $expected (< exported, > expected):"
  diff <(echo "$actual") <(echo "$want") || true
  exit 1
fi
echo "exports OK: $(echo "$actual" | wc -l) symbols"
