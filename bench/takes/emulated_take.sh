#!/usr/bin/env bash
# A take of emulated cameras by the real program, with its window:
#   bench/takes/emulated_take.sh BUILD_DIR [CAMERAS] [WIDTH HEIGHT] [FPS] [SECONDS] [FORMAT]
# FORMAT: lossless (the default) or h264. Run it under taskset to pin it
# (taskset -c 2,3 bench/takes/emulated_take.sh build 2 640 480 60 600).
# Prints eyeshare's CPU over the take, the MB/s written, and each camera's
# frames written, lost and dropped as take.json has them.
set -euo pipefail
build=$(realpath "${1:-build}")
cameras=${2:-2}
width=${3:-640}
height=${4:-480}
fps=${5:-60}
seconds=${6:-60}
format=${7:-lossless}
work=$(mktemp -d)
pid=""
finish() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

mkdir -p "$work/bin/data"
cp "$build/bin/eyeshare" "$work/bin/"
printf '<CAMWIDTH>%s</CAMWIDTH>\n<CAMHEIGHT>%s</CAMHEIGHT>\n<FRAMERATE>%s</FRAMERATE>\n<RECIEVEPORT>0</RECIEVEPORT>\n<SENDPORT>0</SENDPORT>\n<TAKEFORMAT>%s</TAKEFORMAT>\n' \
  "$width" "$height" "$fps" "$format" > "$work/bin/data/settings.xml"
"$(dirname "$0")/../../tests/support/with-xvfb" "$build/bin/pseye-emulator" --cameras "$cameras" -- \
  "$work/bin/eyeshare" --record "$seconds" > "$work/app.log" 2>&1 &
for _ in $(seq 600); do grep -q 'takes: Take .* started' "$work/app.log" && break; sleep 0.1; done
pid=$(pgrep -f "^$work/bin/eyeshare" | head -n1)
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
t0=$(ticks) s0=$(date +%s.%N)
while ! grep -q 'takes: Take .* ended after' "$work/app.log"; do sleep 0.5; done
t1=$(ticks) s1=$(date +%s.%N)

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "$cameras emulated cameras at ${width}x${height}, $fps frames/s asked, a $format take of $seconds s"
echo "on ${cpu:-$(uname -m)}, $(nproc) cores available"
grep 'takes: Take .* ended after' "$work/app.log" | sed 's/^.*takes: //'
awk -v t="$((t1 - t0))" -v k="$(getconf CLK_TCK)" -v a="$s0" -v b="$s1" \
  'BEGIN { printf "eyeshare CPU over the take: %.0f%% of a core (%.0f s)\n", 100 * t / k / (b - a), b - a }'
take=$(ls -d "$work"/bin/data/takes/*/)
du -sb "$take" | awk -v s="$seconds" '{ printf "written: %.1f MB, %.2f MB/s\n", $1 / 1e6, $1 / 1e6 / s }'
python3 - "$take/take.json" <<'EOF'
import json, sys
take = json.load(open(sys.argv[1]))
for c in take["cameras"]:
    print(f"camera {c['number']}: {c['frames_written']} frames written, {c['frames_lost']} lost, "
          f"{c['frames_dropped']} dropped")
EOF
