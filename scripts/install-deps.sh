#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev libsodium-dev nlohmann-json3-dev libgtest-dev libx11-dev
  libcurl4-openssl-dev libarchive-dev minisign
  nodejs curl bindfs
  xvfb xauth openbox xdotool xclip x11-utils imagemagick iproute2 openssl
  clang libclang-rt-14-dev clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A node outside Debian's packages (say, from nvm) serves as well.
if command -v node >/dev/null; then
  missing=("${missing[@]/nodejs}")
fi
missing=(${missing[@]+"${missing[@]}"})
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
