#!/usr/bin/env bash
# Does a receiving station's memory stay flat? kivo-decode receives the
# demo device at 360 lines per minute (a picture every 51 s, each saved as
# BMP and PNG) for KIVO_SOAK_MINUTES minutes (default 5). Its resident
# memory is read right after each picture is saved, when the run is in the
# same state every time: the first two saves are the warm-up (the first
# reception and the first save create what lives as long as the process:
# the bitmap's pages, the PNG encoder, the allocator's arenas), and from the
# second to the last picture the memory may not grow by more than
# KIVO_SOAK_SLACK_KIB (default 512 KiB). A line buffer lost per line would
# be 1.3 KB × 360 a minute, a picture lost per picture 2.7 MB: either is far
# beyond the slack. Ends with SIGTERM, which must save the picture being
# received and exit 0.
#
#   tests/soak/live_rss.sh path/to/kivo-decode
set -euo pipefail
decoder=${1:?usage: live_rss.sh KIVO_DECODE}
minutes=${KIVO_SOAK_MINUTES:-5}
slack=${KIVO_SOAK_SLACK_KIB:-512}
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "live_rss: FAILED: $*" >&2; cat "$work/err.txt" >&2 || true; exit 1; }

"$decoder" --device demo --lpm 360 --standard --png --out "$work/out" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
begin=$SECONDS
end=$((begin + minutes * 60))

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
pictures() { grep -c ' lines  ' "$work/out.txt" || true; }

seen=0
declare -a after
while [ "$SECONDS" -lt "$end" ]; do
  kill -0 "$pid" 2>/dev/null || fail "kivo-decode ended by itself"
  n=$(pictures)
  if [ "$n" -gt "$seen" ]; then
    seen=$n
    after[$n]=$(rss)
    printf 'live_rss: %3d s  picture %d saved  RSS %d KiB\n' $((SECONDS - begin)) "$n" "${after[$n]}"
  fi
  sleep 0.5
done

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "kivo-decode exited with $status after SIGTERM"
tail -n 2 "$work/out.txt"

expected=$(( (minutes * 60 - 40) / 51 + 1 ))
[ "$seen" -ge "$expected" ] || fail "only $seen pictures in $minutes minutes (at least $expected expected)"
[ "$seen" -ge 3 ] || fail "too short a soak to judge: $seen pictures (KIVO_SOAK_MINUTES=$minutes)"
growth=$(( after[seen] - after[2] ))
echo "live_rss: RSS after picture 2: ${after[2]} KiB, after picture $seen: ${after[$seen]} KiB, growth $growth KiB (allowed $slack KiB)"
[ "$growth" -le "$slack" ] || fail "resident memory grew by $growth KiB over $((seen - 2)) pictures"
echo "live_rss: memory flat over $seen pictures in $minutes minutes"
