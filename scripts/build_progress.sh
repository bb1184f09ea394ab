# Sourced by the scripts that compile the package (setup.sh, demo.sh, wheel.sh).
#
# use_ccache_base ROOT
#   Keys the compiler cache on paths relative to the build folder (CCACHE_BASEDIR), so that
#   another copy of the sources under ROOT (the wheel's build from the unpacked sdist) reuses what
#   a build of the clone compiled. A base folder set by the caller is kept when ROOT lies inside
#   it; any other would leave every path absolute and every copy's compile a miss.
use_ccache_base() {
  local root=$1 base=${CCACHE_BASEDIR:-}
  if [ -n "$base" ] && [[ "$root/" == "${base%/}"/* ]]; then
    return 0
  fi
  export CCACHE_BASEDIR=$root
}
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
