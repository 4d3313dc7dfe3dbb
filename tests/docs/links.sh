#!/usr/bin/env bash
# Fails unless every relative link of each Markdown FILE, outside its code
# blocks, names a file or folder inside ROOT, and each #fragment names a
# heading of the file that it links to.
# Usage: links.sh ROOT FILE...
set -euo pipefail

root=$(realpath "$1")
shift

fail() {
  echo "links: $*" >&2
  exit 1
}

# Prints the anchors of the headings of Markdown file $1, as GitHub makes
# them: lower case, without punctuation, spaces made hyphens.
anchors() {
  awk '/^```/ { fence = !fence; next } !fence && /^#+ /' "$1" |
    sed 's/^#* //' | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

for file in "$@"; do
  [ -f "$file" ] || fail "no file $file"
  dir=$(dirname "$(realpath "$file")")
  links=$(awk '/^```/ { fence = !fence; next } !fence' "$file" |
    grep -o '\]([^)]*)' | sed 's/^](//; s/)$//' | sort -u) || true
  for link in $links; do
    case $link in
      http://* | https://* | mailto:*) continue ;;
      /* | [A-Za-z]:*) fail "$file links to the absolute path $link" ;;
    esac
    path=${link%%#*}
    if [ -z "$path" ]; then
      target=$(realpath "$file")
    else
      target=$(realpath -m "$dir/$path")
    fi
    [[ $target == "$root" || $target == "$root"/* ]] || fail "$file links to $link, outside $root"
    [ -e "$target" ] || fail "$file links to $link, which is not in $root"
    if [[ $link == *#* ]]; then
      fragment=${link#*#}
      [ -f "$target" ] && anchors "$target" | grep -qxF -- "$fragment" ||
        fail "$file links to $link, but ${target#"$root"/} has no heading '$fragment'"
    fi
  done
  echo "ok: the links of ${file#"$root"/} resolve:" $links
done
