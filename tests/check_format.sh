#!/bin/sh
# The tree keeps the layout of .clang-format: every C++ file of ours as clang-format would write
# it. clang-format names each place that differs; `clang-format -i FILE` mends it.
#   check_format.sh SOURCE_DIR CLANG_FORMAT
cd "$1" || exit 2
find agent args markers cluster entrypoints platform tools tests bench fuzz \
  \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 "$2" --dry-run --Werror
