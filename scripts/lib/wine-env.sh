# Sourced by the scripts: the project's Wine environment and the virtual
# display. A private prefix lives under the build folder, is initialised once
# and reused.
ORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-${ORV_ROOT}/build/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
ORV_WINE=/usr/lib/wine/wine64
[ -x "${ORV_WINE}" ] || ORV_WINE="$(command -v wine64 || command -v wine)"
ORV_WINESERVER=/usr/lib/wine/wineserver64
[ -x "${ORV_WINESERVER}" ] || ORV_WINESERVER="$(command -v wineserver)"

# Creates the prefix the first time (about 10 s); safe to call concurrently.
orv_wine_init() {
  mkdir -p "$(dirname "${WINEPREFIX}")"
  (
    flock 9
    if [ ! -f "${WINEPREFIX}/.orvanta-ready" ]; then
      echo "wine: initialising prefix ${WINEPREFIX}" >&2
      "${ORV_WINE}" wineboot --init >/dev/null 2>&1 || true
      "${ORV_WINESERVER}" -w
      touch "${WINEPREFIX}/.orvanta-ready"
    fi
  ) 9>"${WINEPREFIX}.lock"
}

# Starts a virtual X display unless DISPLAY is set; exports DISPLAY and
# ORV_XVFB_PID. The display is used only once it takes connections; a busy
# machine may need a while for that, so the wait is generous
# (ORV_DISPLAY_WAIT seconds, default 60). Returns 1, saying why, when it does
# not come up, rather than leaving programs with a display that is not there.
orv_start_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local fd_file log_file number="" ready=0 tick
  fd_file="$(mktemp)"
  log_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"${fd_file}" >/dev/null 2>"${log_file}" &
  ORV_XVFB_PID=$!
  export ORV_XVFB_PID
  for ((tick = 0; tick < ${ORV_DISPLAY_WAIT:-60} * 10; tick++)); do
    number="$(head -n1 "${fd_file}" 2>/dev/null || true)"
    if [ -n "${number}" ] && xwininfo -root -display ":${number}" >/dev/null 2>&1; then
      ready=1
      break
    fi
    kill -0 "${ORV_XVFB_PID}" 2>/dev/null || break
    sleep 0.1
  done
  if [ "${ready}" -ne 1 ]; then
    if kill -0 "${ORV_XVFB_PID}" 2>/dev/null; then
      echo "wine: the virtual display${number:+ :${number}} took no connections within ${ORV_DISPLAY_WAIT:-60} s" >&2
      kill "${ORV_XVFB_PID}" 2>/dev/null || true
    else
      echo "wine: the virtual display did not start" >&2
    fi
    wait "${ORV_XVFB_PID}" 2>/dev/null || true
    sed 's/^/Xvfb: /' "${log_file}" >&2
    rm -f "${fd_file}" "${log_file}"
    unset ORV_XVFB_PID
    return 1
  fi
  rm -f "${fd_file}" "${log_file}"
  export DISPLAY=":${number}"
}

# Waits (at most ORV_WINE_SESSION_WAIT seconds, default 30) until no Wine
# session of the prefix is running. What an earlier run left behind may
# still be bound to a display that is gone, and a server that is just
# shutting down can turn a starting program away.
orv_await_idle_prefix() {
  if ! timeout "${ORV_WINE_SESSION_WAIT:-30}" "${ORV_WINESERVER}" -w >/dev/null 2>&1; then
    echo "wine: another Wine session of ${WINEPREFIX} is still running; going on beside it" >&2
  fi
}

# One persistent wineserver for a whole run saves a start-up per process, and
# everything Wine starts for the run (its desktop process too) lives and ends
# with it.
orv_start_wineserver() {
  orv_await_idle_prefix
  "${ORV_WINESERVER}" -f -p >/dev/null 2>&1 &
  ORV_WINESERVER_PID=$!
  export ORV_WINESERVER_PID
  # Ready once it takes clients, or a program started now would start a
  # server of its own. "wineserver -w" returns at once without a server and
  # blocks while one runs.
  local tick
  for ((tick = 0; tick < 50; tick++)); do
    kill -0 "${ORV_WINESERVER_PID}" 2>/dev/null || break
    if ! timeout 0.2 "${ORV_WINESERVER}" -w >/dev/null 2>&1; then
      break
    fi
  done
}

# Ends the run's Wine session, if it is ours, before its display: Wine's
# processes must not outlive the display they are bound to.
orv_stop_session() {
  if [ -n "${ORV_WINESERVER_PID:-}" ]; then
    if kill -0 "${ORV_WINESERVER_PID}" 2>/dev/null; then
      "${ORV_WINESERVER}" -k >/dev/null 2>&1 || true
    fi
    kill "${ORV_WINESERVER_PID}" 2>/dev/null || true
    wait "${ORV_WINESERVER_PID}" 2>/dev/null || true
  fi
  if [ -n "${ORV_XVFB_PID:-}" ]; then
    kill "${ORV_XVFB_PID}" 2>/dev/null || true
    wait "${ORV_XVFB_PID}" 2>/dev/null || true
  fi
}
