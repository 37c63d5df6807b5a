#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: only
# what is missing is installed, and nothing asks a question.
set -euo pipefail

PACKAGES=(
  build-essential clang-14 lld-14 clang-format-14 cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  qt6-image-formats-plugins qt6-pdf-dev qt6-multimedia-dev qt6-speech-dev qt6-speech-speechd-plugin
  speech-dispatcher speech-dispatcher-espeak-ng qt6-connectivity-dev qt6-positioning-dev
  qcoro-qt6-dev nlohmann-json3-dev libsqlite3-dev qtkeychain-qt6-dev libzxing-dev
  libpcsclite-dev fonts-noto-core fonts-material-design-icons-iconfont
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgl-dev zlib1g-dev libsodium-dev xvfb xauth xdotool dbus-daemon
  qt6-webengine-dev libqt6webenginecore6-bin qt6-translations-l10n
  postgresql-15 libpq-dev openssl
)

# Fills `missing` with the listed packages that are not installed.
find_missing() {
  missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
}

find_missing
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# A name that installs as something else (a virtual package) would be asked
# for again at every start: the list must hold only names that stay installed.
find_missing
if [ ${#missing[@]} -ne 0 ]; then
  echo "deps: still not installed after the install: ${missing[*]}" >&2
  exit 1
fi
