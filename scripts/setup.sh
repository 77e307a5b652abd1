#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libsqlcipher-dev sqlcipher
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev libjpeg62-turbo-dev
  libzip-dev libqrencode-dev nlohmann-json3-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium fonts-lxgw-wenkai fonts-noto-cjk fonts-dejavu-core
  xvfb xauth xdotool libnss3-tools
  libcpp-httplib-dev libsqlite3-dev
  zbar-tools zip unzip sqlite3 python3 pandoc
  poppler-utils imagemagick python3-docx libxml2-utils
  clang-14 libclang-rt-14-dev llvm-14
)

# One query for all (one per package took over a second, and most of a minute on a busy machine);
# a package dpkg does not know is left out of its answer.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }' || true)"
missing=()
for p in "${PACKAGES[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
