#!/usr/bin/env bash
# A SLURM cluster on this one machine, for the workflow's tests: munged, MariaDB, slurmdbd,
# slurmctld and two compute nodes, all run as root from Debian's packages. Each node is a
# slurmd in a UTS namespace of its own: its own host name (node1, node2), by which it finds its
# node in slurm.conf, its own loopback address and port, and its own spool, pid and log files;
# the file system and the network are shared, as on a cluster. Everything lives under one directory; the only path outside it is munge's
# default socket directory /run/munge (Slurm 22.05's clients ignore AuthInfo's socket), which
# stop removes when start created it.
#
#   tests/cluster/slurm.sh start [DIR]   # then: . DIR/env (SLURM_CONF), sbatch, sacct, ...
#   tests/cluster/slurm.sh stop [DIR]
#
# DIR defaults to $BRELTAPHASE_CLUSTER_DIR or /tmp/breltaphase-slurm. start stops what a
# previous start left there first; stop ends only the daemons whose pid files are under DIR,
# after checking that each pid still runs a daemon started for DIR (a mark in its environment).
# The cluster: partition "main" (node1 and node2, 2 CPUs and 2000 MB each), account "acct"
# with the calling user in it.
set -euo pipefail

command=${1:?usage: slurm.sh start|stop [DIR]}
dir=${2:-${BRELTAPHASE_CLUSTER_DIR:-/tmp/breltaphase-slurm}}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
nodes=(node1 node2)
munge_dir=/run/munge
user=${USER:-$(id -un)}

log() { echo "slurm.sh: $*" >&2; }

# stop_pids <pid file>...: ends those daemons that are still the ones started here, together
# (each takes a second or two to shut down).
stop_pids() {
  local file pid i pids=()
  for file in "$@"; do
    [ -s "$file" ] || continue
    pid=$(cat "$file")
    rm -f "$file"
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "BRELTAPHASE_CLUSTER=$dir" || continue
    kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  for i in $(seq 150); do
    for pid in "${pids[@]}"; do
      [ -e "/proc/$pid" ] && sleep 0.1 && continue 2
    done
    return 0
  done
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
}

# Job steps outlive their slurmd: jobs are cancelled first, and once the daemons are down any
# slurmstepd still running (it carries its slurmd's environment, mark included) and any
# process of a job of this cluster (SLURM_JOB_ID and this SLURM_CONF in its environment) is
# ended.
stop_jobs() {
  local i
  [ -s "$dir/run/slurmctld.pid" ] && [ -e "/proc/$(cat "$dir/run/slurmctld.pid")" ] || return 0
  export SLURM_CONF=$dir/etc/slurm.conf
  timeout 20 scancel --full --quiet --user="$user" 2>/dev/null || true
  for i in $(seq 50); do
    [ -z "$(timeout 10 squeue -h -o %i 2>/dev/null)" ] && break
    sleep 0.2
  done
}

stop_leftover_jobs() {
  local pid environ
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    environ=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ") || continue
    if grep -qxF "BRELTAPHASE_CLUSTER=$dir" <<<"$environ" \
       || { grep -q '^SLURM_JOB_ID=' <<<"$environ" && grep -qxF "SLURM_CONF=$dir/etc/slurm.conf" <<<"$environ"; }; then
      log "ending $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | cut -c1-60) (pid $pid), left running"
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
}

stop() {
  stop_jobs
  stop_pids "$dir"/run/slurmd.*.pid "$dir/run/slurmctld.pid" "$dir/run/slurmdbd.pid"
  stop_pids "$dir/run/mariadbd.pid" "$dir/run/munged.pid"
  stop_leftover_jobs
  if [ -e "$dir/run/created-munge-dir" ]; then
    rm -rf "$munge_dir"
  fi
  rm -f "$dir/run/created-munge-dir"
}

# free_ports <n>: n TCP ports free on every address, outside the ephemeral range.
free_ports() {
  python3 - "$1" <<'PY'
import random, socket, sys
found = []
for port in random.sample(range(20000, 32000), 2000):
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))  # fails if any address holds the port
        except OSError:
            continue
    found.append(port)
    if len(found) == int(sys.argv[1]):
        break
print(*found)
PY
}

# wait_for <seconds> <daemon>... -- <command...>: retries the command until it succeeds, and
# gives up at once when one of the daemons (named as in run/<name>.pid) has ended.
wait_for() {
  local seconds=$1 i name names=()
  shift
  while [ "$1" != -- ]; do names+=("$1"); shift; done
  shift
  for i in $(seq $((seconds * 5))); do
    "$@" >/dev/null 2>&1 && return 0
    for name in "${names[@]}"; do
      [ -e "/proc/$(cat "$dir/run/$name.pid")" ] || { log "$name ended while starting"; return 1; }
    done
    sleep 0.2
  done
  log "${names[*]} did not come up in $seconds s"
  return 1
}

# daemon <name> <command...>: starts a daemon in the foreground of a session of its own, its
# output in log/<name>.out, its pid (the command execs, so $! is the daemon) in run/<name>.pid,
# and the mark that stop looks for in its environment.
daemon() {
  local name=$1
  shift
  BRELTAPHASE_CLUSTER=$dir setsid "$@" </dev/null >"$dir/log/$name.out" 2>&1 &
  echo $! >"$dir/run/$name.pid"
}

start_munge() {
  if [ -S "$munge_dir/munge.socket.2" ] && [ ! -e "$dir/run/munged.pid" ] \
       && munge -n </dev/null 2>/dev/null | unmunge >/dev/null 2>&1; then
    log "using the munged already serving $munge_dir"
    return 0
  fi
  if [ ! -d "$munge_dir" ]; then
    mkdir -m 755 "$munge_dir"
    touch "$dir/run/created-munge-dir"
  fi
  mkdir -m 700 "$dir/munge"
  mungekey -c -k "$dir/munge/munge.key"
  daemon munged munged -F --force --key-file="$dir/munge/munge.key" --log-file="$dir/log/munged.log" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed"
  wait_for 20 munged -- sh -c 'munge -n </dev/null | unmunge'
}

start_database() {
  timeout 120 mariadb-install-db --no-defaults --datadir="$dir/db" --user=root --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/log/mariadb-install.out" 2>&1
  daemon mariadbd mariadbd --no-defaults --datadir="$dir/db" --user=root --socket="$dir/run/mysql.sock" \
    --port="$db_port" --bind-address=127.0.0.1 --skip-name-resolve --pid-file="$dir/db/mariadbd.pid" \
    --log-error="$dir/log/mariadbd.log" --innodb-buffer-pool-size=32M --innodb-log-file-size=16M
  wait_for 60 mariadbd -- mariadb --no-defaults -S "$dir/run/mysql.sock" -u root -e 'select 1'
  mariadb --no-defaults -S "$dir/run/mysql.sock" -u root <<SQL
CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY 'slurm';
GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';
SQL
}

write_configs() {
  local host i node
  host=$(hostname -s)
  cat >"$dir/etc/slurm.conf" <<CONF
ClusterName=breltaphase
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=${node_ports[0]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/state/slurmctld.pid
SlurmdPidFile=$dir/spool/slurmd.%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
# Least loaded node first: jobs spread over the nodes even when few run at once.
SelectTypeParameters=CR_Core_Memory,CR_LLN
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
AccountingStoragePort=$dbd_port
# sbatch --comment names a test's jobs.
AccountingStoreFlags=job_comment
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=30
JobCompType=jobcomp/none
ReturnToService=2
# The nodes share this machine's cores: their sizes are the ones declared below.
SlurmdParameters=config_overrides
SchedulerParameters=sched_interval=2
MessageTimeout=30
SlurmdTimeout=60
InactiveLimit=0
MinJobAge=300
KillWait=5
CONF
  for i in "${!nodes[@]}"; do
    node=${nodes[$i]}
    echo "NodeName=$node NodeHostname=$node NodeAddr=127.0.0.$((i + 2)) Port=${node_ports[$i]} CPUs=2 RealMemory=2000 State=UNKNOWN"
  done >>"$dir/etc/slurm.conf"
  echo "PartitionName=main Nodes=$(IFS=,; echo "${nodes[*]}") Default=YES MaxTime=INFINITE State=UP" >>"$dir/etc/slurm.conf"
  # slurmdbd reads slurmdbd.conf beside $SLURM_CONF and refuses one readable by others.
  cat >"$dir/etc/slurmdbd.conf" <<CONF
DbdHost=$host
DbdAddr=127.0.0.1
DbdPort=$dbd_port
SlurmUser=root
AuthType=auth/munge
PidFile=$dir/run/slurmdbd.own.pid
LogFile=$dir/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$db_port
StorageUser=slurm
StoragePass=slurm
StorageLoc=slurm_acct_db
CONF
  chmod 600 "$dir/etc/slurmdbd.conf"
  echo "export SLURM_CONF=$dir/etc/slurm.conf" >"$dir/env"
}

start_accounting() {
  daemon slurmdbd slurmdbd -D
  wait_for 60 slurmdbd -- sacctmgr -n list cluster
  sacctmgr -i add cluster breltaphase >/dev/null
  sacctmgr -i add account acct cluster=breltaphase >/dev/null
  sacctmgr -i add user "$user" account=acct cluster=breltaphase >/dev/null
}

# Each node: its own host name in a UTS namespace, so slurmd finds its NodeName by it.
start_nodes() {
  local node
  daemon slurmctld slurmctld -D -i
  wait_for 60 slurmctld -- scontrol ping
  for node in "${nodes[@]}"; do
    mkdir -p "$dir/spool/$node"
    # shellcheck disable=SC2016 # $1 and $@ are the inner shell's
    daemon "slurmd.$node" unshare --uts sh -c 'hostname "$1" && shift && exec "$@"' sh "$node" \
      slurmd -D -f "$dir/etc/slurm.conf"
  done
  wait_for 60 "${nodes[@]/#/slurmd.}" -- sh -c "[ \"\$(sinfo -h -N -t idle -o %N | sort -u | wc -l)\" -eq ${#nodes[@]} ]"
}

show_logs() {
  local f
  for f in "$dir"/log/*; do
    [ -s "$f" ] && echo "== $f" && tail -20 "$f"
  done >&2
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir"/{etc,log,run,state,spool}
  read -r ctld_port dbd_port db_port node_ports_list < <(free_ports $((3 + ${#nodes[@]})))
  read -r -a node_ports <<<"$node_ports_list"
  write_configs
  export SLURM_CONF=$dir/etc/slurm.conf
  start_munge
  start_database
  start_accounting
  start_nodes
}

case $command in
  start)
    # Not "if ! start": that would turn off set -e inside it.
    trap 'show_logs; stop' EXIT
    start
    trap - EXIT
    sinfo -N
    ;;
  stop) stop ;;
  *) echo "usage: slurm.sh start|stop [DIR]" >&2; exit 2 ;;
esac
