#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need. Idempotent.
set -euo pipefail
PKGS=(
  build-essential g++ cmake ninja-build ccache pkg-config git file python3
  clang libclang-rt-14-dev
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins libgl-dev breeze-icon-theme
  libgdal-dev gdal-bin libgeos-dev libproj-dev proj-bin python3-gdal python3-numpy python3-scipy
  libpolyclipping-dev libminizip-dev zlib1g-dev
  libjpeg-turbo-progs libcurl4-openssl-dev libtiff-dev libxml2-dev libxml2-utils poppler-utils
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  fonts-liberation2 fonts-crosextra-carlito fonts-dejavu
  xvfb xauth locales tzdata
)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The tests parse numbers under a Russian locale (decimal comma).
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 || echo "warning: could not generate ru_RU.UTF-8" >&2
fi
