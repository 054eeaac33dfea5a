#!/usr/bin/env bash
# The demo: installs only what it needs (a compiler for i386, CMake, libpng
# and zlib for i386), builds the command-line tool, and runs a short gallery
# of the library's workers over the sample images into out/gallery: PNG files
# and an index.html that shows each input beside its output (linked to the
# full-size files), with the command that made it, a line on what the worker
# does, and histograms drawn as charts beside their JSON.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(g++-multilib cmake make libpng-dev:i386 zlib1g-dev:i386)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build/demo
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake -DZZV_TOOLS=ON -DZZV_TESTS=OFF >/dev/null
cmake --build "$build" -j"${ZZV_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target zzv
zzv=$(pwd)/$build/bin/zzv
[ -x "$zzv" ] || { echo "zzv was not built (is libpng-dev:i386 installed?)" >&2; exit 1; }
out=out/gallery
rm -rf "$out" && mkdir -p "$out"
cp images/*.png "$out/"

rows=""
failed=0
html_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }
# What the worker does: the second line of `zzv WORKER --help`.
about() {
  case "$1" in
    info) echo "the image's size and kind; --stats adds each channel's range, mean and standard deviation" ;;
    *) "$zzv" "$1" --help | sed -n '2s/^ *//p' | html_escape ;;
  esac
}
picture() { echo "<a href=\"$1\"><img src=\"$1\" alt=\"$1\"></a><br><a href=\"$1\">$1</a>"; }
# A histogram's bins as an SVG bar chart (bars scaled to the largest bin).
histogram_svg() {  # histogram_svg JSON-FILE SVG-FILE
  tr -d '[],{}"' <"$1" | awk -v out="$2" '{
      for (i = 1; i <= NF; ++i) if ($i == "channel:") channel = $(i + 1);
      n = 0; for (i = 1; i <= NF; ++i) if ($i == "bins:") { for (k = i + 1; k <= NF; ++k) bin[n++] = $k; }
      top = 1; for (k = 0; k < n; ++k) if (bin[k] > top) top = bin[k];
      colour = channel == "red" ? "#c33" : channel == "green" ? "#393" : channel == "blue" ? "#36c" : "#555";
      printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"140\" viewBox=\"0 0 %d 140\">", n + 20, n + 20 > out;
      printf "<rect x=\"10\" y=\"10\" width=\"%d\" height=\"110\" fill=\"#fafafa\" stroke=\"#ccc\"/>", n > out;
      for (k = 0; k < n; ++k) { h = bin[k] * 110 / top; if (h > 0) printf "<rect x=\"%d\" y=\"%.2f\" width=\"1\" height=\"%.2f\" fill=\"%s\"/>", 10 + k, 120 - h, h, colour > out; }
      printf "<text x=\"10\" y=\"134\" font-size=\"10\" font-family=\"sans-serif\">0</text><text x=\"%d\" y=\"134\" font-size=\"10\" font-family=\"sans-serif\" text-anchor=\"end\">%d</text>", n + 10, n - 1 > out;
      printf "<text x=\"%d\" y=\"22\" font-size=\"10\" font-family=\"sans-serif\" text-anchor=\"end\">%s, peak %d</text></svg>\n", n + 6, channel, top > out;
    }'
}
# Commands run inside the gallery directory, so the page shows them as typed.
run() {  # run NAME INPUT WORKER [options]: writes NAME.png
  local name=$1 input=$2; shift 2
  local cmd="zzv $* $input $name.png" err
  if err=$(cd "$out" && "$zzv" "$@" --quiet "$input" "$name.png" 2>&1); then
    rows+="<tr><td>$(picture "$input")</td><td>$(picture "$name.png")</td><td><b>$1</b>: $(about "$1")<br><code>$(echo "$cmd" | html_escape)</code></td></tr>"
    echo "  $cmd"
  else
    echo "  $cmd: failed: $err" >&2
    failed=$((failed + 1))
  fi
}
chain() {  # chain NAME INPUT WORKER [options] , WORKER [options] ...: zzv run INPUT ... , NAME.png
  local name=$1 input=$2; shift 2
  local cmd="zzv run $input $* , $name.png" err workers
  workers=$(printf '%s\n' "$1"; printf '%s\n' "$@" | sed -n '/^,$/{n;p}')
  if err=$(cd "$out" && "$zzv" run "$input" "$@" , "$name.png" --quiet 2>&1); then
    local what=""
    for w in $workers; do what+="<b>$w</b>: $(about "$w")<br>"; done
    rows+="<tr><td>$(picture "$input")</td><td>$(picture "$name.png")</td><td>$what<code>$(echo "$cmd" | html_escape)</code></td></tr>"
    echo "  $cmd"
  else
    echo "  $cmd: failed: $err" >&2
    failed=$((failed + 1))
  fi
}
json() {  # json NAME INPUT WORKER [options]: result-only workers print JSON
  local name=$1 input=$2; shift 2
  local cmd="zzv $* $input" text chart=""
  if text=$(cd "$out" && "$zzv" "$@" --quiet "$input" 2>&1); then
    echo "$text" >"$out/$name.json"
    if [ "$1" = histogram ]; then
      histogram_svg "$out/$name.json" "$out/$name.svg"
      chart="<a href=\"$name.svg\"><img class=\"chart\" src=\"$name.svg\" alt=\"$name histogram\"></a><br>"
    fi
    rows+="<tr><td>$(picture "$input")</td><td>$chart<pre>$(echo "$text" | fold -w 60 | head -n 4 | html_escape)</pre><a href=\"$name.json\">$name.json</a></td><td><b>$1</b>: $(about "$1")<br><code>$(echo "$cmd" | html_escape)</code></td></tr>"
    echo "  $cmd"
  else
    echo "  $cmd: failed: $text" >&2
    failed=$((failed + 1))
  fi
}

planes() {  # planes NAME INPUT COUNT WORKER [options]: writes NAME-1.png ... NAME-COUNT.png
  local name=$1 input=$2 count=$3; shift 3
  local outs=() k pics="" err
  for ((k = 1; k <= count; k++)); do outs+=("$name-$k.png"); done
  local cmd="zzv $* $input ${outs[*]}"
  if err=$(cd "$out" && "$zzv" "$@" --quiet "$input" "${outs[@]}" 2>&1); then
    for k in "${outs[@]}"; do pics+="$(picture "$k")"; done
    rows+="<tr><td>$(picture "$input")</td><td>$pics</td><td><b>$1</b>: $(about "$1")<br><code>$(echo "$cmd" | html_escape)</code></td></tr>"
    echo "  $cmd"
  else
    echo "  $cmd: failed: $err" >&2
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
    run | chain | json | planes) "${words[@]}" ;;
    *) echo "  bad gallery line: $line" >&2; failed=$((failed + 1)) ;;
  esac
done < scripts/demo-gallery.txt

cat > "$out/index.html" <<HTML
<!doctype html><meta charset="utf-8"><title>Zuzivozod gallery</title>
<style>body{font-family:sans-serif}td{vertical-align:top;padding:6px}img{max-width:384px}img.chart{max-width:none}code,pre{font-size:12px}</style>
<h1>Zuzivozod: workers on the sample images</h1>
<p>Each row: the input, the output of the command-line tool (click an image for the full-size file), what the worker does and the command (run in this directory).</p>
<table><tr><th>input</th><th>output</th><th>worker and command</th></tr>$rows</table>
HTML
echo "Gallery done in $(( $(date +%s) - start )) s: open $out/index.html"
[ "$failed" -eq 0 ] || { echo "$failed gallery entries failed" >&2; exit 1; }
