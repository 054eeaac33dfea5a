#!/usr/bin/env bash
# Installs what the build and tests need on a Debian machine. Idempotent:
# packages already present are skipped.
set -euo pipefail

need=(g++-multilib g++-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386 libc6-dbg:i386 \
      libpng-dev:i386 zlib1g-dev:i386 cmake make file binutils-mingw-w64-i686 googletest pkg-config \
      libopencv-core-dev:i386 libopencv-imgproc-dev:i386 python3 clang-14 llvm-14 libclang-rt-14-dev)
[ "${ZZV_EXTRA_PACKAGES:-}" ] && need+=(${ZZV_EXTRA_PACKAGES})

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
