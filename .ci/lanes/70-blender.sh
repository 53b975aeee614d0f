#!/usr/bin/env bash
# The Blender add-on: installs Blender, then the add-on and the xelrma module built for Blender's
# Python into a throwaway user folder with the install script, and runs the headless tests.
source "$(dirname "$0")/../lane.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export BLENDER_USER_SCRIPTS="$work/scripts" BLENDER_USER_CONFIG="$work/config"
bash scripts/install-blender-addon.sh build-blender
blender -b --factory-startup --python-exit-code 1 --python blender/tests/test_addon.py 2>&1 \
  | grep -v '^Info: '
