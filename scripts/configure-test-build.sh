#!/usr/bin/env bash
# Configures the test build: AddressSanitizer and UndefinedBehaviorSanitizer, with clang.
#   scripts/configure-test-build.sh BUILD-FOLDER
# Fails when the folder does not come out as that build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
# -O1 with line tables: the sanitizers' usual setting, and about a third less compile
# time than -O2 -g, which keeps CI short on two cores. Every library and program
# builds with a precompiled header of its own (cmake/precompiled_headers.cmake); the
# test programs' own sources build without optimisation (cmake/test_programs.cmake),
# and each program runs as a few sharded processes.
# clang: it compiles this code with the sanitizers in about 40% of gcc's time, and its
# undefined-behaviour checks include float-to-integer overflow, which gcc's leave out.
# (The release build of scripts/run.sh keeps the system's default compiler.)
cc=$(command -v clang) && cxx=$(command -v clang++) || {
  echo "configure-test-build: clang is missing; run scripts/setup.sh" >&2
  exit 1
}
# A build folder configured with other compilers starts afresh: CMake would otherwise
# drop every setting below, the sanitizers included, while it switches.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
if [[ -f "$build/CMakeCache.txt" ]] && [[ $(cached CMAKE_C_COMPILER) != "$cc" || $(cached CMAKE_CXX_COMPILER) != "$cxx" ]]; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DQUORVEL_SANITIZE=ON \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DQUORVEL_TEST_PCH=ON >/dev/null
# Green tests from a build without the sanitizers would prove little.
if [[ $(cached QUORVEL_SANITIZE) != ON || $(cached CMAKE_CXX_COMPILER) != "$cxx" || $(cached CMAKE_CXX_FLAGS) != "-O1 -g1" ]]; then
  echo "configure-test-build: $build is not configured as the sanitizer build with $cxx; remove it and run again" >&2
  exit 1
fi
