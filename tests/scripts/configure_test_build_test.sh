#!/usr/bin/env bash
# A build folder configured earlier with other compilers comes out of the test build's
# configure as the sanitizer build with clang, every source compiled with the sanitizers:
# CMake drops the command line's settings when the compilers change under it. Its
# precompiled headers hold no header of the project's own: CMake marks them system
# headers, so warnings and errors in our headers would go unseen.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
check() {
  local name=$1; shift
  local build="$work/$name"
  if (($#)); then
    cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null 2>&1
  fi
  if ! bash "$root/scripts/configure-test-build.sh" "$build" >"$work/$name.log" 2>&1; then
    echo "FAIL $name: configure failed"; cat "$work/$name.log"; status=1; return
  fi
  local commands unsanitized
  commands=$(grep -c '"command":' "$build/compile_commands.json")
  unsanitized=$(grep '"command":' "$build/compile_commands.json" | grep -v -c -- '-fsanitize=address,undefined' || true)
  local compiler
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  # A header of ours, in quotes or in angle brackets: a path under the source root.
  local headers=0 ours=0 file header
  while IFS= read -r file; do
    headers=$((headers + 1))
    while IFS= read -r header; do
      if [[ $header == \"* || ($header == */* && -e "$root/${header:1:-1}") ]]; then
        ours=$((ours + 1))
        ((ours > 5)) || echo "  $file: $header"
      fi
    done < <(sed -n 's/^#include \([<"].*[>"]\).*/\1/p' "$file")
  done < <(find "$build" -name cmake_pch.hxx)
  if ((commands == 0 || unsanitized > 0)) || [[ $compiler != "$(command -v clang++)" ]]; then
    echo "FAIL $name: $unsanitized of $commands compile commands without the sanitizers, compiler $compiler"
    status=1
  elif ((headers == 0 || ours > 0)); then
    echo "FAIL $name: $headers precompiled headers include $ours headers of the project"
    status=1
  else
    echo "ok   $name: $commands compile commands with the sanitizers, compiler $compiler, $headers precompiled headers"
  fi
}
check "configured-with-gcc" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
check "configured-with-versioned-clang" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVEL_SANITIZE=ON
exit "$status"
