# Sourced by the cross-platform scripts: a headless wine for running the
# Windows build's programs.
#
#   source .ci/wine-env.sh PREFIX_DIR   then   wine_start ... wine_stop
#
# wine_start starts a persistent wine server and warms the prefix OUTSIDE
# any ctest run: a server that ctest's first test started would hold ctest's
# output pipe open and hang it. It also turns off wine's crash debugger, so
# that a program that crashes (in any thread) exits with a non-zero status:
# with winedbg attached, a crash in a worker thread can end the process with
# status 0, and a crashing test would pass. wine_stop stops the server only
# if wine_start started it.

export WINEDEBUG=-all
export WINEPREFIX=${1:?wine prefix directory}
unset DISPLAY WAYLAND_DISPLAY
wine_started=

wine_start() {
  mkdir -p "$WINEPREFIX"
  if wineserver -p </dev/null >/dev/null 2>&1; then wine_started=1; fi
  wine cmd /c exit </dev/null >/dev/null 2>&1
  if [ ! -f "$WINEPREFIX/.velorix-no-crash-debugger" ]; then
    local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    wine reg add "$key" /v Auto /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1
    wine reg add "$key" /v Debugger /t REG_SZ /d false /f </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.velorix-no-crash-debugger"
  fi
}

wine_stop() {
  if [ -n "$wine_started" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wine_started=
  fi
}
