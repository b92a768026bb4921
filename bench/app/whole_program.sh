#!/usr/bin/env bash
# Whole-program run among emulated cameras: frames of the loop per second,
# control transfers per loop frame, frames published against frames the
# cameras completed and those the loop skipped, latency from a camera's frame
# to its server, and CPU per camera.
#   bench/app/whole_program.sh BUILD_DIR [CAMERAS] [WIDTH HEIGHT] [SECONDS]
# The loop's frames are counted from its OSC state (ten messages per camera
# per frame), the transfers from the emulator's register log, the latency and
# skipped frames by bench_frame_latency reading every server meanwhile; then
# bench_frame_loop times ofApp::update in-process with the same cameras.
set -euo pipefail
build=$(realpath "${1:-build}")
cameras=${2:-2}
width=${3:-320}
height=${4:-240}
seconds=${5:-20}
work=$(mktemp -d)
pid=""
finish() {  # the program first, so it stops its cameras; then the helpers
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

mkdir -p "$work/bin/data"
cp "$build/bin/eyeshare" "$work/bin/"
port=$((28000 + RANDOM % 1000))
printf '<CAMWIDTH>%s</CAMWIDTH>\n<CAMHEIGHT>%s</CAMHEIGHT>\n<RECIEVEPORT>%s</RECIEVEPORT>\n<SENDPORT>%s</SENDPORT>\n' \
  "$width" "$height" "$port" "$((port + 1))" > "$work/bin/data/settings.xml"

oscdump -L "$((port + 1))" > "$work/osc.txt" 2>/dev/null &
"$(dirname "$0")/../../tests/support/with-xvfb" "$build/bin/pseye-emulator" --cameras "$cameras" --log "$work/emu.log" -- \
  "$work/bin/eyeshare" > "$work/app.log" 2>&1 &

# Wait for the loop to run, then measure over a window of `seconds`.
for _ in $(seq 600); do [ -s "$work/osc.txt" ] && break; sleep 0.1; done
pid=$(pgrep -f "^$work/bin/eyeshare" | head -n1)
sample() {  # OSC lines, control transfers, CPU ticks, frames published by camera 1
  local published
  published=$("$build/bin/frameshare-client" --list | awk -F'\t' '$1 == "Camera 1 Output" { split($3, a, " "); print a[1] }')
  echo "$(wc -l < "$work/osc.txt") $(grep -c ' ctrl ' "$work/emu.log") $(awk '{ print $14 + $15 }' "/proc/$pid/stat") ${published:-0}"
}
read -r osc0 ctrl0 cpu0 pub0 <<< "$(sample)"
"$build/bin/bench_frame_latency" "$work/emu.log" "$cameras" "$width" "$seconds" > "$work/latency.txt"
read -r osc1 ctrl1 cpu1 pub1 <<< "$(sample)"
ticks=$(getconf CLK_TCK)

frames=$(( (osc1 - osc0) / (10 * cameras) ))
echo "cameras $cameras at ${width}x${height}, $seconds s"
awk -v f="$frames" -v s="$seconds" 'BEGIN { printf "loop frames per second: %.2f\n", f / s }'
awk -v c="$((ctrl1 - ctrl0))" -v f="$frames" -v n="$cameras" 'BEGIN { if (f) printf "control transfers per loop frame: %.1f (%.1f per camera)\n", c / f, c / f / n }'
awk -v p="$((pub1 - pub0))" -v s="$seconds" 'BEGIN { printf "frames published by camera 1: %d (%.2f per second)\n", p, p / s }'
awk -v t="$((cpu1 - cpu0))" -v k="$ticks" -v s="$seconds" -v n="$cameras" 'BEGIN { printf "eyeshare CPU: %.0f%% of a core (%.0f%% per camera)\n", 100 * t / k / s, 100 * t / k / s / n }'
cat "$work/latency.txt"

# The same cameras with the application in-process, for the cost of one update.
finish
trap - EXIT
echo "in-process, 60 updates:"
"$(dirname "$0")/../../tests/support/with-xvfb" umockdev-wrapper "$build/bin/bench_frame_loop" "$cameras" "$width" "$height" 60
