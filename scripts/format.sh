#!/usr/bin/env bash
# Formats every C++ source with .clang-format. With --check nothing is
# changed: the files that differ are listed and the exit code is 1.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT="${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}"
if [ -z "$FORMAT" ]; then
  echo "format: clang-format-14 is missing; run scripts/deps.sh" >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  # Files in batches (a start of the formatter costs more than a file); each
  # file that differs is reported as "path:line:col: error: ...".
  mapfile -t differ < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 100 \
    "$FORMAT" --dry-run -Werror 2>&1 | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
  if [ ${#differ[@]} -gt 0 ]; then
    echo "format: these files are not formatted (run scripts/format.sh):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
  fi
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$FORMAT" -i
