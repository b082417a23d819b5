#!/usr/bin/env bash
# Cross-compiles the Windows host with mingw-w64 so it cannot rot on a Linux
# build. Exit 77 (skipped) only when the cross compiler is not installed.
# Usage: cross_build.sh CMAKE GENERATOR MAKE_PROGRAM SOURCE_DIR BUILD_DIR TOOLCHAIN VERSION
set -euo pipefail

cmake=$1 generator=$2 make_program=$3 source_dir=$4 build_dir=$5 toolchain=$6 version=$7

have() { command -v "$1" >/dev/null 2>&1; }
if ! { have x86_64-w64-mingw32-g++-posix || have x86_64-w64-mingw32-g++; } ||
   ! have x86_64-w64-mingw32-windres; then
  echo "mingw-w64 cross compiler not installed: Windows host not checked"
  exit 77
fi

"$cmake" -S "$source_dir" -B "$build_dir" -G "$generator" \
  -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQUORVANE_POS_VERSION="$version" >/dev/null
"$cmake" --build "$build_dir"
test -f "$build_dir/quorvane_pos.exe"
