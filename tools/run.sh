#!/usr/bin/env bash
# Installs what is needed, builds, and starts the application.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"
"$here/tools/build.sh"
if [ ! -x "$here/build/bramblebox" ]; then
  echo "The desktop program is not built yet; only build/bramblebox-invoke exists." >&2
  exit 1
fi
exec "$here/build/bramblebox"
