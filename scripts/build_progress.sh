# Sourced by the scripts that compile the package (setup.sh, demo.sh, wheel.sh).
#
# build_with_progress NAME LOG COMMAND...
#   Runs COMMAND (a verbose `pip install`), keeps its whole output in LOG and shows only the
#   compiler's progress lines ("[n/N] ..."), so that a build of several minutes visibly advances
#   without pip's and CMake's chatter. When COMMAND fails, shows the tail of LOG and says where
#   the whole log is, prefixed with NAME, and returns 1.
build_with_progress() {
  local name=$1 log=$2
  shift 2
  mkdir -p "$(dirname "$log")"
  # The grep finding no progress line (nothing to rebuild) is not a failure; COMMAND's status
  # reaches the `if` through pipefail.
  if ! (set -o pipefail; "$@" 2>&1 | tee "$log" |
    { grep --line-buffered -E '^ *\[[0-9]+/[0-9]+\] ' | sed -u 's/^ *//' || true; }); then
    tail -n 40 "$log" >&2
    echo "$name: the build failed; the whole log is in $log" >&2
    return 1
  fi
}
