#!/bin/sh
# The tree keeps the layout of .clang-format: every C++ file of ours as clang-format would write
# it. Prints the files that differ; `clang-format -i FILE` mends one.
#   check_format.sh SOURCE_DIR CLANG_FORMAT
cd "$1" || exit 2
status=0
for f in $(find agent args markers cluster entrypoints platform tools tests bench fuzz \
  -name '*.cpp' -o -name '*.h' | sort); do
  if ! "$2" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not laid out as .clang-format says: $f"
    status=1
  fi
done
exit $status
