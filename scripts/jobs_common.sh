# Shared by every build script (scripts/test, scripts/demo, scripts/fuzz,
# scripts/bench): KORVO_JOBS, the most jobs a script runs at once (compiler
# jobs, tests, fuzz targets); all cores when unset. Sourced, not run.

# korvo_jobs: prints the bound; a value that is not a positive number ends
# the script with status 2.
korvo_jobs() {
  local n=${KORVO_JOBS:-$(nproc)}
  if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
    echo "KORVO_JOBS must be a positive number, not '$n'" >&2
    exit 2
  fi
  echo "$n"
}
