#!/usr/bin/env bash
# On a machine that has every package, scripts/deps.sh must not call the
# package manager: a fake apt-get and sudo first in PATH fail the test when
# called.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fake="$(mktemp -d)"
trap 'rm -rf "$fake"' EXIT
for tool in apt-get sudo; do
  cat >"$fake/$tool" <<TOOL
#!/bin/sh
echo "$tool \$*" >>"$fake/called"
exit 1
TOOL
  chmod +x "$fake/$tool"
done
status=0
PATH="$fake:$PATH" bash "$root/scripts/deps.sh" >"$fake/out" 2>&1 || status=$?
if [ -e "$fake/called" ]; then
  echo "deps.sh called the package manager on a machine that has everything:"
  cat "$fake/called" "$fake/out"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "deps.sh failed ($status):"
  cat "$fake/out"
  exit 1
fi
