#!/usr/bin/env bash
# Each layer of the engine sees only its own folder and the layers below it: an include of what it
# may see compiles, an upward include does not.
# Usage: check_layers.sh CXX LAYERS_DIR PUBLIC_INCLUDE_DIR [COMPILER FLAGS...]
set -u
cxx=$1 layers=$2 public=$3
shift 3
flags=("$@")
fail=0
probe() {  # layer, header, expected (ok | refused)
  local out
  if out=$(printf '#include "%s"\n' "$2" | "$cxx" "${flags[@]}" -std=c++20 -fsyntax-only -x c++ -I"$layers/$1" -I"$public" - 2>&1); then
    got=ok
  else
    got=refused
  fi
  if [ "$got" != "$3" ]; then
    echo "layer $1, #include \"$2\": expected $3, got $got"
    [ -n "$out" ] && echo "$out" | head -5
    fail=1
  fi
}
probe dsp dsp/line.h ok
probe dsp effects/compressor.h refused
probe dsp core/chain.h refused
probe dsp io/ring.h refused
probe effects dsp/curves.h ok
probe effects effects/delay.h ok
probe effects core/chain.h refused
probe effects core/frame.h refused
probe effects io/ring.h refused
probe effects api/engine.h refused
probe engine core/chain.h ok
probe engine effects/reverb.h ok
probe engine io/ring.h refused
probe engine io/device.h refused
probe engine api/engine.h refused
probe io io/device.h ok
probe io io/ring.h ok
probe io dsp/denormal.h ok
probe io core/chain.h refused
probe io effects/delay.h refused
probe io api/engine.h refused
probe api api/engine.h ok
exit $fail
