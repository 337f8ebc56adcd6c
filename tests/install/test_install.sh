#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and uses it as a person would: pkg-config, find_package,
# the example host on real WAV files, the installed `vemo`, the LV2 bundle. Nothing lands outside it.
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2") wav_tool=$3 cc=$4 generator=$5 sanitize=$6 with_lv2=$7 version=$8
cross_args=${9:-} # a cross build: the toolchain arguments the example is configured with
# A cross build's programs run under the emulator (its words, as testkit/emulator.h reads them).
read -r -a emu <<< "${VEMO_TEST_EMULATOR:-}"
real=libvemo.so.$version soname=libvemo.so.${version%%.*} # libvemo.so.1.0.0, libvemo.so.1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vemo-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root prefix=/usr/local
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

# A sanitizer build's libvemo needs its runtime loaded first: the example links it too.
example_flags=()
[ -n "$sanitize" ] && example_flags=(-fsanitize="$sanitize" -fno-omit-frame-pointer)
# A cross link finds the libraries libvemo needs (FFTW, soxr) in the target's sysroot.
if [[ $cross_args =~ -DVEMO_ARM64_SYSROOT=([^ ]+) ]]; then
  example_flags+=(-Wl,-rpath-link,"${BASH_REMATCH[1]}/usr/lib/aarch64-linux-gnu")
fi

# --- the install itself
DESTDIR=$root cmake --install "$build" --prefix $prefix > "$tmp/install.log"
outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$tmp/install.log" | grep -v "^$root/" || true)
[ -z "$outside" ] || fail "installed outside DESTDIR: $outside"

lib=$(find "$root" -name "$real" -printf '%h\n')
[ -n "$lib" ] || { echo "FAIL: no $real under $root"; cat "$tmp/install.log"; exit 1; }
libdir=${lib#"$root$prefix/"} # lib, or lib/<multiarch> under /usr
echo "installed (libdir $libdir):"
(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | sort | sed 's/^\./  /')

for f in bin/vemo include/vemo.h "$libdir/pkgconfig/vemo.pc" "$libdir/cmake/vemo/vemoConfig.cmake" \
         "$libdir/cmake/vemo/vemoConfigVersion.cmake" "$libdir/cmake/vemo/vemoTargets.cmake"; do
  check "missing $f" test -f "$root$prefix/$f"
done
check "$real is not a regular file" test -f "$lib/$real" -a ! -L "$lib/$real"
check "$soname -> $real" test "$(readlink "$lib/$soname")" = "$real"
check "libvemo.so -> $soname" test "$(readlink "$lib/libvemo.so")" = "$soname"
check "soname $soname" grep -qF "Library soname: [$soname]" <(readelf -d "$lib/$real")

# --- no run path into the build or source folders; the binary finds the installed library itself
bundle=$root$prefix/lib/lv2/vemo.lv2
elves=("$root$prefix/bin/vemo" "$lib/$real")
[ "$with_lv2" = 1 ] && elves+=("$bundle/vemo.so")
for elf in "${elves[@]}"; do
  paths=$(readelf -d "$elf" | grep -E 'R(UN)?PATH' || true)
  case "$paths" in *"$build"*|*"$src"*) fail "$elf keeps a build path: $paths" ;; esac
done
runpath=$(readelf -d "$root$prefix/bin/vemo" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
check "bin/vemo run path is '$runpath', not \$ORIGIN/../$libdir" test "$runpath" = "\$ORIGIN/../$libdir"
# ldd cannot read a program of another architecture: the emulated loader lists what it loads instead.
loaded() {
  if [ ${#emu[@]} -gt 0 ]; then env -u LD_LIBRARY_PATH "${emu[@]}" -E LD_TRACE_LOADED_OBJECTS=1 "$1"
  else env -u LD_LIBRARY_PATH ldd "$1"; fi
}
found=$(loaded "$root$prefix/bin/vemo" | sed -n "s/.*$soname => \\(.*\\) (.*/\\1/p")
check "bin/vemo loads libvemo from '$found'" test "$(realpath -q "$found")" = "$lib/$real"
check "installed vemo params" grep -q '^ *18 *amp_type' \
  <(env -u LD_LIBRARY_PATH "${emu[@]}" "$root$prefix/bin/vemo" params)

# --- pkg-config, as a package build sees the staged tree
pc() { PKG_CONFIG_PATH=$root$prefix/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config "$@"; }
flags=$(pc --cflags --libs vemo)
flags=${flags% } # pkgconf ends the line with a blank
echo "pkg-config --cflags --libs vemo: $flags"
check "pkg-config flags" test "$flags" = "-I$root$prefix/include -L$root$prefix/$libdir -lvemo"
check "pkg-config version" test "$(pc --modversion vemo)" = "$version"
check "vemo.pc prefix" grep -qx "prefix=$prefix" "$root$prefix/$libdir/pkgconfig/vemo.pc"

# --- the example, built with pkg-config
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${example_flags[@]}" "$src/examples/render_wav.c" $flags \
  -o "$tmp/render_wav"
render() { env LD_LIBRARY_PATH="$lib" "${emu[@]}" "$tmp/render_wav" "$@"; }

# Mono 16-bit and stereo float inputs; the output is stereo float, the input plus 2 s of tails.
"${emu[@]}" "$wav_tool" sine "$tmp/in16.wav" 44100 1 22050 pcm16
"${emu[@]}" "$wav_tool" sine "$tmp/inf.wav" 48000 2 30000 float
for c in "in16 44100 22050" "inf 48000 30000"; do
  read -r name rate frames <<< "$c"
  render "$tmp/$name.wav" "$tmp/$name.out.wav" > /dev/null
  read -r got_frames channels got_rate bits peak < <("${emu[@]}" "$wav_tool" stat "$tmp/$name.out.wav")
  check "$name: $got_frames frames, $channels channels, $got_rate Hz, $bits bits" \
    test "$got_frames $channels $got_rate $bits" = "$((frames + 2 * rate)) 2 $rate 32"
  check "$name: peak $peak" awk -v p="$peak" 'BEGIN { exit !(p > 0.05 && p <= 1.0) }'
done
render "$tmp/inf.wav" "$tmp/lead.out.wav" amp_type=lead rev_type=off dly_type=0 > /dev/null
cmp -s "$tmp/inf.out.wav" "$tmp/lead.out.wav" && fail "NAME=VALUE does not change the sound"

# Refused inputs: a message naming the problem, exit non-zero, no output and no temporary file left.
"${emu[@]}" "$wav_tool" sine "$tmp/in24.wav" 48000 2 4800 pcm24
echo "not audio" > "$tmp/text.wav"
head -c 2000 "$tmp/inf.wav" > "$tmp/short.wav"
"${emu[@]}" "$wav_tool" sine "$tmp/rate.wav" 4000 1 400 pcm16
while IFS='|' read -r input extra want; do
  rc=0
  # shellcheck disable=SC2086 # extra holds NAME=VALUE words
  render "$tmp/$input" "$tmp/bad.wav" $extra > /dev/null 2> "$tmp/err" || rc=$?
  check "render_wav $input $extra: exit $rc" test "$rc" -ne 0
  check "render_wav $input $extra: '$(cat "$tmp/err")' lacks '$want'" grep -qF "$want" "$tmp/err"
  check "render_wav $input $extra: left a file" test ! -e "$tmp/bad.wav" -a ! -e "$tmp/bad.wav.tmp"
done <<'CASES'
in24.wav||24-bit PCM samples: this example reads 16-bit PCM and 32-bit float
text.wav||not a WAV file
short.wav||file truncated
rate.wav||sample rate outside 8000..192000 Hz
missing.wav||No such file or directory
inf.wav|amp_type=loud|amp_type=loud: not a finite number nor one of its value names
inf.wav|rev_mix=nan|rev_mix=nan: not a finite number
inf.wav|colour=1|unknown parameter 'colour'
CASES
cp "$tmp/inf.wav" "$tmp/keep.wav"
rc=0
render "$tmp/inf.wav" "$tmp/inf.wav" > /dev/null 2>&1 || rc=$?
check "output = input: exit $rc" test "$rc" -ne 0
check "output = input: input changed" cmp -s "$tmp/inf.wav" "$tmp/keep.wav"

# --- the example through find_package(vemo): the same output, no LD_LIBRARY_PATH
cmake_flags=()
[ -n "$sanitize" ] && cmake_flags=(-DCMAKE_C_FLAGS="${example_flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${example_flags[*]}")
# Cross, packages are found under the roots only: the staged tree is one.
# shellcheck disable=SC2206 # the toolchain arguments are words
[ -n "$cross_args" ] && cmake_flags+=($cross_args -DCMAKE_FIND_ROOT_PATH="$root")
cmake -G "$generator" -Wno-dev -S "$src/examples/cmake" -B "$tmp/example" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$root$prefix" "${cmake_flags[@]}" > "$tmp/example.log"
cmake --build "$tmp/example" >> "$tmp/example.log"
env -u LD_LIBRARY_PATH "${emu[@]}" "$tmp/example/render_wav" "$tmp/inf.wav" "$tmp/cmake.out.wav" > /dev/null
check "find_package build renders the same" cmp -s "$tmp/inf.out.wav" "$tmp/cmake.out.wav"

# --- the LV2 bundle, found by lilv on an LV2_PATH of the staged tree
if [ "$with_lv2" = 1 ]; then
  for f in vemo.so manifest.ttl vemo.ttl presets.ttl; do
    check "missing lv2/vemo.lv2/$f" test -f "$bundle/$f"
  done
  check "lv2ls lists the bundle" grep -qx 'urn:vemo:lv2:vemo' <(LV2_PATH=$root$prefix/lib/lv2 lv2ls)
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "install OK"
