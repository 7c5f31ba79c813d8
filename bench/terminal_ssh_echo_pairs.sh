#!/usr/bin/env bash
# Key echo and the flood's throughput with the screen's hold on the server and with it cut off, as pairs of
# fresh processes of terminal_ssh_echo_bench: each round runs one of each, the order turned every round, so
# that a machine's drift in speed weighs on both sides alike. Optionally beside busy loops on the same cores,
# as a user's loaded machine is. Prints every run, then min / median / max of each figure on each side and of
# the throughput ratio held/free taken round by round. Run by hand, as root (for the sshd's password login).
#
#   [ROUNDS=5] [BUSY=0] [CORES=0-5] bench/terminal_ssh_echo_pairs.sh BUILD_DIR
#
# BUSY busy loops run on CORES for the whole call; the bench runs on CORES too.
set -u
build=${1:?usage: [ROUNDS=5] [BUSY=0] [CORES=0-5] terminal_ssh_echo_pairs.sh BUILD_DIR}
bench=$build/bench/terminal_ssh_echo_bench
[ -x "$bench" ] || { echo "no $bench (build the target terminal_ssh_echo_bench)"; exit 2; }
rounds=${ROUNDS:-5}
busy=${BUSY:-0}
cores=${CORES:-0-5}

hogs=()
results=$(mktemp)
stop_hogs() { [ ${#hogs[@]} -eq 0 ] || { kill "${hogs[@]}" 2>/dev/null; wait "${hogs[@]}" 2>/dev/null; }; }
trap 'stop_hogs; rm -f "$results"' EXIT INT TERM
for _ in $(seq "$busy"); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  hogs+=($!)
done
echo "echo during a flood: $rounds rounds of a held and a free process on cores $cores, $busy busy loops beside"
# One fresh process: appends "mode round median p95 longest lost mb_per_s ctrl_c_ms whole_s" to the results.
run_one() {
  local mode=$1 round=$2 start end line
  start=$(date +%s.%N)
  line=$(taskset -c "$cores" "$bench" 1 "$mode" 2>/dev/null | grep -E '^  (held back|not held)')
  end=$(date +%s.%N)
  if [ -z "$line" ]; then
    echo "  round $round $mode: no figures (the bench failed)"
    return
  fi
  echo "  round $round $mode: ${line#  }"
  echo "$line" | sed -E 's/.*echo median +([0-9.]+) ms, p95 +([0-9.]+) ms, longest +([0-9.]+) ms \(([0-9]+) keys, ([0-9]+) lost\); +([0-9.]+) MB\/s; Ctrl\+C to prompt +(-?[0-9.]+) ms.*/\1 \2 \3 \5 \6 \7/' |
    awk -v mode="$mode" -v round="$round" -v whole="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" \
      'NF == 6 { print mode, round, $1, $2, $3, $4, $5, $6, whole }' >>"$results"
}

for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="held free"; else order="free held"; fi
  for mode in $order; do run_one "$mode" "$round"; done
done

awk '
function stats(name, values, n,    i, j, t, line) {
  for (i = 2; i <= n; i++) for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
    t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
  }
  return sprintf("%s %s / %s / %s", name, values[1], values[int((n + 1) / 2)], values[n])
}
{
  m = $1; k = ++count[m]
  median[m, k] = $3; p95[m, k] = $4; longest[m, k] = $5; lost[m, k] = $6; rate[m, k] = $7; ctrl[m, k] = $8
  whole[m, k] = $9; rate_of[m, $2] = $7
}
END {
  print "min / median / max over the rounds:"
  for (side = 1; side <= 2; side++) {
    m = side == 1 ? "held" : "free"
    n = count[m]
    if (!n) continue
    for (k = 1; k <= n; k++) {
      a[k] = median[m, k]; b[k] = p95[m, k]; c[k] = longest[m, k]; d[k] = rate[m, k]; e[k] = ctrl[m, k]
      f[k] = whole[m, k]; g[k] = lost[m, k]
    }
    printf "  %-4s (%d runs): %s ms; %s ms; %s ms; %s MB/s; %s ms; %s keys; %s s\n", m, n,
      stats("echo median", a, n), stats("p95", b, n), stats("longest", c, n), stats("flood", d, n),
      stats("Ctrl+C to prompt", e, n), stats("lost", g, n), stats("whole process", f, n)
  }
  n = 0
  for (key in rate_of) {
    split(key, part, SUBSEP)
    if (part[1] == "held" && ((("free") SUBSEP part[2]) in rate_of) && rate_of["free", part[2]] > 0)
      r[++n] = int(1000 * rate_of[key] / rate_of["free", part[2]] + 0.5) / 1000
  }
  if (n) printf "  flood throughput held/free, round by round (%d pairs): %s\n", n, stats("ratio", r, n)
}' "$results"
