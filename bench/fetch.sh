#!/usr/bin/env bash
# Downloads two versions of a few Debian packages and unpacks them, to give
# the benchmark real old/new pairs of shared libraries and programs.
# Everything lands in bench/data/ (ignored by git). Run once; run.py finds
# the pairs there.
#
# Usage: bench/fetch.sh
set -euo pipefail
cd "$(dirname "$0")"
data=data
mkdir -p "$data/debs"

# package  old-version  new-version: versions that Debian 12 serves side by
# side (the release, its point updates and its security updates).
pairs=(
  "libssl3 3.0.17-1~deb12u2 3.0.22-1~deb12u2"
  "openssl 3.0.17-1~deb12u2 3.0.20-1~deb12u2"
  "libcurl4 7.88.1-10+deb12u5 7.88.1-10+deb12u15"
  "libc6 2.36-9+deb12u14 2.36-9+deb12u15"
  "libxml2 2.9.14+dfsg-1.3~deb12u4 2.9.14+dfsg-1.3~deb12u6"
  "libsystemd0 252.38-1~deb12u1 252.39-1~deb12u2"
  "libperl5.36 5.36.0-7+deb12u3 5.36.0-7+deb12u4"
  "libtiff6 4.5.0-6+deb12u4 4.5.0-6+deb12u5"
  "git 1:2.39.5-0+deb12u2 1:2.39.5-0+deb12u3"
  # Programs and libraries past the 16 MiB a KRX jump reaches.
  "libnode108 18.20.4+dfsg-1~deb12u2 18.20.4+dfsg-1~deb12u3"
  "mariadb-server-core 1:10.11.18-0+deb12u1 1:10.11.19-0+deb12u1"
  # Text that a release edits line by line, and data next to programs.
  "postgresql-15 15.18-0+deb12u1 15.20-0+deb12u1"
  "libpython3.11-stdlib 3.11.2-6+deb12u8 3.11.2-6+deb12u9"
  "tzdata 2026b-0+deb12u1 2026f-0+deb12u1"
  # Programs that a security fix changes in a few bytes.
  "sudo 1.9.13p3-1+deb12u2 1.9.13p3-1+deb12u4"
  "openssh-client 1:9.2p1-2+deb12u9 1:9.2p1-2+deb12u10"
  "systemd 252.38-1~deb12u1 252.39-1~deb12u2"
)

# Unpacks PKG at VERSION into data/unpacked/PKG/SIDE (old or new).
unpack() {
  local pkg=$1 ver=$2 side=$3
  local dir="$data/unpacked/$pkg/$side"
  [ -d "$dir" ] && return
  # apt-get writes an epoch's colon as %3a in the file name, and the
  # architecture last: amd64, or all for data such as tzdata.
  local deb
  deb=$(compgen -G "$data/debs/${pkg}_${ver/:/%3a}_*.deb" || true)
  if [ -z "$deb" ]; then
    (cd "$data/debs" && apt-get download -q "$pkg=$ver" 2>/dev/null >/dev/null)
    deb=$(compgen -G "$data/debs/${pkg}_${ver/:/%3a}_*.deb")
  fi
  mkdir -p "$dir"
  dpkg-deb -x "$deb" "$dir"
}

for line in "${pairs[@]}"; do
  read -r pkg old new <<<"$line"
  unpack "$pkg" "$old" old
  unpack "$pkg" "$new" new
  echo "$pkg $old -> $new" | tee "$data/unpacked/$pkg/versions"
done
