# Shared by scripts/test (fuzz stage) and scripts/fuzz: how the fuzz tree is
# built and which memory limits every fuzz target runs under. Sourced, not run.

# libFuzzer's limits: an input that makes one allocation above 64 MiB, or
# drives the process above 256 MiB resident, counts as a crash. Both are far
# above what any target needs for inputs of the sizes it is given, so a hit
# means a size taken from the input rather than from octets that arrived.
FUZZ_LIMITS=(-rss_limit_mb=256 -malloc_limit_mb=64)
# The sanitizer's quarantine of freed blocks (256 MiB by default) would alone
# reach that RSS limit in a long run: the targets run with a small one.
FUZZ_ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# fuzz_configure_and_build DIR JOBS: configures DIR as the clang fuzz tree
# (a tree configured with another generator is started afresh) and builds it.
fuzz_configure_and_build() {
  local dir=$1 jobs=$2 generator="Unix Makefiles"
  if command -v ninja >/dev/null 2>&1; then generator=Ninja; fi
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_GENERATOR:INTERNAL=$generator\$" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  CXX=clang++ cmake -S "$ROOT" -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKORVO_BUILD_FUZZERS=ON -DKORVO_SANITIZE=address,undefined \
    -DKORVO_BUILD_TESTS=OFF
  cmake --build "$dir" -j "$jobs"
}

# fuzz_targets DIR: the names of the built fuzz targets, one a line.
fuzz_targets() {
  local f
  for f in "$1"/bin/fuzz_*; do
    if [ -f "$f" ] && [ -x "$f" ]; then basename "$f"; fi
  done
}
