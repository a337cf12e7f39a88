# The naming service's benchmark, sourced by scripts/bench --naming (it
# uses BIN, WORK, STARTED, SERVER_PIN, CLIENT_PIN, NAMING_SECONDS, note and
# print_table from there). naming_bench (bench/korvo/naming_bench.cc)
# measures binds and resolves per second, with their p50 and p99 latency,
# through one client thread and through several, against:
#   local      naming_server with its data directory
#   etcd x1    one replica of a graph in a three-member etcd cluster
#   etcd x3    three replicas of that graph, the clients spread over them
# and the failover time: a client resolving through the root reference of
# a replica (which names all three) has that replica killed, and the time
# from the kill to its next answered resolve is taken, three times (the
# replica started again in between), the median kept. etcd's members talk
# over unix sockets in the work folder and keep their data there (on the
# file system of the system's temporary folder, named in the output).
# Without etcd (Debian etcd-server) or naming_server's etcd store only the
# local rows are measured.

NAMING_ROWS=$WORK/naming-rows
NAMING_FAILOVER=()

# naming_start NAME ARGS...: a naming_server, output in $WORK/NAME.*; waits
# (bounded) for its reference and port; NAMING_PID, NAMING_IOR and
# NAMING_PORT describe it. False when it did not start.
naming_start() {
  local name=$1 i
  shift
  "${SERVER_PIN[@]}" "$BIN/naming_server" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  NAMING_PID=$!
  STARTED+=("$NAMING_PID")
  for i in $(seq 300); do
    if grep -q '^IOR:' "$WORK/$name.out" 2>/dev/null && grep -q 'serving on port' "$WORK/$name.err"; then
      NAMING_IOR=$(grep -m 1 '^IOR:' "$WORK/$name.out")
      NAMING_PORT=$(sed -n 's/^naming_server: serving on port \([0-9]*\),.*/\1/p' "$WORK/$name.err")
      return 0
    fi
    kill -0 "$NAMING_PID" 2>/dev/null || break
    sleep 0.1
  done
  note "naming_server $name did not start: $(tail -2 "$WORK/$name.err")"
  return 1
}

naming_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# naming_ops LABEL THREADS IOR...: one run of binds and resolves; a row of
# the table.
naming_ops() {
  local label=$1 threads=$2 out
  shift 2
  out=$(timeout 120 "${CLIENT_PIN[@]}" "$BIN/naming_bench" ops "$NAMING_SECONDS" "$threads" "$@" 2>>"$WORK/clients.err") ||
    { note "naming_bench failed: $label, $threads clients ($(tail -1 "$WORK/clients.err"))"; return 0; }
  local b r
  b=$(grep '^RESULT op=bind ' <<<"$out")
  r=$(grep '^RESULT op=resolve ' <<<"$out")
  echo "$label|$threads|$(field ops_per_s <<<"$b")|$(field p50_us <<<"$b")|$(field p99_us <<<"$b")|$(field ops_per_s <<<"$r")|$(field p50_us <<<"$r")|$(field p99_us <<<"$r")" >>"$NAMING_ROWS"
}

echo "store|clients|binds/s|bind p50 (us)|bind p99 (us)|resolves/s|resolve p50 (us)|resolve p99 (us)" >"$NAMING_ROWS"

note "naming: local store"
if naming_start naming-local --port 0 --data-dir "$WORK/naming-local"; then
  naming_ops local 1 "$NAMING_IOR"
  naming_ops local 8 "$NAMING_IOR"
  naming_stop "$NAMING_PID"
fi

ETCD=/usr/bin/etcd
if [ ! -x "$ETCD" ]; then
  note "naming: etcd is not installed (Debian etcd-server): the etcd rows are skipped"
elif ! "$BIN/naming_server" --help | grep -q -- '--store etcd://'; then
  note "naming: naming_server was built without etcd support: the etcd rows are skipped"
else
  note "naming: a three-member etcd cluster"
  ETCD_DIR=$WORK/etcd
  mkdir -p "$ETCD_DIR"
  cluster="m0=unix://peer0:1,m1=unix://peer1:1,m2=unix://peer2:1"
  store="etcd://unix:$ETCD_DIR/client0:1,unix:$ETCD_DIR/client1:1,unix:$ETCD_DIR/client2:1"
  for m in 0 1 2; do
    (cd "$ETCD_DIR" && exec "${SERVER_PIN[@]}" "$ETCD" --name "m$m" --data-dir "data$m" \
      --listen-client-urls "unix://client$m:1" --advertise-client-urls "unix://client$m:1" \
      --listen-peer-urls "unix://peer$m:1" --initial-advertise-peer-urls "unix://peer$m:1" \
      --initial-cluster "$cluster" --initial-cluster-state new --initial-cluster-token korvo-bench \
      >"etcd$m.log" 2>&1) &
    STARTED+=("$!")
  done

  # naming_replica NAME ARGS...: naming_start again while etcd elects its
  # leader (a replica that finds none exits at once), a bounded number of times.
  naming_replica() {
    local tries
    for tries in $(seq 30); do
      naming_start "$@" && return 0
      sleep 0.5
    done
    return 1
  }

  note "naming: etcd, one replica"
  if naming_replica naming-etcd1 --store "$store" --etcd-prefix /bench/one/ --port 0; then
    naming_ops "etcd x1" 1 "$NAMING_IOR"
    naming_ops "etcd x1" 8 "$NAMING_IOR"
    naming_stop "$NAMING_PID"
  fi

  # Three replicas need each other's ports before they start: each runs
  # once on a port the system chooses, and again on it with the list.
  note "naming: etcd, three replicas"
  ports=()
  for r in 0 1 2; do
    naming_replica "naming-probe$r" --store "$store" --etcd-prefix /bench/three/ --port 0 || break
    ports+=("$NAMING_PORT")
    naming_stop "$NAMING_PID"
  done
  declare -A REPLICA_PID=() REPLICA_IOR=()
  # naming_replica_at R: replica R on its port, listing all three.
  naming_replica_at() {
    local args=(--store "$store" --etcd-prefix /bench/three/ --port "${ports[$1]}") p
    for p in "${ports[@]}"; do args+=(--replica "127.0.0.1:$p"); done
    naming_replica "naming-replica$1.$RANDOM" "${args[@]}" || return 1
    REPLICA_PID[$1]=$NAMING_PID
    REPLICA_IOR[$1]=$NAMING_IOR
  }
  three=0
  if [ ${#ports[@]} = 3 ]; then
    three=1
    for r in 0 1 2; do naming_replica_at "$r" || three=0; done
  fi
  if [ "$three" = 1 ]; then
    naming_ops "etcd x3" 1 "${REPLICA_IOR[0]}"
    naming_ops "etcd x3" 9 "${REPLICA_IOR[0]}" "${REPLICA_IOR[1]}" "${REPLICA_IOR[2]}"
    note "naming: failover"
    for round in 1 2 3; do
      out=$(timeout 60 "${CLIENT_PIN[@]}" "$BIN/naming_bench" failover "${REPLICA_IOR[0]}" "${REPLICA_PID[0]}" \
        2>>"$WORK/clients.err") || { note "failover round $round failed ($(tail -1 "$WORK/clients.err"))"; break; }
      NAMING_FAILOVER+=("$(field ms <<<"$out")")
      wait "${REPLICA_PID[0]}" 2>/dev/null || true
      naming_replica_at 0 || break
    done
    for r in 0 1 2; do naming_stop "${REPLICA_PID[$r]}"; done
  else
    note "naming: the three replicas did not start"
  fi
fi

print_table "$NAMING_ROWS"
echo
echo "naming: ${NAMING_SECONDS} s of binds then ${NAMING_SECONDS} s of resolves per row; the client threads share the runtime's connections (at most 5 per server); \"etcd x3\" with 9 clients: 3 per replica"
if [ ${#NAMING_FAILOVER[@]} -gt 0 ]; then
  median=$(printf '%s\n' "${NAMING_FAILOVER[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "failover, kill of the replica in use to the next answered resolve: median ${median} ms of ${#NAMING_FAILOVER[@]} (${NAMING_FAILOVER[*]} ms)"
fi
echo "etcd data on: $(df -P "$WORK" | awk 'NR == 2 { print $1 }') ($(stat -f -c %T "$WORK")); $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
