#!/usr/bin/env bash
# Krono Frame's front door on a Debian 12 machine (run as root):
#   ./kf.sh start [FILE...]   set up, build and start the program
#   ./kf.sh test              set up, build and run the whole test suite
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${KF_BUILD_DIR:-$root/build}
cmd=${1:-}
[ $# -gt 0 ] && shift

case "$cmd" in
  start)
    bash "$root/scripts/setup.sh"
    # The development run needs and checks its codec as the shipped program
    # does, with the OpenH264 library that the set-up built from source in
    # place of Cisco's download: it goes into the data folder's codec folder
    # as a finished download leaves it, and the digest hook names its
    # SHA-256. No network is needed; the user's on/off marker is kept.
    codec_src="$build/openh264/libopenh264.so.8"
    codec_dir="${HOME:?}/.local/share/KronoFrame/codec"
    if ! cmp -s "$codec_src" "$codec_dir/libopenh264.so.8"; then
      mkdir -p "$codec_dir"
      install -m 0644 "$codec_src" "$codec_dir/libopenh264.so.8.tmp"
      mv -f "$codec_dir/libopenh264.so.8.tmp" "$codec_dir/libopenh264.so.8"
    fi
    export KRONOFRAME_NEED_OPENH264=1
    KRONOFRAME_OPENH264_SHA256=$(cat "$codec_src.sha256")
    export KRONOFRAME_OPENH264_SHA256
    exec "$build/kronoframe" "$@"
    ;;
  test)
    bash "$root/scripts/setup.sh"
    # Tests that need a display use Qt's offscreen platform.
    export QT_QPA_PLATFORM=offscreen
    exec ctest --test-dir "$build" --output-on-failure --timeout 600 -j"$(nproc)"
    ;;
  *)
    echo "usage: ./kf.sh start [FILE...] | ./kf.sh test" >&2
    exit 2
    ;;
esac
