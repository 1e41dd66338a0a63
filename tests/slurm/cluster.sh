#!/usr/bin/env bash
# A private Slurm cluster on this machine: one munged, one slurmctld and two
# slurmd daemons (nodes n1 and n2) on 127.0.0.1, every file of theirs in one
# temporary directory, every daemon a child of this script and stopped by its
# own process id.
#
#   cluster.sh run CMD [ARG...]  start a cluster in a fresh temporary directory,
#                                run CMD with SLURM_CONF (and CLUSTER_DIR,
#                                CLUSTER_NODES) exported, stop the cluster,
#                                remove the directory; exits with CMD's status
#   cluster.sh start DIR         start a cluster in the empty directory DIR and
#                                return once both nodes are idle; DIR/cluster.env
#                                holds the variables for the client commands
#   cluster.sh stop DIR          stop the daemons started by `start DIR` (by the
#                                process ids it recorded) and remove DIR
#
# Exit status 77 (with the reason on standard error) when the packages are not
# installed: munge, slurmctld, slurmd, slurm-client. Any other failure to start
# prints the daemons' logs and exits 1, after stopping what was started.
#
# Environment: CLUSTER_CPUS (CPUs declared per node, default 2),
# CLUSTER_READY_SECONDS (how long to wait for idle nodes, default 90),
# CLUSTER_KEEP=1 (keep the directory after `run`, for a look at the logs).
set -uo pipefail

readonly NODES=(n1 n2)
readonly SKIP=77
PATH="$PATH:/usr/sbin:/sbin"

say() { printf 'cluster: %s\n' "$*" >&2; }

# The commands the cluster needs, or status 77 naming what is missing.
check_tools() {
  local missing=() t
  for t in munged slurmctld slurmd sinfo sbatch srun squeue scancel scontrol; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  if ((${#missing[@]})); then
    say "SKIP: not installed: ${missing[*]} (Debian packages munge slurmctld slurmd slurm-client)"
    return $SKIP
  fi
}

# Succeeds when some TCP socket of this machine already uses local port $1.
port_taken() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v h=":$hex" 'FNR > 1 && substr($2, length($2) - 4) == h { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Sets BASE_PORT to the first of four consecutive free ports (controller,
# default slurmd port, n1, n2), picked at random so that clusters of
# concurrent test runs do not collide.
pick_ports() {
  local tries base i ok
  for ((tries = 0; tries < 200; tries++)); do
    base=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    ok=1
    for ((i = 0; i < 4; i++)); do
      if port_taken $((base + i)); then ok=0; break; fi
    done
    if ((ok)); then BASE_PORT=$base; return 0; fi
  done
  say "no four consecutive free TCP ports found"
  return 1
}

# Writes DIR/slurm.conf for the nodes in NODES with the ports from BASE_PORT.
write_conf() {
  local dir=$1 user cpus=${CLUSTER_CPUS:-2} i=0 n
  user=$(id -un)
  {
    echo "ClusterName=scancheck"
    echo "SlurmctldHost=localhost"
    echo "SlurmctldPort=$BASE_PORT"
    echo "SlurmdPort=$((BASE_PORT + 1))"
    echo "AuthType=auth/munge"
    echo "AuthInfo=socket=$dir/munge/munge.socket"
    echo "CredType=cred/munge"
    echo "SlurmUser=$user"
    echo "SlurmdUser=$user"
    echo "StateSaveLocation=$dir/state"
    echo "SlurmdSpoolDir=$dir/spool/%n"
    echo "SlurmctldPidFile=$dir/run/slurmctld.pid"
    echo "SlurmdPidFile=$dir/run/slurmd.%n.pid"
    echo "SlurmctldLogFile=$dir/log/slurmctld.log"
    echo "SlurmdLogFile=$dir/log/slurmd.%n.log"
    echo "ProctrackType=proctrack/linuxproc"
    echo "TaskPlugin=task/none"
    echo "SelectType=select/cons_tres"
    echo "SelectTypeParameters=CR_Core"
    echo "SlurmdParameters=config_overrides"
    echo "ReturnToService=2"
    echo "MpiDefault=none"
    echo "JobAcctGatherType=jobacct_gather/none"
    echo "AccountingStorageType=accounting_storage/none"
    echo "JobCompType=jobcomp/none"
    echo "SwitchType=switch/none"
    echo "MailProg=/bin/true"
    echo "InactiveLimit=0"
    echo "KillWait=5"
    for n in "${NODES[@]}"; do
      echo "NodeName=$n NodeAddr=127.0.0.1 NodeHostname=localhost Port=$((BASE_PORT + 2 + i)) CPUs=$cpus State=UNKNOWN"
      i=$((i + 1))
    done
    echo "PartitionName=main Nodes=$(IFS=,; echo "${NODES[*]}") Default=YES MaxTime=INFINITE State=UP OverSubscribe=EXCLUSIVE"
  } >"$dir/slurm.conf"
}

# Starts "$@" in the background with its output in log file $1.out, records
# its process id in DIR/pids (name pid per line).
spawn() {
  local dir=$1 name=$2
  shift 2
  "$@" </dev/null >"$dir/log/$name.out" 2>&1 &
  echo "$name $!" >>"$dir/pids"
}

pid_of() { awk -v n="$2" '$1 == n { print $2 }' "$1/pids" 2>/dev/null; }

# Succeeds while process $1 runs (a zombie left for its parent to reap counts
# as gone).
alive() {
  [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null || return 1
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ "${stat%% *}" != Z ]]
}

# Prints the tail of every daemon log in DIR.
show_logs() {
  local f
  for f in "$1"/log/*; do
    [[ -s "$f" ]] || continue
    printf -- '--- %s\n' "${f##*/}" >&2
    tail -n 25 "$f" >&2
  done
}

# Waits until every daemon listed in DIR/pids has exited, sending SIGKILL to
# one that is still there after SIGTERM and 20 seconds.
stop_daemons() {
  local dir=$1 name pid i
  [[ -f "$dir/pids" ]] || return 0
  if alive "$(pid_of "$dir" slurmctld)"; then
    # Jobs still queued or running are cancelled through the scheduler itself.
    local jobs
    jobs=$(SLURM_CONF="$dir/slurm.conf" squeue -h -o %i 2>/dev/null)
    if [[ -n "$jobs" ]]; then
      # shellcheck disable=SC2086
      SLURM_CONF="$dir/slurm.conf" scancel $jobs 2>/dev/null
      for ((i = 0; i < 60; i++)); do
        [[ -z "$(SLURM_CONF="$dir/slurm.conf" squeue -h -o %i 2>/dev/null)" ]] && break
        sleep 0.5
      done
    fi
  fi
  # Nodes first, then the controller, then munged which the others talk to.
  for name in "${NODES[@]/#/slurmd-}" slurmctld munged; do
    pid=$(pid_of "$dir" "$name")
    alive "$pid" || continue
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 200; i++)); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      say "$name (pid $pid) did not stop on SIGTERM; sending SIGKILL"
      kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
}

# Removes DIR when it holds the marker left by `start`.
remove_dir() {
  [[ -f "$1/.scancheck-cluster" ]] && rm -rf -- "$1"
}

# Starts the daemons in DIR with the ports from BASE_PORT and waits until both
# nodes are idle. Status 0 when ready, 1 when not (daemons left for the caller
# to stop).
start_once() {
  local dir=$1 ready=${CLUSTER_READY_SECONDS:-90} n deadline states
  : >"$dir/pids"
  write_conf "$dir"

  # munged in the foreground, as the user running this script: the key is
  # that user's, mode 0400; --force because as root munged otherwise refuses.
  spawn "$dir" munged munged --foreground --force \
    --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/munged.seed"
  deadline=$((SECONDS + 20))
  until [[ -S "$dir/munge/munge.socket" ]]; do
    alive "$(pid_of "$dir" munged)" || { say "munged exited"; return 1; }
    ((SECONDS < deadline)) || { say "munged did not create its socket"; return 1; }
    sleep 0.1
  done

  spawn "$dir" slurmctld slurmctld -D -f "$dir/slurm.conf"
  for n in "${NODES[@]}"; do
    spawn "$dir" "slurmd-$n" slurmd -D -N "$n" -f "$dir/slurm.conf"
  done

  deadline=$((SECONDS + ready))
  while :; do
    for n in munged slurmctld "${NODES[@]/#/slurmd-}"; do
      alive "$(pid_of "$dir" "$n")" || { say "$n exited during start-up"; return 1; }
    done
    states=$(SLURM_CONF="$dir/slurm.conf" sinfo -h -N -o '%N %t' 2>/dev/null | sort -u)
    [[ "$states" == "$(printf '%s idle\n' "${NODES[@]}" | sort -u)" ]] && return 0
    if ((SECONDS >= deadline)); then
      say "nodes not idle after $ready s: ${states:-no answer from slurmctld}"
      return 1
    fi
    sleep 0.5
  done
}

# Prepares the empty directory DIR and starts the cluster in it, trying new
# ports when the daemons fail (a port taken in the meantime).
start_cluster() {
  local dir=$1 attempt n
  mkdir -p "$dir" || return 1
  dir=$(cd "$dir" && pwd) || return 1
  touch "$dir/.scancheck-cluster"
  mkdir -p "$dir/munge" "$dir/state" "$dir/run" "$dir/log" || return 1
  for n in "${NODES[@]}"; do mkdir -p "$dir/spool/$n"; done
  chmod 0755 "$dir" "$dir/munge"
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none || return 1
  chmod 0400 "$dir/munge/munge.key"

  for attempt in 1 2 3; do
    pick_ports || return 1
    if start_once "$dir"; then
      {
        echo "export SLURM_CONF='$dir/slurm.conf'"
        echo "export CLUSTER_DIR='$dir'"
        echo "export CLUSTER_NODES='${NODES[*]}'"
      } >"$dir/cluster.env"
      say "ready: nodes ${NODES[*]} idle, controller on port $BASE_PORT, in $dir"
      return 0
    fi
    show_logs "$dir"
    stop_daemons "$dir"
    say "start attempt $attempt failed"
    rm -f "$dir/run/"* "$dir/munge/munge.socket"* "$dir/log/"*
    rm -rf "$dir/state" && mkdir -p "$dir/state"
  done
  return 1
}

# Variables of an enclosing Slurm job would leak into the private cluster's jobs.
clear_slurm_env() {
  local v
  for v in $(compgen -e); do
    case "$v" in SLURM_* | SLURMD_* | SBATCH_* | SRUN_* | SALLOC_* | SQUEUE_* | SINFO_*) unset "$v" ;; esac
  done
}

main() {
  local cmd=${1:-}
  shift || true
  case "$cmd" in
    run)
      (($#)) || { say "usage: cluster.sh run CMD [ARG...]"; return 2; }
      check_tools || return
      clear_slurm_env
      local dir status
      # slurm.conf takes a path up to its first blank: under a TMPDIR with
      # one (or a '#', which starts a comment there) the cluster goes to /tmp.
      local base=${TMPDIR:-/tmp}
      [[ $base =~ [[:space:]#] ]] && base=/tmp
      dir=$(mktemp -d "$base/scancheck-cluster.XXXXXX") || return 1
      CLUSTER_RUN_DIR=$dir
      trap 'stop_daemons "$CLUSTER_RUN_DIR"; [[ ${CLUSTER_KEEP:-0} == 1 ]] || remove_dir "$CLUSTER_RUN_DIR"; exit 143' TERM INT
      if ! start_cluster "$dir"; then
        stop_daemons "$dir"
        remove_dir "$dir"
        return 1
      fi
      # shellcheck disable=SC1091
      (source "$dir/cluster.env" && "$@")
      status=$?
      if ((status != 0)); then
        say "command exited with status $status; daemon logs:"
        show_logs "$dir"
      fi
      stop_daemons "$dir"
      if [[ ${CLUSTER_KEEP:-0} == 1 ]]; then say "kept $dir"; else remove_dir "$dir"; fi
      return "$status"
      ;;
    start)
      (($# == 1)) || { say "usage: cluster.sh start DIR"; return 2; }
      [[ $1 =~ [[:space:]#] ]] && { say "slurm.conf cannot name paths under $1: choose a directory without blanks or '#'"; return 2; }
      check_tools || return
      clear_slurm_env
      if [[ -e "$1" && -n "$(ls -A "$1" 2>/dev/null)" ]]; then
        say "$1 is not empty"
        return 2
      fi
      start_cluster "$1" && return 0
      stop_daemons "$1"
      return 1
      ;;
    stop)
      (($# == 1)) || { say "usage: cluster.sh stop DIR"; return 2; }
      [[ -f "$1/.scancheck-cluster" ]] || { say "$1 holds no cluster of this script"; return 2; }
      stop_daemons "$1"
      remove_dir "$1"
      ;;
    *)
      say "usage: cluster.sh run CMD [ARG...] | start DIR | stop DIR"
      return 2
      ;;
  esac
}

main "$@"
