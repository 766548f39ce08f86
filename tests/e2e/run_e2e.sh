#!/usr/bin/env bash
# Runs one end-to-end test: the real program under a virtual X server with a
# private D-Bus session, driven through WebKitWebDriver.
# usage: run_e2e.sh TEST.py PROGRAM ARTIFACT_DIR [HELPER...]
set -euo pipefail
test_script=$1 program=$2 artifacts=$3
shift 3
mkdir -p "$artifacts"
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" \
  dbus-run-session -- python3 "$test_script" "$program" "$artifacts" "$@"
