#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing need and the
# machine lacks: the compiler and CMake, GoogleTest, Python with pytest,
# numpy, pandas and pybind11 for the module and the documentation's
# examples, and Chromium for the report's browser test.  Installs only as
# root, with apt-get, and only what is missing; otherwise says what is
# missing and goes on (the tests that need it are skipped or fail with a
# clear message).
#
#   scripts/install-deps.sh            everything the tests need
#   scripts/install-deps.sh build      only the compiler, CMake, GoogleTest
set -euo pipefail
group=${1:-all}

want=(cmake g++ libgtest-dev libgmock-dev)
if [ "$group" = all ]; then
  want+=(python3 python3-dev python3-pytest python3-numpy python3-pandas
         pybind11-dev chromium)
  # The module's xarray form, and its notebook run in a Jupyter kernel.
  want+=(python3-xarray python3-nbclient python3-ipykernel)
  # The Debian package: dpkg-shlibdeps for its dependencies, man and groff
  # for its manual pages.
  want+=(dpkg-dev man-db groff-base)
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
else
  echo "install-deps: missing ${missing[*]} (install them with apt-get as root)" >&2
fi
