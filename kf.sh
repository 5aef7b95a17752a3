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
