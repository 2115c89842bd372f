#!/bin/sh
# The include graph: each agent folder includes only the platform's two headers and the folders
# below it (agent <- args, markers <- cluster <- entrypoints), never a stand-in's control header
# or a platform implementation's own; a tool includes tools/common/ and its own folder, never
# another tool's.
#   check_includes.sh SOURCE_DIR
cd "$1" || exit 2
status=0
allowed() { # FOLDER: the quoted includes it may use, as patterns
  case "$1" in
  agent) echo 'hrxapi.h hrxagfw.h agent/*' ;;
  args) echo 'hrxapi.h hrxagfw.h agent/* args/*' ;;
  markers) echo 'hrxapi.h hrxagfw.h agent/* markers/*' ;;
  cluster) echo 'hrxapi.h hrxagfw.h agent/* args/* password/password.h cluster/*' ;;
  entrypoints) echo 'hrxapi.h hrxagfw.h agent/* args/* markers/* password/password.h cluster/* entrypoints/*' ;;
  esac
}
check() { # FILE PATTERNS...: every quoted include of FILE matches one of the patterns
  file=$1
  shift
  grep -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*[">]' "$file" |
    sed 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//' | while read -r inc; do
    name=${inc#?}
    name=${name%?}
    case "$inc" in
    \<*) # system headers only: no header of ours by angle brackets
      case "$name" in hrx_standin.h | ocf_framework.h | hrx_pcmk.h | */*/*.h) echo "$file: <$name>" ;; esac
      continue ;;
    esac
    ok=no
    for pattern in "$@"; do
      # shellcheck disable=SC2254
      case "$name" in $pattern) ok=yes ;; esac
    done
    [ "$ok" = yes ] || echo "$file: \"$name\""
  done
}
for folder in agent args markers cluster entrypoints; do
  # shellcheck disable=SC2046
  for f in "$folder"/*.cpp "$folder"/*.h; do
    [ -f "$f" ] || continue
    out=$(check "$f" $(allowed "$folder"))
    [ -z "$out" ] || { echo "$out"; status=1; }
  done
done
for dir in tools/*/; do
  tool=$(basename "$dir")
  for f in "$dir"*.cpp "$dir"*.h; do
    [ -f "$f" ] || continue
    for inc in $(grep -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$f" | sed 's/.*"\(.*\)"/\1/'); do
      case "$inc" in
      tools/common/* | "tools/$tool/"*) ;;
      tools/*) echo "$f: \"$inc\" is another tool's"; status=1 ;;
      */*) ;; # the agent's own headers, by their path from the root
      hrxapi.h | hrxagfw.h | hrx_state_names.h | hrx_standin.h | hrx_pcmk.h | ocf_framework.h) ;;
      *) [ -f "$dir$inc" ] || { echo "$f: \"$inc\" is not in $dir"; status=1; } ;;
      esac
    done
  done
done
[ "$status" = 0 ] && echo "include graph: as layered"
exit $status
