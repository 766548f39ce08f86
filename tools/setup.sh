#!/usr/bin/env bash
# Installs every system and front-end package the build and the tests need.
# Safe to run again: packages already present are not fetched twice.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  clang-16 libclang-rt-16-dev
  libssl-dev libsimdjson-dev libutf8proc-dev libzip-dev zlib1g-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev xvfb xauth dbus dbus-x11 xdotool at-spi2-core minisign openssl unzip python3
)
# Node.js and npm come from Debian unless the machine already has a Node.js.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end needs Node.js 20 or later; Debian 12 ships 18, so bring a
# private Node 20 from the npm registry when the system's is older.
node_major() { "$1" -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0; }
node_bin=$(command -v node || true)
if [ -z "$node_bin" ] || [ "$(node_major "$node_bin")" -lt 20 ]; then
  tooldir="$here/build/node20"
  if [ ! -x "$tooldir/node_modules/node/bin/node" ]; then
    mkdir -p "$tooldir"
    (cd "$tooldir" && npm install --silent --no-audit --no-fund node@20 >/dev/null)
  fi
  echo "$tooldir/node_modules/node/bin" > "$here/build/.node-path"
else
  mkdir -p "$here/build"
  dirname "$node_bin" > "$here/build/.node-path"
fi

if [ -f "$here/web/package-lock.json" ]; then
  export PATH="$(cat "$here/build/.node-path"):$PATH"
  stamp="$here/web/node_modules/.setup-stamp"
  if [ ! -f "$stamp" ] || [ "$here/web/package-lock.json" -nt "$stamp" ]; then
    (cd "$here/web" && npm ci --silent --no-audit --no-fund)
    touch "$stamp"
  fi
fi
