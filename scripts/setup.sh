#!/usr/bin/env bash
# Installs what building and testing Mirlo needs, skipping what is there:
# Debian packages (apt-get), the npm packages of the interface and of the
# end-to-end tests (npm ci from the committed locks), and the speech programs.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake pkg-config git ca-certificates curl python3
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev nlohmann-json3-dev libsqlite3-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  gstreamer1.0-pulseaudio libsodium-dev libgtest-dev libsdl2-dev minisign
  # the fuzz targets (libFuzzer comes with clang's runtime libraries)
  clang libclang-rt-dev
  # running and testing
  webkit2gtk-driver xvfb xauth dbus-x11 at-spi2-core libglib2.0-bin pulseaudio pulseaudio-utils alsa-utils espeak-ng sox
  imagemagick sqlite3 xclip xdotool x11-utils libxdamage-dev time
  # the page alone in a real browser (tests/browser)
  chromium
  # Debian's node 18 (used when no node is installed, and by the Node 18 check)
  # loads these from /usr/share/nodejs
  node-cjs-module-lexer node-acorn node-undici
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock changed since the last install.
npm_ci() {
  local dir=$1
  if [[ ! -f $dir/node_modules/.package-lock.json || $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
npm_ci web
npm_ci tests/e2e
