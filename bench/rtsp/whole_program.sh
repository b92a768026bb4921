#!/usr/bin/env bash
# The RTSP server of the real program among emulated cameras, read on
# loopback by GStreamer's rtspsrc (tests/rtsp/rtsp_reader.py):
# - from capture to decoded in the receiver, H.264 and raw: each frame's
#   sender capture time (the receiver's reference timestamp) against the wall
#   clock when the receiver's appsink has it decoded;
# - the share of a core the program takes with no client, with one H.264
#   client and with one raw client (the receiver is another process and not
#   counted): the differences are what encoding and the raw mount's
#   payloader cost.
#   bench/rtsp/whole_program.sh BUILD [WIDTH HEIGHT RATE SECONDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
width=${2:-640} height=${3:-480} rate=${4:-60} seconds=${5:-10}
here=$(cd "$(dirname "$0")/../.." && pwd)
reader=$here/tests/rtsp/rtsp_reader.py
work=$(mktemp -d /tmp/eyeshare-rtsp-bench.XXXXXX)
mkdir -p "$work/data"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '<CAMWIDTH>%s</CAMWIDTH><CAMHEIGHT>%s</CAMHEIGHT><FRAMERATE>%s</FRAMERATE><RECIEVEPORT>0</RECIEVEPORT><SENDPORT>0</SENDPORT>\n' \
  "$width" "$height" "$rate" >"$work/data/settings.xml"
timeout $((seconds * 6 + 60)) "$build/bin/pseye-emulator" --cameras 1 -- \
  "$build/bin/eyeshare" --headless --data "$work/data" --rtsp "127.0.0.1:$port" >"$work/program.log" 2>&1 &
wrapper=$!
trap 'kill $wrapper 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q "RTSP: Camera 1" "$work/program.log" 2>/dev/null && break; sleep 0.1; done
program=$(pgrep -P "$(pgrep -P $wrapper)" -x eyeshare || pgrep -P $wrapper -x eyeshare)
ticks() { awk '{print $14 + $15}' "/proc/$program/stat"; }
hz=$(getconf CLK_TCK)
share() {  # seconds -> share of a core over that time
  local before after; before=$(ticks); sleep "$1"; after=$(ticks)
  awk -v t=$((after - before)) -v hz="$hz" -v s="$1" 'BEGIN { printf "%.1f%%", 100 * t / hz / s }'
}
sleep 2
idle=$(share "$seconds")
frames=$((rate * (seconds + 6)))
/usr/bin/python3 "$reader" "rtsp://127.0.0.1:$port/camera1" "$frames" "$work/h264" --timeout $((seconds * 3)) >/dev/null &
client=$!
sleep 3
watched=$(share "$seconds")
wait $client || true
/usr/bin/python3 "$reader" "rtsp://127.0.0.1:$port/camera1/raw" "$frames" "$work/raw" --raw --timeout $((seconds * 3)) >/dev/null &
client=$!
sleep 3
raw=$(share "$seconds")
wait $client || true
latency() {  # times file -> frames timed, median, p95 and largest of decoded - captured (ms)
  awk '$1 > 0 { print ($3 - $1) / 1e6 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "no frame timed"; exit }
          p = int(NR * 0.95); if (p < 1) p = 1
          printf "%d frames, median %.2f ms, p95 %.2f ms, largest %.2f ms", NR, v[int((NR + 1) / 2)], v[p], v[NR] }'
}
echo "picture ${width} x ${height} at ${rate} fps, $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "program, no client: $idle of a core; one H.264 client: $watched; one raw client: $raw"
echo "capture to decoded, H.264: $(latency "$work/h264.times")"
echo "capture to decoded, raw:   $(latency "$work/raw.times")"
