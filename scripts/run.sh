#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillo with the sample engine. Without a
# display it runs under an Xvfb of its own and saves a screenshot to build/screenshot.png
# once the engine's page has loaded (at most SCREENSHOT_WAIT seconds, 60 by default, after
# the start). However it ends, nothing it started is left running.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target bundle
app=build/Quillo.app/Contents/MacOS/quillo-desktop
screenshot=build/screenshot.png
wait_for_page=${SCREENSHOT_WAIT:-60}

app_pid="" from_app="" xvfb_pid="" work=""

# Relays the app's standard output until it ends, until a line starts with $2 (status 0),
# or for at most $1 seconds (status 1 when the time was up, 2 when the output ended first).
relay() {
  local deadline=$((SECONDS + $1)) left line status
  while left=$((deadline - SECONDS)); ((left > 0)); do
    if IFS= read -r -t "$left" -u "$from_app" line; then
      printf '%s\n' "$line"
      [ -n "$2" ] && [[ $line == "$2"* ]] && return 0
    else
      status=$?
      printf '%s' "$line"  # what came of a line before the time was up
      ((status > 128)) || return 2
    fi
  done
  return 1
}

# Asks the app to quit, as logout does, and kills it when its output has not ended 10 s later.
stop_app() {
  kill -TERM "$app_pid" 2>/dev/null
  relay 10 ""
  (($? == 2)) || kill -KILL "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
}

# Runs once, on every end; a step that fails does not keep the next from running.
finish() {
  set +e
  trap '' INT TERM HUP
  trap - EXIT
  [ -n "$app_pid" ] && stop_app
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  [ -n "$work" ] && rm -rf "$work"
  echo 'To run your own engine, read README.md, "For engine authors: what the shell runs".'
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

work=$(mktemp -d)
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb takes the first free display itself and writes its number once it accepts clients.
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  if ! read -r -t 30 number <"$work/display"; then
    echo "run.sh: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=:$number
  headless=yes
else
  headless=no
fi

# The app's standard output comes through this script, which watches it for the sample
# page's report that it has loaded.
coproc quillo { exec "$app" </dev/null; }
app_pid=$quillo_PID
exec {from_app}<&"${quillo[0]}"

# A screenshot whose screen is mostly bright: the sample page is white, the boot page dark.
shows_page() {
  import -silent -window root "$screenshot" &&
    [ "$(convert "$screenshot" -format '%[fx:mean > 0.5]' info:)" = 1 ]
}

if [ "$headless" = yes ]; then
  deadline=$((SECONDS + wait_for_page))
  status=0
  relay "$wait_for_page" '[next] page loaded' || status=$?
  if ((status == 2)); then
    echo "Quillo ended before the engine's page had loaded: no screenshot"
  else
    # Loaded is not yet painted, and nothing tells this script when it is.
    painted=yes
    until shows_page; do
      if ((SECONDS >= deadline)); then
        painted=no
        break
      fi
      sleep 0.2
    done
    if [ "$painted" = yes ]; then
      echo "screenshot: $screenshot shows the sample engine's page"
    else
      echo "screenshot: $screenshot shows the screen $wait_for_page s after the start, before the engine's page was on it"
    fi
    echo "Quillo keeps running; Ctrl+C quits."
  fi
fi

# Relayed until the app ends; a signal to this script ends the wait and runs finish.
while relay 3600 ""; (($? == 1)); do :; done
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
