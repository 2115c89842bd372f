#!/bin/bash
# The README and the pages in docs/ link to each other by relative links: each must name a file
# that is there and, with #anchor, a heading of that file.
#   check_doc_links.sh SOURCE_DIR
cd "$1" || exit 2
slugs() { grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ +//; s/[A-Z]/\L&/g; s/[^a-z0-9 _-]//g; s/ /-/g'; }
bad=0
n=0
for f in README.md docs/*.md; do
  dir=$(dirname "$f")
  while IFS= read -r link; do
    n=$((n + 1))
    target=${link%%#*}
    anchor=
    [[ $link == *#* ]] && anchor=${link#*#}
    if [ -z "$target" ]; then path=$f; else path=$dir/$target; fi
    if [ ! -e "$path" ]; then
      echo "$f: $link: no such file"
      bad=1
      continue
    fi
    if [ -n "$anchor" ] && { [ -d "$path" ] || ! slugs "$path" | grep -qx -- "$anchor"; }; then
      echo "$f: $link: no such heading"
      bad=1
    fi
  done < <(grep -oE '\]\([^)]+\)' "$f" | sed -E 's/^\]\(//; s/\)$//' | grep -vE '^[a-z]+:')
done
echo "$n links checked"
exit $bad
