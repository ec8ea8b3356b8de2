#!/usr/bin/env bash
# The real window under Xvfb: the program opens its window titled "Brisklane" at 1280 x 720, every second
# launch on the same data (with a brisklane:// link or without) raises the running window and exits 0, an
# instance on other data has its own window, and a click on the close button ends the process.
# Usage: window_test.sh path/to/brisklane
set -euo pipefail
[ -n "${WINDOW_TEST_TRACE:-}" ] && set -x

if [ -z "${WINDOW_TEST_IN_XVFB:-}" ]; then
  for tool in xvfb-run xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
  done
  export WINDOW_TEST_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

app=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export BRISKLANE_DATA_DIR=$work/data BRISKLANE_KEYCHAIN=file QT_QPA_PLATFORM=xcb
# The update check and the account service talk to a closed local port, never to the vendor.
export BRISKLANE_VENDOR_API_BASE=http://127.0.0.1:9 BRISKLANE_ACCOUNT_BASE=http://127.0.0.1:9
unset DBUS_SESSION_BUS_ADDRESS

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- ${log##*/}"; tail -n 60 "$log"; }
  done
  exit 1
}

# Windows titled exactly "Brisklane" that are mapped, in stacking order from the top (xwininfo lists the
# root's children top first).
windows_top_first() {
  local id
  for id in $(xwininfo -root -children | awk '/"Brisklane": \(/ { print $1 }'); do
    if xwininfo -id "$id" | awk '/Map State: IsViewable/ { found = 1 } END { exit !found }'; then
      printf '%d\n' "$id"
    fi
  done
}
top_window() { windows_top_first | awk 'NR == 1'; }

wait_for_windows() {
  local want=$1
  for _ in $(seq 1 200); do
    [ "$(windows_top_first | wc -l)" -ge "$want" ] && return 0
    sleep 0.05
  done
  return 1
}

"$app" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for_windows 1 || fail "no window titled Brisklane appeared"
first_win=$(top_window)
eval "$(xdotool getwindowgeometry --shell "$first_win")"
[ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 720 ] || fail "window is ${WIDTH}x${HEIGHT}, not 1280x720"
[ "$X" = 10 ] && [ "$Y" = 10 ] || fail "window is at ($X, $Y), not (10, 10)"
echo "first window $first_win: ${WIDTH}x${HEIGHT} at ($X, $Y)"

# An instance on other data opens its own window, which comes on top.
BRISKLANE_DATA_DIR=$work/other "$app" >"$work/other.log" 2>&1 &
second=$!
pids+=("$second")
wait_for_windows 2 || fail "an instance on other data did not open a window"
second_win=$(windows_top_first | awk -v first="$first_win" '$1 != first' | awk 'NR == 1')
[ "$(top_window)" = "$second_win" ] || fail "the other window is not on top"

# Every further launch on the first data, without a link or with one, raises the first window, opens none
# and ends with 0.
for args in "" "brisklane://x"; do
  if [ -n "$args" ]; then
    xdotool windowraise "$second_win"
    for _ in $(seq 1 100); do [ "$(top_window)" = "$second_win" ] && break; sleep 0.05; done
    [ "$(top_window)" = "$second_win" ] || fail "the other window did not come back on top"
  fi
  # shellcheck disable=SC2086
  timeout 20 "$app" $args >"$work/again.log" 2>&1 || fail "the launch '$args' exited with $?"
  for _ in $(seq 1 100); do
    [ "$(top_window)" = "$first_win" ] && break
    sleep 0.05
  done
  [ "$(top_window)" = "$first_win" ] || fail "the launch '$args' did not raise the first window"
  [ "$(windows_top_first | wc -l)" -eq 2 ] || fail "the launch '$args' opened a window"
  echo "launch '$args' exited 0 and raised the first window"
done

# The close button of the title bar (46 x 44 at the top-right corner) ends the process.
xdotool mousemove $((X + WIDTH - 23)) $((Y + 22)) click 1
for _ in $(seq 1 200); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$first" 2>/dev/null; then fail "the first instance is still running after its close button"; fi
wait "$first" || fail "the first instance exited with $?"
echo "close button ended the first instance"
kill "$second"
wait "$second" 2>/dev/null || true
echo "PASS"
