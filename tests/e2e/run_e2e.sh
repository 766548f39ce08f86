#!/usr/bin/env bash
# Runs one end-to-end test: the real program under a virtual X server with a
# private D-Bus session, driven through WebKitWebDriver.
# usage: run_e2e.sh TEST.py PROGRAM ARTIFACT_DIR [HELPER...]
set -euo pipefail
test_script=$1 program=$2 artifacts=$3
shift 3
mkdir -p "$artifacts"
# A private /tmp for each run where that can be had: the program's
# single-instance socket lives there, so runs side by side, or a copy left
# running elsewhere on the machine, do not take each other's launches.
if [ -z "${BB_E2E_PRIVATE_TMP:-}" ] && [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  export BB_E2E_PRIVATE_TMP=1
  exec unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /tmp && exec "$0" "$@"' "$0" "$test_script" "$program" "$artifacts" "$@"
fi
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" \
  dbus-run-session -- python3 "$test_script" "$program" "$artifacts" "$@"
