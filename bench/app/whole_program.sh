#!/usr/bin/env bash
# Whole-program run among emulated cameras: frames of the loop per second,
# control transfers per loop frame and per camera per second, frames published
# against frames the cameras completed, latency from a camera's frame to its
# server, CPU per camera and per published frame against the floor of that
# work (one conversion and one copy into the server, measured in the same run).
#   bench/app/whole_program.sh BUILD_DIR [CAMERAS] [WIDTH HEIGHT] [SECONDS] [FPS] [TEXTURES] [TAKE]
# TEXTURES: "camera" (CAMWIDTH x CAMHEIGHT = the picture, the default) or
# "default" (no size keys: 1920 x 1080 textures and frames, drawn each loop).
# TAKE: "none" (the default), or "lossless" or "h264": a take of every camera
# runs through the whole measurement (eyeshare --record), into the run's own
# folder; its frames written, lost and dropped are printed at the end.
# CAMERAS 0: the program with no camera, for its idle CPU.
# The loop's frames are counted from its OSC state (its /1/draw, once a
# frame), the transfers from the emulator's register log, the latency and
# skipped frames by bench_frame_latency reading every server meanwhile; then
# bench_frame_loop times ofApp::update in-process with the same cameras, and
# bench_frame_stages splits a frame's latency by stage (driver, frame thread,
# outlets) in-process with the same cameras.
set -euo pipefail
build=$(realpath "${1:-build}")
cameras=${2:-2}
width=${3:-320}
height=${4:-240}
seconds=${5:-20}
fps=${6:-60}
textures=${7:-camera}
take=${8:-none}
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
frameWidth=$width frameHeight=$height
if [ "$textures" = default ]; then frameWidth=1920 frameHeight=1080; fi
printf '<CAMWIDTH>%s</CAMWIDTH>\n<CAMHEIGHT>%s</CAMHEIGHT>\n<FRAMERATE>%s</FRAMERATE>\n<RECIEVEPORT>%s</RECIEVEPORT>\n<SENDPORT>%s</SENDPORT>\n' \
  "$frameWidth" "$frameHeight" "$fps" "$port" "$((port + 1))" > "$work/bin/data/settings.xml"
record=()
if [ "$take" != none ]; then
  printf '<TAKEFORMAT>%s</TAKEFORMAT>\n' "$take" >> "$work/bin/data/settings.xml"
  record=(--record "$((seconds + 120))")
fi

if [ "$cameras" = 0 ]; then  # idle: no camera, the window open
  "$(dirname "$0")/../../tests/support/with-xvfb" "$build/bin/pseye-emulator" --cameras 0 -- \
    "$work/bin/eyeshare" > "$work/app.log" 2>&1 &
  for _ in $(seq 100); do pid=$(pgrep -f "^$work/bin/eyeshare" | head -n1) && break; sleep 0.1; done
  sleep 2
  ticks0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep "$seconds"
  ticks1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  awk -v t="$((ticks1 - ticks0))" -v k="$(getconf CLK_TCK)" -v s="$seconds" \
    'BEGIN { printf "no camera, %d s: eyeshare CPU %.2f%% of a core\n", s, 100 * t / k / s }'
  exit 0
fi

oscdump -L "$((port + 1))" > "$work/osc.txt" 2>/dev/null &
"$(dirname "$0")/../../tests/support/with-xvfb" "$build/bin/pseye-emulator" --cameras "$cameras" --log "$work/emu.log" -- \
  "$work/bin/eyeshare" "${record[@]}" > "$work/app.log" 2>&1 &

# Wait for the loop to run, then measure over a window of `seconds`.
for _ in $(seq 600); do [ -s "$work/osc.txt" ] && break; sleep 0.1; done
pid=$(pgrep -f "^$work/bin/eyeshare" | head -n1)
sample() {  # OSC lines, control transfers, CPU ticks, frames published by camera 1, frame threads' CPU ns
  local published frameTicks
  published=$("$build/bin/frameshare-client" --list | awk -F'\t' '$1 == "Camera 1 Output" { split($3, a, " "); print a[1] }')
  frameTicks=$(for task in /proc/"$pid"/task/*; do
      [ "$(cat "$task/comm")" = ps3eye-frames ] && awk '{ print $1 }' "$task/schedstat"
    done | awk '{ s += $1 } END { print s + 0 }')
  echo "$(grep -c '/1/draw ' "$work/osc.txt") $(grep -c ' ctrl ' "$work/emu.log") $(awk '{ print $14 + $15 }' "/proc/$pid/stat") ${published:-0} $frameTicks"
}
read -r osc0 ctrl0 cpu0 pub0 ft0 <<< "$(sample)"
"$build/bin/bench_frame_latency" "$work/emu.log" "$cameras" "$width" "$seconds" > "$work/latency.txt"
read -r osc1 ctrl1 cpu1 pub1 ft1 <<< "$(sample)"
ticks=$(getconf CLK_TCK)

frames=$((osc1 - osc0))
echo "cameras $cameras at ${width}x${height}, $fps frames/s asked, frames of ${frameWidth}x${frameHeight}, $seconds s"
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "on ${cpu:-$(uname -m)}, $(nproc) cores available"
awk -v f="$frames" -v s="$seconds" 'BEGIN { printf "loop frames per second: %.2f\n", f / s }'
awk -v c="$((ctrl1 - ctrl0))" -v f="$frames" -v n="$cameras" 'BEGIN { if (f) printf "control transfers per loop frame: %.1f (%.1f per camera)\n", c / f, c / f / n }'
awk -v c="$((ctrl1 - ctrl0))" -v s="$seconds" -v n="$cameras" 'BEGIN { printf "control transfers per camera per second: %.1f\n", c / s / n }'
awk -v p="$((pub1 - pub0))" -v s="$seconds" 'BEGIN { printf "frames published by camera 1: %d (%.2f per second)\n", p, p / s }'
awk -v t="$((cpu1 - cpu0))" -v k="$ticks" -v s="$seconds" -v n="$cameras" 'BEGIN { printf "eyeshare CPU: %.0f%% of a core (%.0f%% per camera)\n", 100 * t / k / s, 100 * t / k / s / n }'
awk -v t="$((cpu1 - cpu0))" -v k="$ticks" -v p="$((pub1 - pub0))" -v n="$cameras" \
  'BEGIN { if (p) printf "eyeshare CPU per published frame (whole process: emulator client, pumps, loop, draws): %.0f us\n", 1e6 * t / k / (p * n) }'
frameUs=$(awk -v t="$((ft1 - ft0))" -v p="$((pub1 - pub0))" -v n="$cameras" 'BEGIN { if (p) printf "%.1f", t / 1e3 / (p * n) }')
echo "frame threads CPU per published frame (conversion, publish, hand-over): ${frameUs:-?} us"
"$build/bin/bench_frame_floor" "$width" "$height" "$frameWidth" "$frameHeight" ${frameUs:+"$frameUs"}
cat "$work/latency.txt"
if [ "$take" != none ]; then  # the take so far, as its log says every ten seconds
  progress=$(grep 'takes: Take' "$work/app.log" | tail -n1 | sed 's/^.*takes: //')
  echo "take ($take): $progress"
  awk -v line="$progress" 'BEGIN { if (match(line, /: [0-9.]+ s, [0-9.]+ MB/)) {
      split(substr(line, RSTART + 2, RLENGTH - 2), f, /[ ,]+/); if (f[1] > 0) printf "take written: %.2f MB/s\n", f[3] / f[1] } }'
fi

# The same cameras with the application in-process, for the cost of one update.
finish
trap - EXIT
echo "in-process, 60 updates:"
"$(dirname "$0")/../../tests/support/with-xvfb" umockdev-wrapper "$build/bin/bench_frame_loop" "$cameras" "$width" "$height" 60
echo "in-process, the latency by stage:"
umockdev-wrapper "$build/bin/bench_frame_stages" "$cameras" "$width" "$height" "$fps" "$seconds"
