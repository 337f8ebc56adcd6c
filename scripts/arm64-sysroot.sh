#!/usr/bin/env bash
# Gathers the Debian arm64 packages the cross build and its tests need into a sysroot folder, through a
# private apt configuration: the host's architectures, package lists, status and cache stay untouched.
# Usage: scripts/arm64-sysroot.sh SYSROOT (the downloads and apt's state go beside it, in SYSROOT.apt).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SYSROOT" >&2; exit 2; }
sysroot=$(realpath -m "$1")
work=$sysroot.apt

# Runtime of the cross compiler's programs (the loader, libc, libstdc++), then the libraries of the
# build and the tests with every package they depend on (bookworm), then header-only packages.
pkgs=(libc6 libgcc-s1 libstdc++6 gcc-12-base
      libsndfile1-dev libsndfile1 libflac-dev libflac12 libogg-dev libogg0 libvorbis-dev libvorbis0a
      libvorbisenc2 libvorbisfile3 libopus-dev libopus0 libmpg123-dev libmpg123-0 libout123-0 libsyn123-0
      libmp3lame0 libfftw3-dev libfftw3-single3 libfftw3-double3 libfftw3-long3 libfftw3-bin
      libsoxr-dev libsoxr0 libsoxr-lsr0 libgomp1
      libgtest-dev libgmock-dev googletest libbenchmark-dev libbenchmark1debian
      liblilv-dev liblilv-0-0 libserd-dev libserd-0-0 libsord-dev libsord-0-0 libsratom-dev libsratom-0-0
      libasound2 libasound2-data libjack-jackd2-dev libjack-jackd2-0 libdb5.3 libsamplerate0
      lv2-dev nlohmann-json3-dev libcli11-dev libsimde-dev)
stamp=$sysroot/.packages
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${pkgs[*]}" ]; then
  echo "arm64 sysroot up to date: $sysroot"
  exit 0
fi

# apt sees arm64 as its only architecture, an empty dpkg status and lists and cache of its own.
mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/debs"
: > "$work/state/status"
apt_opts=(-o APT::Architecture=arm64 -o APT::Architectures=arm64
          -o Dir::State="$work/state" -o Dir::State::status="$work/state/status"
          -o Dir::Cache="$work/cache" -o Debug::NoLocking=1)
# As root, apt downloads as the _apt user, who may not write into the build folder.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

echo "arm64 package lists (private apt state in $work)"
apt-get "${apt_opts[@]}" -qq update
if ! compgen -G "$work/state/lists/*binary-arm64_Packages*" > /dev/null; then
  echo "error: the apt sources of this machine (/etc/apt/sources.list, /etc/apt/sources.list.d) serve no" \
       "arm64 packages; a Debian mirror such as deb.debian.org does" >&2
  exit 1
fi

echo "downloading ${#pkgs[@]} arm64 packages"
rm -f "$work"/debs/*.deb
(cd "$work/debs" && apt-get "${apt_opts[@]}" -qq download "${pkgs[@]}")

# Unpacked into a fresh folder, moved into place once complete.
rm -rf "$sysroot.new"
mkdir -p "$sysroot.new"
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$sysroot.new"
done
# Links to absolute paths (libfoo.so -> /lib/...) point into the sysroot, not the host.
while IFS= read -r link; do
  target=$(readlink "$link")
  ln -sfnr "$sysroot.new$target" "$link"
done < <(find "$sysroot.new" -type l -lname '/*')

# Every library that a shared object in the sysroot needs is in the sysroot.
libdirs=("$sysroot.new/lib/aarch64-linux-gnu" "$sysroot.new/usr/lib/aarch64-linux-gnu")
missing=()
while IFS= read -r elf; do
  while IFS= read -r need; do
    found=0
    for d in "${libdirs[@]}"; do [ -e "$d/$need" ] && found=1; done
    [ "$found" = 1 ] || [ "$need" = ld-linux-aarch64.so.1 ] || missing+=("$need (needed by ${elf#"$sysroot.new"})")
  done < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(find "${libdirs[@]}" -maxdepth 1 -type f -name '*.so*')
if [ ${#missing[@]} -gt 0 ]; then
  printf 'error: the arm64 sysroot lacks %s\n' "${missing[@]}" >&2
  exit 1
fi
[ -e "$sysroot.new/lib/ld-linux-aarch64.so.1" ] || { echo "error: no arm64 loader in the sysroot" >&2; exit 1; }

echo "${pkgs[*]}" > "$sysroot.new/.packages"
rm -rf "$sysroot"
mv "$sysroot.new" "$sysroot"
echo "arm64 sysroot: $sysroot ($(du -sh "$sysroot" | cut -f1))"
