#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev unzip
  clang libclang-rt-14-dev
  libasm-java libboost-graph-dev libcommons-lang3-java
  libguava-java libcommons-math3-java libcommons-io-java openjdk-17-source
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
