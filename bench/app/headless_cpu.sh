#!/usr/bin/env bash
# The program's CPU with its window and without (--headless, no DISPLAY),
# among the same emulated cameras, in one run: the two take turns (ROUNDS
# times each, window first), each measured over SECONDS once its cameras
# publish. Prints per turn the program's CPU (its process: pump and frame
# threads, the loop, and the emulator's client side, the same in both) and
# the frames camera 1 published, then headless over windowed.
#   bench/app/headless_cpu.sh BUILD_DIR [CAMERAS] [WIDTH HEIGHT] [FPS] [SECONDS] [ROUNDS]
set -euo pipefail
build=$(realpath "${1:-build}")
cameras=${2:-2}
width=${3:-320}
height=${4:-240}
fps=${5:-60}
seconds=${6:-15}
rounds=${7:-2}
work=$(mktemp -d)
launcher=""
trap 'if [ -n "$launcher" ]; then kill -TERM "$launcher" 2>/dev/null; wait "$launcher" 2>/dev/null; fi; rm -rf "$work"' EXIT

mkdir -p "$work/data"
printf '<CAMWIDTH>%s</CAMWIDTH><CAMHEIGHT>%s</CAMHEIGHT><FRAMERATE>%s</FRAMERATE><RECIEVEPORT>0</RECIEVEPORT><SENDPORT>9</SENDPORT>' \
  "$width" "$height" "$fps" > "$work/data/settings.xml"
ticks=$(getconf CLK_TCK)

published() {  # frames camera 1's server published so far
  "$build/bin/frameshare-client" --list | awk -F'\t' '$1 == "Camera 1 Output" { split($3, a, " "); print a[1] + 0 }'
}

turn() {  # mode: writes "cpu-percent frames-per-second" to $work/turn
  local mode=$1 pid="" cpu0 cpu1 pub0 pub1
  if [ "$mode" = window ]; then
    "$(dirname "$0")/../../tests/support/with-xvfb" "$build/bin/pseye-emulator" --cameras "$cameras" -- \
      "$build/bin/eyeshare" --data "$work/data" > "$work/app.log" 2>&1 &
  else
    env -u DISPLAY -u WAYLAND_DISPLAY "$build/bin/pseye-emulator" --cameras "$cameras" -- \
      "$build/bin/eyeshare" --headless --data "$work/data" > "$work/app.log" 2>&1 &
  fi
  launcher=$!
  for _ in $(seq 600); do
    # The launchers stand between: find the program by its own command line.
    pid=$(pgrep -n -f "^$build/bin/eyeshare .*--data $work/data" || true)
    [ -n "$pid" ] && [ "$(published)" ] && [ "$(published)" -gt 30 ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { cat "$work/app.log" >&2; exit 1; }
  cpu0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat"); pub0=$(published)
  sleep "$seconds"
  cpu1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat"); pub1=$(published)
  kill -TERM "$pid"
  wait "$launcher" || true
  launcher=""
  awk -v t="$((cpu1 - cpu0))" -v k="$ticks" -v s="$seconds" -v p="$((pub1 - pub0))" \
    'BEGIN { printf "%.1f %.1f\n", 100 * t / k / s, p / s }' > "$work/turn"
}

echo "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$cameras emulated cameras at ${width}x${height}, $fps frames/s, $seconds s a turn"
sum_window=0 sum_headless=0
for round in $(seq "$rounds"); do
  for mode in window headless; do
    turn "$mode"
    read -r cpu rate < "$work/turn"
    printf '%-8s round %d: eyeshare CPU %5.1f%% of a core, camera 1 published %.1f frames/s\n' "$mode" "$round" "$cpu" "$rate"
    if [ "$mode" = window ]; then sum_window=$(awk -v a="$sum_window" -v b="$cpu" 'BEGIN { print a + b }')
    else sum_headless=$(awk -v a="$sum_headless" -v b="$cpu" 'BEGIN { print a + b }'); fi
  done
done
awk -v w="$sum_window" -v h="$sum_headless" -v n="$rounds" \
  'BEGIN { printf "mean: window %.1f%%, headless %.1f%% of a core; headless / window = %.2f\n", w / n, h / n, h / w }'
