#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, or those named, only those missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libsndfile1-dev libfftw3-dev libsoxr-dev nlohmann-json3-dev libcli11-dev libasound2 libasound2-data strace
      clang libclang-rt-dev
      lv2-dev liblilv-dev lilv-utils sordi
      libjack-jackd2-dev jackd2
      g++-aarch64-linux-gnu qemu-user libsimde-dev
      python3 python3-dev pybind11-dev python3-numpy python3-pytest python3-distributed python3-matplotlib)
[ $# -gt 0 ] && pkgs=("$@")  # the packages named instead (scripts/peer-plugins.sh)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
