#!/usr/bin/env bash
# Checks that no unit of the window side includes a header of a higher or
# sibling folder: a folder may include its own headers and those of the
# folders of lower layers. The link-time layer checks (src/app/CMakeLists.txt)
# catch a call that does not link; this catches what the linker cannot see,
# a type or an inline function taken from a pane it must not know.
#
# Usage: app_include_check.sh SRC_APP_FOLDER. Prints each offending line and
# exits with 1 when there is one, 0 when there is none.
set -euo pipefail

app=${1:?usage: app_include_check.sh SRC_APP_FOLDER}

# The layers, as src/app/CMakeLists.txt links them.
declare -A layer=(
  [widgets]=0
  [model]=1
  [files]=2 [settings]=2 [preview]=2
  [run]=3 [update]=3
  [shell]=4
)

bad=0
while IFS= read -r -d '' file; do
  rel=${file#"$app"/}
  folder=${rel%%/*}
  if [[ $folder == "$rel" ]]; then
    continue  # the program entry beside the folders may include any of them
  fi
  if [[ -z ${layer[$folder]+set} ]]; then
    echo "$rel: the folder $folder has no layer in $0"
    bad=1
    continue
  fi
  while IFS=: read -r line target; do
    to=${target%%/*}
    if [[ $to == "$target" ]]; then
      echo "$rel:$line: includes app/$target, which is in no folder"
      bad=1
    elif [[ -z ${layer[$to]+set} ]]; then
      echo "$rel:$line: includes app/$target, whose folder has no layer"
      bad=1
    elif [[ $to != "$folder" ]] && (( layer[$to] >= layer[$folder] )); then
      echo "$rel:$line: $folder (layer ${layer[$folder]}) includes app/$target ($to, layer ${layer[$to]})"
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/' "$file" |
           sed 's|^\([0-9]*\):[^"]*"app/\([^"]*\)".*|\1:\2|' || true)
done < <(find "$app" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
exit "$bad"
