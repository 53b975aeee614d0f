#!/usr/bin/env bash
# The layout of every C++ source under version control against .clang-format (Debian 12's
# clang-format 14): lists each file that clang-format would change, with the number of its lines
# that would change, and fails if there is one. Reformat with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
source "$(dirname "$0")/../lane.sh"

lane_packages format
unformatted=0
lines=0
while IFS= read -r file; do
  changed="$(clang-format --style=file "$file" | diff "$file" - | grep -c '^<' || true)"
  if [ "$changed" -gt 0 ]; then
    echo "05-format: $file: $changed lines differ from .clang-format's layout" >&2
    unformatted=$((unformatted + 1))
    lines=$((lines + changed))
  fi
done < <(git ls-files '*.cpp' '*.h')
if [ "$unformatted" -gt 0 ]; then
  echo "05-format: $unformatted files ($lines lines) are not formatted; run: git ls-files '*.cpp' '*.h' | xargs clang-format -i" >&2
  exit 1
fi
echo "05-format: every C++ source is formatted"
