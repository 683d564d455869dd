#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Sourced by ./run and ./test. Runs apt-get update at most once.
qev_packages=(
  cmake ninja-build g++ pkg-config
  libssl-dev openssl libbz2-dev bzip2 zlib1g-dev libexpat1-dev libpcre2-dev
  libzip-dev zip unzip libcurl4-openssl-dev curl libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev python3 procps osslsigncode mingw-w64
  wixl msitools gcab tar gzip binutils util-linux
)

qev_ensure_deps() {
  local missing=()
  local p
  for p in "${qev_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
      echo "error: missing packages (${missing[*]}) and not root" >&2; return 1
    fi
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" || return 1
}
