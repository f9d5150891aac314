#!/usr/bin/env bash
# Fails when a C++ file of the repository is not as the checked-in .clang-format writes it, or
# has a line over its column limit (which clang-format leaves alone where it cannot break).
# Formats with clang-format 14, Debian 12's (package clang-format): other versions format
# differently. Usage: scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=${CLANG_FORMAT:-clang-format}
version=$("$fmt" --version | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')
[ "$version" = 14 ] || { echo "needs clang-format 14, found: $("$fmt" --version)" >&2; exit 2; }

mapfile -t files < <(git ls-files '*.cpp' '*.h')
"$fmt" --dry-run --Werror "${files[@]}"
limit=$(sed -n 's/^ColumnLimit: *//p' .clang-format)
if LC_ALL=C.UTF-8 grep -nE "^.{$((limit + 1)),}" "${files[@]}"; then
  echo "the lines above are longer than $limit columns" >&2
  exit 1
fi
echo "format: ${#files[@]} C++ files as clang-format $version writes them"
