#!/usr/bin/env bash
# DSP load of one LV2 guitar amplifier (guitarix's GxAmplifier-X) in its own
# LinFxRunner client beside the same plug-in in Debian's jalv, in one run:
# each alone on a private dummy JACK server at 48 kHz / 128, pinned to the
# same processor, its processor time read from /proc over the same span.
#   bench_lv2_dsp [seconds per measurement, default 10]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runner="$here/../bin/LinFxRunner"
uri="http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX"
seconds="${1:-10}"
cpu=$(( $(nproc) - 1 ))
work="$(mktemp -d)"
server="lv2dsp$$"
export HOME="$work" JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

taskset -c "$cpu" /usr/bin/jackd -n "$server" -d dummy -r 48000 -p 128 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Processor time of pid $1 in percent of one processor over $seconds.
measure() {
  sleep 2  # past its start
  local before after
  before=$(ticks "$1")
  sleep "$seconds"
  after=$(ticks "$1")
  awk -v a="$after" -v b="$before" -v s="$seconds" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (a - b) * 100 / hz / s }'
}

taskset -c "$cpu" "$runner" -s "$work/sock" "lv2:$uri" >"$work/runner.log" 2>&1 &
runnerPid=$!
pids+=($runnerPid)
ours=$(measure "$runnerPid")
kill "$runnerPid"

mkfifo "$work/jalv.in"
taskset -c "$cpu" jalv -n jalv-amp "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalvPid=$!
pids+=($jalvPid)
exec 3>"$work/jalv.in"  # jalv's console ends at the end of its input
theirs=$(measure "$jalvPid")
kill "$jalvPid"
exec 3>&-

echo "GxAmplifier-X (LV2), dummy server 48 kHz / 128, pinned to processor $cpu, ${seconds} s each"
echo "  reference: jalv                 $theirs % of one processor"
echo "  LinFxRunner                     $ours % of one processor"
awk -v o="$ours" -v t="$theirs" 'BEGIN { if (t > 0) printf "  LinFxRunner / jalv              %.3f (goal: within 1.05)\n", o / t }'
