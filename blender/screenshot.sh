#!/usr/bin/env bash
# Remakes docs/images/blender-panel.png: the add-on's panel beside a mapped object and its gizmo,
# drawn by Blender's interface on a virtual display (apt-get install xvfb xauth). The add-on must be
# installed (bash scripts/install-blender-addon.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
blender -b --factory-startup --python blender/screenshot.py -- "$work/scene.blend" > /dev/null
xvfb-run -a -s "-screen 0 1600x1000x24" blender --factory-startup --enable-event-simulate "$work/scene.blend" \
  --python blender/screenshot.py -- "$PWD/docs/images/blender-panel.png" | grep '^screenshot:'
