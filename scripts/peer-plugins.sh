#!/usr/bin/env bash
# Installs the Debian packages of the LV2 plugins vemo's bench compares it with (make bench-peers),
# only those missing. Not a build or test dependency.
set -euo pipefail
exec "$(dirname "$0")/deps.sh" lv2-examples swh-lv2 x42-plugins calf-plugins mda-lv2 invada-studio-plugins-lv2 \
  lsp-plugins-lv2 zam-plugins ardour-lv2-plugins fomp dpf-plugins-lv2 dragonfly-reverb-lv2
