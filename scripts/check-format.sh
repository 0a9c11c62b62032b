#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what .clang-format makes of
# it. A check, not a rewrite: run `clang-format -i` on the files it names.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=clang-format
command -v "$fmt" >/dev/null || fmt=clang-format-14
bad=()
while IFS= read -r -d '' f; do
  if ! "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done < <(git ls-files -z '*.cc' '*.h' '*.cpp')
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted with .clang-format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
