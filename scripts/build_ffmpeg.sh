#!/usr/bin/env bash
# Builds the LGPL FFmpeg (ffmpeg and ffprobe) that Krono Frame runs as child
# processes, and the OpenH264 library it is linked against, from Debian's
# own source packages. Installs the two programs into the folder given as
# the first argument and, when a second folder is given, the library there
# as the development stand-in for the codec maker's download: the
# bz2-compressed library, the library itself and the SHA-256 of the library.
#
# Debian 12's own ffmpeg is a GPL build without OpenH264 and is too old for
# drawtext's text_align and for HEIC tile grids, so we build trixie's 7.1
# release. Its libopenh264 is 2.3.1 (soname 7) while the program downloads
# the maker's libopenh264.so.8, so OpenH264 comes from trixie too (2.6.0,
# soname 8). FFmpeg records only the soname and no search path: it starts
# only where the loader finds libopenh264.so.8, which is the codec folder
# that the program puts on LD_LIBRARY_PATH.
#
# Each finished build is cached outside the checkout, keyed by the source
# version and the build line, so a second set-up takes seconds.
set -euo pipefail

dest=${1:?usage: build_ffmpeg.sh DEST_FOLDER [CODEC_FOLDER]}
codec_dest=${2:-}
cache_root=${KF_CACHE_DIR:-/var/cache/kronoframe}
suite=trixie
jobs=$(nproc)
script_sum=$(sha256sum "$0" | cut -c1-16)

# The soname the program's codec folder holds (OPENH264_LIB).
openh264_soname=libopenh264.so.8
openh264_upstream=2.6.0

# Components are listed explicitly: autodetection would link whatever -dev
# packages happen to be installed, which makes the build differ by machine.
configure_flags=(
  --disable-gpl --disable-nonfree --disable-autodetect
  --disable-doc --disable-debug --disable-ffplay --disable-network
  --enable-zlib --enable-bzlib --enable-iconv
  --enable-libopenh264 --enable-libfreetype --enable-libharfbuzz
  --enable-libfontconfig --enable-libzimg
)

case "$(uname -m)" in
  x86_64) openh264_arch=x86_64 ;;
  aarch64) openh264_arch=arm64 ;;
  *) echo "build_ffmpeg: no OpenH264 build for $(uname -m)" >&2; exit 1 ;;
esac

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

# The version and the SHA-256 lines of a source package, as the signed
# Sources index names them: "VERSION" then "SHA256 SIZE NAME" lines.
source_facts() {
  apt-cache "${apt_opts[@]}" showsrc "$1" | awk '
    /^Package:/ { n++ }
    n > 1 { exit }
    /^Version:/ { print $2 }
    /^Checksums-Sha256:/ { sums = 1; next }
    sums && /^ / { print $1, $2, $3; next }
    sums { sums = 0 }'
}

version_file="$aptdir/version"
openh264_facts_file="$aptdir/openh264-facts"
refresh=${KF_REFRESH_FFMPEG:-}
if [ ! -s "$version_file" ] || [ ! -s "$openh264_facts_file" ] || [ -n "$refresh" ]; then
  apt-get "${apt_opts[@]}" -qq update
  # A cache that knows its FFmpeg version keeps it (other checkouts key
  # their builds by it) unless a refresh is asked for.
  if [ ! -s "$version_file" ] || [ -n "$refresh" ]; then
    apt-cache "${apt_opts[@]}" showsrc ffmpeg | awk '/^Version:/ {print $2; exit}' > "$version_file"
  fi
  source_facts openh264 > "$openh264_facts_file"
fi
version=$(cat "$version_file")
[ -n "$version" ] || { echo "build_ffmpeg: no ffmpeg source package in $suite" >&2; exit 1; }
openh264_version=$(head -1 "$openh264_facts_file")
case "$openh264_version" in
  "$openh264_upstream"+*) ;;
  *) echo "build_ffmpeg: $suite's openh264 is '$openh264_version', not $openh264_upstream (soname 8)" >&2; exit 1 ;;
esac

work=""
trap '[ -z "$work" ] || rm -rf -- "$work"' EXIT

# --- OpenH264 --------------------------------------------------------------

openh264_key=$(printf '%s\n%s\n%s\n' "$(cat "$openh264_facts_file")" "$openh264_arch" "$script_sum" \
  | sha256sum | cut -c1-16)
openh264_dir="$cache_root/openh264-$openh264_key"

if [ ! -f "$openh264_dir/lib/$openh264_soname" ] || [ ! -f "$openh264_dir/lib/pkgconfig/openh264.pc" ]; then
  echo "Building OpenH264 $openh264_version..."
  work=$(mktemp -d "$cache_root/work.XXXXXX")
  (
    cd "$work"
    # The package's .dsc is not always served, so apt may report a failure
    # with both tarballs in place; they are checked against the digests of
    # the signed Sources index below, whatever apt said.
    apt-get "${apt_opts[@]}" -qq source --download-only "openh264=$openh264_version" >/dev/null 2>&1 || true
    orig=$(ls ./openh264_*.orig.tar.* 2>/dev/null | head -1)
    debian=$(ls ./openh264_*.debian.tar.* 2>/dev/null | head -1)
    [ -n "$orig" ] && [ -n "$debian" ] \
      || { echo "build_ffmpeg: could not download the openh264 $openh264_version sources" >&2; exit 1; }
    for f in "$orig" "$debian"; do
      name=$(basename "$f")
      want=$(awk -v n="$name" 'NR > 1 && $3 == n {print $1}' "$openh264_facts_file")
      got=$(sha256sum "$f" | cut -d' ' -f1)
      [ -n "$want" ] && [ "$got" = "$want" ] \
        || { echo "build_ffmpeg: $name does not match its SHA-256 in the $suite Sources index" >&2; exit 1; }
    done
    mkdir src
    tar -xf "$orig" -C src --strip-components=1
    tar -xf "$debian" -C src
    cd src
    if [ -f debian/patches/series ]; then
      while read -r patch _; do
        case "$patch" in ''|'#'*) continue ;; esac
        patch -p1 -s < "debian/patches/$patch"
      done < debian/patches/series
    fi
    # Built for its final place (the pkg-config file names it), staged
    # under DESTDIR and moved there whole.
    make -j"$jobs" OS=linux ARCH="$openh264_arch" PREFIX="$openh264_dir" DESTDIR="$work/stage" install-shared \
      > "$work/make.log" 2>&1 || { tail -40 "$work/make.log" >&2; exit 1; }
    cp LICENSE "$work/stage$openh264_dir/"
  )
  out="$work/stage$openh264_dir"
  [ "$(readelf -d "$out/lib/$openh264_soname" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = "$openh264_soname" ] \
    || { echo "build_ffmpeg: the OpenH264 build is not $openh264_soname" >&2; exit 1; }
  rm -rf -- "$openh264_dir"
  mv "$out" "$openh264_dir"
  rm -rf -- "$work"
  work=""
fi

# --- FFmpeg ----------------------------------------------------------------

key=$(printf '%s\n%s\n%s\n%s\n' "$version" "${configure_flags[*]}" "$openh264_key" "$script_sum" \
  | sha256sum | cut -c1-16)
build_dir="$cache_root/ffmpeg-$key"

if [ ! -x "$build_dir/bin/ffmpeg" ] || [ ! -x "$build_dir/bin/ffprobe" ]; then
  echo "Building FFmpeg $version (LGPL, with OpenH264 $openh264_upstream) - this takes a few minutes the first time..."
  work=$(mktemp -d "$cache_root/work.XXXXXX")
  (
    cd "$work"
    if ! apt-get "${apt_opts[@]}" -qq source --download-only "ffmpeg=$version" >/dev/null 2>&1; then
      apt-get "${apt_opts[@]}" -qq update
      apt-get "${apt_opts[@]}" -qq source --download-only "ffmpeg=$version"
    fi
    dpkg-source --no-check -x ./*.dsc src >/dev/null
    cd src
    # Our OpenH264 comes first, so a system libopenh264-dev, if one is
    # installed for some other reason, is never the one linked.
    PKG_CONFIG_PATH="$openh264_dir/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}" \
      ./configure --prefix="$build_dir" "${configure_flags[@]}" > "$work/configure.log" 2>&1 \
      || { tail -40 "$work/configure.log" ffbuild/config.log >&2; exit 1; }
    make -j"$jobs" ffmpeg ffprobe > "$work/make.log" 2>&1 || { tail -40 "$work/make.log" >&2; exit 1; }
    mkdir -p "$work/out/bin"
    install -m 0755 ffmpeg ffprobe "$work/out/bin/"
    cp COPYING.LGPLv2.1 "$work/out/"
  )
  for tool in ffmpeg ffprobe; do
    needed=$(readelf -d "$work/out/bin/$tool" | sed -n 's/.*(NEEDED).*\[\(libopenh264[^]]*\)\]/\1/p')
    [ "$needed" = "$openh264_soname" ] \
      || { echo "build_ffmpeg: $tool needs '${needed:-no OpenH264}', not $openh264_soname" >&2; exit 1; }
    if readelf -d "$work/out/bin/$tool" | grep -qE '\((RPATH|RUNPATH)\)'; then
      echo "build_ffmpeg: $tool carries a library search path" >&2
      exit 1
    fi
  done
  rm -rf -- "$build_dir"
  mv "$work/out" "$build_dir"
  rm -rf -- "$work"
  work=""
fi

mkdir -p "$dest"
for tool in ffmpeg ffprobe; do
  if ! cmp -s "$build_dir/bin/$tool" "$dest/$tool"; then
    install -m 0755 "$build_dir/bin/$tool" "$dest/$tool"
  fi
done

# The development stand-in for the maker's download. The library is never
# put beside FFmpeg: like the shipped program, a development run and the
# tests load it only from the codec folder.
if [ -n "$codec_dest" ]; then
  mkdir -p "$codec_dest"
  lib="$openh264_dir/lib/$openh264_soname"
  if ! cmp -s "$lib" "$codec_dest/$openh264_soname" || [ ! -s "$codec_dest/$openh264_soname.bz2" ] \
    || [ ! -s "$codec_dest/$openh264_soname.sha256" ]; then
    install -m 0644 "$lib" "$codec_dest/$openh264_soname"
    bzip2 -9 -c "$lib" > "$codec_dest/$openh264_soname.bz2.tmp"
    mv "$codec_dest/$openh264_soname.bz2.tmp" "$codec_dest/$openh264_soname.bz2"
    sha256sum "$lib" | cut -d' ' -f1 > "$codec_dest/$openh264_soname.sha256"
  fi
  cp "$openh264_dir/LICENSE" "$codec_dest/LICENSE"
fi
