# shellcheck shell=bash disable=SC2154
# Sourced by the cluster tests, which define $here (this directory), $work
# (their temporary directory) and fail MESSAGE (print it and exit 1).

# Runs the exported function FUNC inside a private cluster (cluster.sh run);
# FUNC copies $CLUSTER_DIR/pids to $work/pids and writes $CLUSTER_DIR to
# $work/dir. Exits 77 when the cluster cannot start for want of packages;
# fails when FUNC fails, when a daemon of the cluster still runs after it
# stopped, or when its directory was left behind.
run_in_cluster_checked() {
  local func=$1 status name pid
  "$here/cluster.sh" run bash -c "$func"
  status=$?
  ((status == 77)) && exit 77
  ((status == 0)) || fail "checks inside the cluster failed (status $status)"

  [[ -s "$work/pids" ]] || fail "no daemon pids recorded"
  while read -r name pid; do
    if kill -0 "$pid" 2>/dev/null && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null; then
      fail "$name (pid $pid) still runs after the cluster stopped"
    fi
  done <"$work/pids"
  [[ ! -e "$(cat "$work/dir")" ]] || fail "cluster directory $(cat "$work/dir") left behind"
}
