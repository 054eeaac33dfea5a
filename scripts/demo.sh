#!/usr/bin/env bash
# The demo: installs what is needed, builds, and runs a short gallery of the
# library's workers over the sample images into out/gallery (PNG files and an
# index.html showing each input beside its output with the command).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
scripts/build.sh linux build/linux
zzv=build/linux/bin/zzv
out=out/gallery
rm -rf "$out" && mkdir -p "$out"
cp images/*.png "$out/"

rows=""
html_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
run() {  # run NAME INPUT ARGS...
  local name=$1 input=$2; shift 2
  local cmd="zzv $* $input $name.png"
  if "$zzv" "$@" --quiet "$out/$input" "$out/$name.png" 2>"$out/$name.err"; then
    rows+="<tr><td><img src=\"$input\"></td><td><img src=\"$name.png\"></td><td><code>$(echo "$cmd" | html_escape)</code></td></tr>"
    echo "  $cmd"
  else
    echo "  $cmd: failed: $(cat "$out/$name.err")" >&2
  fi
  rm -f "$out/$name.err"
}
json() {  # json NAME INPUT ARGS...  (result-only workers)
  local name=$1 input=$2; shift 2
  local cmd="zzv $* $input"
  local text
  if text=$("$zzv" "$@" --quiet "$out/$input" 2>&1); then
    rows+="<tr><td><img src=\"$input\"></td><td><pre>$(echo "$text" | cut -c1-400 | html_escape)</pre></td><td><code>$(echo "$cmd" | html_escape)</code></td></tr>"
    echo "  $cmd"
  else
    echo "  $cmd: failed: $text" >&2
  fi
}

echo "Gallery:"
while read -r line; do
  [ -z "$line" ] && continue
  case "$line" in \#*) continue ;; esac
  eval "$line"
done < scripts/demo-gallery.txt

cat > "$out/index.html" <<HTML
<!doctype html><meta charset="utf-8"><title>Zuzivozod gallery</title>
<style>body{font-family:sans-serif}td{vertical-align:top;padding:6px}img{max-width:384px}code,pre{font-size:12px}</style>
<h1>Zuzivozod: workers on the sample images</h1>
<table><tr><th>input</th><th>output</th><th>command</th></tr>$rows</table>
HTML
echo "Open $out/index.html"
