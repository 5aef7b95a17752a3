#!/usr/bin/env bash
# Prepares a Debian 12 machine and builds Krono Frame: installs the Debian
# packages that are missing, builds (or takes from the cache) the LGPL
# FFmpeg, and builds the program and its tests into build/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KF_BUILD_DIR:-$root/build}

# x265, lame and heif-enc are only used by the tests, to make HEVC, MP3 and
# HEIC fixtures that the LGPL FFmpeg cannot encode itself; ImageMagick and
# the vips command only by the photo benchmark; libfaketime only by the test
# that runs the compatibility check with a wall clock that runs fast;
# openbox only by the test of the window's frame on a small X screen.
# OpenH264 is built from source with FFmpeg (nasm, patch, bzip2): no system
# libopenh264 is needed.
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates xz-utils bzip2 patch dpkg-dev
  debian-archive-keyring
  qt6-base-dev libgl-dev
  libssl-dev libcurl4-openssl-dev libhowardhinnant-date-dev libbz2-dev zlib1g-dev tzdata
  libfreetype-dev libharfbuzz-dev libfontconfig-dev libzimg-dev nasm
  fonts-liberation2 fonts-dejavu-core
  libvips-dev libexiv2-dev nlohmann-json3-dev
  tesseract-ocr tesseract-ocr-eng
  xvfb xauth locales openbox
  x265 lame libheif-examples imagemagick libvips-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  libfaketime
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A German locale lets the tests prove that the user's locale never reaches
# numbers in command lines or the month names of a stamp.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || echo "note: could not generate de_DE.UTF-8" >&2
fi

bash "$root/scripts/build_ffmpeg.sh" "$build/ffmpeg" "$build/openh264"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
