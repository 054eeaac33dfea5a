#!/usr/bin/env bash
# The demo: installs what is needed (as the test command does), builds the
# command-line tool, and runs a short gallery of the library's workers over the
# sample images into out/gallery: PNG files and an index.html that shows each
# input beside its output with the command that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/demo
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake -DZZV_TOOLS=ON >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target zzv
zzv=$(pwd)/$build/bin/zzv
[ -x "$zzv" ] || { echo "zzv was not built (is libpng-dev:i386 installed?)" >&2; exit 1; }
out=out/gallery
rm -rf "$out" && mkdir -p "$out"
cp images/*.png "$out/"

rows=""
failed=0
html_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }
# Commands run inside the gallery directory, so the page shows them as typed.
run() {  # run NAME INPUT WORKER [options]: writes NAME.png
  local name=$1 input=$2; shift 2
  local cmd="zzv $* $input $name.png" err
  if err=$(cd "$out" && "$zzv" "$@" --quiet "$input" "$name.png" 2>&1); then
    rows+="<tr><td><img src=\"$input\"><br>$input</td><td><img src=\"$name.png\"><br>$name.png</td><td><code>$(echo "$cmd" | html_escape)</code></td></tr>"
    echo "  $cmd"
  else
    echo "  $cmd: failed: $err" >&2
    failed=$((failed + 1))
  fi
}
json() {  # json NAME INPUT WORKER [options]: result-only workers print JSON
  local name=$1 input=$2; shift 2
  local cmd="zzv $* $input" text
  if text=$(cd "$out" && "$zzv" "$@" --quiet "$input" 2>&1); then
    echo "$text" >"$out/$name.json"
    rows+="<tr><td><img src=\"$input\"><br>$input</td><td><pre>$(echo "$text" | fold -w 60 | head -n 8 | html_escape)</pre><a href=\"$name.json\">$name.json</a></td><td><code>$(echo "$cmd" | html_escape)</code></td></tr>"
    echo "  $cmd"
  else
    echo "  $cmd: failed: $text" >&2
    failed=$((failed + 1))
  fi
}

echo "Gallery:"
start=$(date +%s)
while read -r line; do
  [ -z "$line" ] && continue
  case "$line" in \#*) continue ;; esac
  read -r -a words <<<"$line"
  case "${words[0]}" in
    run | json) "${words[@]}" ;;
    *) echo "  bad gallery line: $line" >&2; failed=$((failed + 1)) ;;
  esac
done < scripts/demo-gallery.txt

cat > "$out/index.html" <<HTML
<!doctype html><meta charset="utf-8"><title>Zuzivozod gallery</title>
<style>body{font-family:sans-serif}td{vertical-align:top;padding:6px}img{max-width:384px}code,pre{font-size:12px}</style>
<h1>Zuzivozod: workers on the sample images</h1>
<p>Each row: the input, the output of the command-line tool, and the command (run in this directory).</p>
<table><tr><th>input</th><th>output</th><th>command</th></tr>$rows</table>
HTML
echo "Gallery done in $(( $(date +%s) - start )) s: open $out/index.html"
[ "$failed" -eq 0 ] || { echo "$failed gallery entries failed" >&2; exit 1; }
