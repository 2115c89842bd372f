#!/bin/sh
# The include graph, folder by folder: each folder of C or C++ sources includes only the
# headers its layer may use (the build gives each target only those folders as well; this
# check also catches a path that climbs out with ".."). Every such folder must be listed here,
# so that a new one is placed in the layers before it builds; tests/, bench/ and fuzz/ may
# include anything. A header of the includer's own folder may be named bare.
#   check_includes.sh SOURCE_DIR
cd "$1" || exit 2
status=0
agent_base='hrxapi.h hrxagfw.h agent/*'
platform_base='hrxapi.h hrxagfw.h hrx_state_names.h'
allowed() { # FOLDER: the quoted includes it may use, as patterns; "free" for anything
  case "$1" in
  agent) echo "$agent_base" ;;
  args) echo "$agent_base args/*" ;;
  markers) echo "$agent_base markers/*" ;;
  cluster) echo "$agent_base args/* password/password.h cluster/*" ;;
  entrypoints) echo "$agent_base args/* markers/* password/password.h cluster/* entrypoints/*" ;;
  password) echo 'password/password.h' ;;
  platform/include | platform/common) echo "$platform_base" ;;
  platform/standin/include | platform/standin/api) echo "$platform_base hrx_standin.h" ;;
  platform/standin/fw) echo "$platform_base hrx_standin.h fw_common.h" ;;
  platform/ocf) echo "$platform_base fw_common.h agent/messages.h args/args.h args/schema.h cluster/state_rank.h markers/marker_names.h password/password.h platform/pacemaker/hrx_pcmk.h" ;;
  platform/pacemaker) echo "$platform_base" ;;
  tools/common) echo "$platform_base hrx_standin.h markers/marker_names.h password/password.h tools/common/*" ;;
  tools/host) echo "$platform_base hrx_standin.h args/schema.h tools/common/* tools/host/*" ;;
  tools/cluster-run) echo "$platform_base hrx_standin.h hrx_pcmk.h args/schema.h tools/common/* tools/cluster-run/*" ;;
  tools/markers) echo "$platform_base markers/markers.h tools/common/*" ;;
  tools/password) echo 'tools/common/password_codec.h' ;;
  tools/doc-tables) echo "$agent_base args/* markers/* cluster/* entrypoints/* platform/ocf/actions.h ocf_framework.h tools/common/names.h" ;;
  tests | tests/* | bench | fuzz) echo free ;;
  *) echo unlisted ;;
  esac
}
check() { # FILE PATTERNS...: every quoted include of FILE matches one of the patterns
  file=$1
  shift
  dir=$(dirname "$file")
  grep -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*[">]' "$file" |
    sed 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//' | while read -r inc; do
    name=${inc#?}
    name=${name%?}
    case "$inc" in
    \<*) # system headers only: no header of ours by angle brackets
      case "$name" in
      hrx*.h | ocf_*.h | pcmk_*.h | agent/* | args/* | markers/* | cluster/* | entrypoints/* | \
        password/* | platform/* | tools/*) echo "$file: <$name>" ;;
      esac
      continue ;;
    esac
    case "$name" in
    *..*) echo "$file: \"$name\" climbs out of the root-relative names"; continue ;;
    */*) ;;
    *) [ -f "$dir/$name" ] && continue ;;
    esac
    ok=no
    for pattern in "$@"; do
      # shellcheck disable=SC2254
      case "$name" in $pattern) ok=yes ;; esac
    done
    [ "$ok" = yes ] || echo "$file: \"$name\""
  done
}
folders=$(find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git -prune -o \
  -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print |
  sed 's|^\./||; s|/[^/]*$||' | sort -u)
for folder in $folders; do
  rules=$(allowed "$folder")
  [ "$rules" = free ] && continue
  if [ "$rules" = unlisted ]; then
    echo "$folder: a folder of sources that the include graph does not place"
    status=1
    continue
  fi
  for f in "$folder"/*.c "$folder"/*.cpp "$folder"/*.h; do
    [ -f "$f" ] || continue
    # shellcheck disable=SC2086
    out=$(check "$f" $rules)
    [ -z "$out" ] || { echo "$out"; status=1; }
  done
done
[ "$status" = 0 ] && echo "include graph: as layered"
exit $status
