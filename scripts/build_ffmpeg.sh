#!/usr/bin/env bash
# Builds the LGPL FFmpeg (ffmpeg and ffprobe) that Krono Frame runs as child
# processes, from Debian's own source package, and installs the two programs
# into the folder given as the first argument.
#
# Debian 12's own ffmpeg is a GPL build without OpenH264 and is too old for
# drawtext's text_align and for HEIC tile grids, so we build trixie's 7.1
# release. The finished build is cached outside the checkout, keyed by the
# source version and the configure line, so a second set-up takes seconds.
set -euo pipefail

dest=${1:?usage: build_ffmpeg.sh DEST_FOLDER}
cache_root=${KF_CACHE_DIR:-/var/cache/kronoframe}
suite=trixie
jobs=$(nproc)

# Components are listed explicitly: autodetection would link whatever -dev
# packages happen to be installed, which makes the build differ by machine.
configure_flags=(
  --disable-gpl --disable-nonfree --disable-autodetect
  --disable-doc --disable-debug --disable-ffplay --disable-network
  --enable-zlib --enable-bzlib --enable-iconv
  --enable-libopenh264 --enable-libfreetype --enable-libharfbuzz
  --enable-libfontconfig --enable-libzimg
)

aptdir="$cache_root/apt-$suite"
apt_opts=(
  -o "Dir::Etc::SourceList=$aptdir/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::Cache=$aptdir/cache"
  -o "APT::Sandbox::User=root"
)
mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
# A private sources list: the system's apt configuration stays untouched.
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
  > "$aptdir/sources.list"

version_file="$aptdir/version"
if [ ! -s "$version_file" ] || [ -n "${KF_REFRESH_FFMPEG:-}" ]; then
  apt-get "${apt_opts[@]}" -qq update
  apt-cache "${apt_opts[@]}" showsrc ffmpeg | awk '/^Version:/ {print $2; exit}' > "$version_file"
fi
version=$(cat "$version_file")
[ -n "$version" ] || { echo "build_ffmpeg: no ffmpeg source package in $suite" >&2; exit 1; }

key=$(printf '%s\n%s\n%s\n' "$version" "${configure_flags[*]}" "$(sha256sum "$0" | cut -c1-16)" | sha256sum | cut -c1-16)
build_dir="$cache_root/ffmpeg-$key"

if [ ! -x "$build_dir/bin/ffmpeg" ] || [ ! -x "$build_dir/bin/ffprobe" ]; then
  echo "Building FFmpeg $version (LGPL, with OpenH264) - this takes a few minutes the first time..."
  work=$(mktemp -d "$cache_root/work.XXXXXX")
  trap 'rm -rf -- "$work"' EXIT
  (
    cd "$work"
    if ! apt-get "${apt_opts[@]}" -qq source --download-only "ffmpeg=$version" >/dev/null 2>&1; then
      apt-get "${apt_opts[@]}" -qq update
      apt-get "${apt_opts[@]}" -qq source --download-only "ffmpeg=$version"
    fi
    dpkg-source --no-check -x ./*.dsc src >/dev/null
    cd src
    ./configure --prefix="$build_dir" "${configure_flags[@]}" > "$work/configure.log" 2>&1 \
      || { tail -40 "$work/configure.log" ffbuild/config.log >&2; exit 1; }
    make -j"$jobs" ffmpeg ffprobe > "$work/make.log" 2>&1 || { tail -40 "$work/make.log" >&2; exit 1; }
    mkdir -p "$work/out/bin"
    install -m 0755 ffmpeg ffprobe "$work/out/bin/"
    cp COPYING.LGPLv2.1 "$work/out/"
  )
  rm -rf -- "$build_dir"
  mv "$work/out" "$build_dir"
fi

mkdir -p "$dest"
for tool in ffmpeg ffprobe; do
  if ! cmp -s "$build_dir/bin/$tool" "$dest/$tool"; then
    install -m 0755 "$build_dir/bin/$tool" "$dest/$tool"
  fi
done
