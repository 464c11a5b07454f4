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
# ORV_XVFB_PID.
orv_start_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local fd_file
  fd_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"${fd_file}" >/dev/null 2>&1 &
  ORV_XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "${fd_file}" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "${fd_file}")"
  rm -f "${fd_file}"
  export ORV_XVFB_PID
}

# One persistent wineserver for a whole run saves a start-up per process.
orv_start_wineserver() {
  "${ORV_WINESERVER}" -f -p >/dev/null 2>&1 &
  ORV_WINESERVER_PID=$!
  export ORV_WINESERVER_PID
}

orv_stop_session() {
  if [ -n "${ORV_WINESERVER_PID:-}" ]; then
    kill "${ORV_WINESERVER_PID}" 2>/dev/null || true
    wait "${ORV_WINESERVER_PID}" 2>/dev/null || true
  fi
  if [ -n "${ORV_XVFB_PID:-}" ]; then
    kill "${ORV_XVFB_PID}" 2>/dev/null || true
    wait "${ORV_XVFB_PID}" 2>/dev/null || true
  fi
}
