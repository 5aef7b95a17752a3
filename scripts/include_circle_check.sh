#!/usr/bin/env bash
# Checks that no unit of a source folder includes, through any chain of
# includes, a header of a unit that includes its own header back: a unit is
# a .h and .cpp pair, and the units of a folder must form layers, not a
# circle. Only includes in quotes of files under the source root count.
#
# Usage: include_circle_check.sh SRC_ROOT FOLDER. FOLDER is relative to
# SRC_ROOT (as the includes name it, e.g. stamp_engine). Prints the units of
# each circle and exits with 1 when there is one, 0 when there is none.
set -euo pipefail

root=${1:?usage: include_circle_check.sh SRC_ROOT FOLDER}
folder=${2:?usage: include_circle_check.sh SRC_ROOT FOLDER}
cd "$root"

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r -d '' file; do
  unit=${file%.*}
  # Every unit stands in the list, so one that includes nothing is known.
  echo "$unit $unit" >>"$edges"
  while IFS= read -r target; do
    [[ -f $target ]] || continue
    to=${target%.*}
    [[ $to == "$unit" ]] || echo "$unit $to" >>"$edges"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

# tsort names the units of every loop on standard error and fails.
if ! out=$(tsort "$edges" 2>&1 >/dev/null); then
  echo "$out" | sed -e "s|^tsort: $edges: input contains a loop:|units that include each other in a circle:|" \
    -e 's/^tsort: /  /'
  exit 1
fi
exit 0
