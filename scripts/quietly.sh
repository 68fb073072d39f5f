# Sourced by the scripts: `quietly "what it does" COMMAND [ARGS]...` runs a
# command with its output kept in a log. On success nothing is shown; on
# failure the script names the step that failed, prints the log's last
# lines (compiler errors included: ninja writes them to stdout) and exits
# with the command's code.
quietly() {
  local step=$1
  shift
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/keelson-step.XXXXXX")
  local code=0
  "$@" >"$log" 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then
    {
      echo "$(basename "$0"): $step failed (exit $code): $*"
      echo "--- its last lines of output:"
      tail -n "${KEELSON_FAILED_LINES:-40}" "$log"
    } >&2
    rm -f "$log"
    exit "$code"
  fi
  rm -f "$log"
}
