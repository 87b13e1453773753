#!/usr/bin/env bash
# The Debian package, tested by installing it: builds it from the build
# BUILD with scripts/make-deb.sh, checks it with dpkg-deb --info and
# --contents, installs it with dpkg -i, runs the installed programs on the
# demo job in a scratch folder, finds and shows the manual pages, imports
# the module with Debian's python3, removes the package with dpkg -r and
# checks that nothing of it is left.
#
#   tests/package/test_deb.sh SOURCE BUILD
#
# Needs root on a Debian system; elsewhere it says why and ends with status
# 77 (ctest's skip).  The package is never left installed by a failed run:
# it is removed on every way out, and a marker file, written before
# installing and removed after the removal, lets the next run remove a
# package that a killed run left behind.  One run at a time on the machine.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
marker=/var/tmp/scindor-package-test.installed

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
status_of() {
  dpkg-query -W -f='${db:Status-Status}' scindor 2>/dev/null || true
}
# dpkg with its arguments, tried again for up to a minute while another
# program (apt-get, say) holds dpkg's lock; its output goes to the file $1.
dpkg_waiting() {
  local log=$1 try
  shift
  for try in $(seq 1 30); do
    if dpkg "$@" >"$log" 2>&1; then
      return 0
    fi
    grep -Eq 'frontend lock|database is locked' "$log" || return 1
    sleep 2
  done
  return 1
}

[ "$(id -u)" = 0 ] || skip "installing a package needs root"
[ -f /etc/debian_version ] && command -v dpkg >/dev/null 2>&1 ||
  skip "not a Debian system"
for tool in dpkg-deb dpkg-shlibdeps man flock; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is missing (scripts/install-deps.sh installs it)"
done

exec 9>/var/lock/scindor-package-test.lock
flock -w 600 9 || fail "another run of this test held the lock for 10 minutes"

if [ -e "$marker" ] && [ "$(status_of)" != not-installed ] &&
  [ -n "$(status_of)" ]; then
  echo "removing the package left installed by an earlier run"
  dpkg_waiting "$(mktemp)" -r scindor || fail "dpkg -r scindor failed"
fi
rm -f "$marker"
case "$(status_of)" in
  "" | not-installed) ;;
  *) skip "the package scindor is installed on this machine; the test would replace and remove it" ;;
esac

py=/usr/lib/python3/dist-packages/scindor
own_folders=()  # the package's folders, removed after a failed removal too
for folder in $py /usr/share/doc/scindor; do
  [ -e "$folder" ] || own_folders+=("$folder")
done
work=$(mktemp -d /tmp/scindor-package-test.XXXXXX)
installing=0
cleanup() {
  if [ -e "$marker" ]; then
    dpkg_waiting "$work/cleanup.log" -r scindor ||
      dpkg --purge --force-remove-reinstreq scindor >/dev/null 2>&1 || true
    [ "$(status_of)" = installed ] || rm -f "$marker"
  fi
  if [ "$installing" = 1 ] && [ ! -e "$marker" ]; then
    rm -rf "${own_folders[@]}"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

echo "== building the package"
deb=$("$src/scripts/make-deb.sh" "$build" "$work/out" | tail -n 1)
version=$("$build/app/scindor" --version | sed -n 's/^Scindor //p')
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "scindor --version gave no version"
[ "$(basename "$deb")" = "scindor_${version}_${arch}.deb" ] ||
  fail "the package is named $(basename "$deb"), not scindor_${version}_${arch}.deb"

echo "== dpkg-deb --info"
dpkg-deb --info "$deb" >"$work/info"
field() {
  dpkg-deb --field "$deb" "$1"
}
[ "$(field Package)" = scindor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
# Whether the package name $2 stands in the relationship field $1.
names() {
  tr ',|' '\n\n' <<<"$1" | awk '{ print $1 }' | grep -qxF "$2"
}
depends=$(field Depends)
for want in python3 python3-numpy libc6 libstdc++6; do
  names "$depends" "$want" || fail "Depends ($depends) lacks $want"
done
for optional in python3-pandas python3-xarray chromium; do
  ! names "$depends" "$optional" ||
    fail "Depends ($depends) requires $optional, which is optional"
  names "$(field Recommends), $(field Suggests)" "$optional" ||
    fail "$optional is neither recommended nor suggested"
done
for script in postinst prerm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " "$work/info" ||
    fail "no executable $script in the control archive"
done

echo "== dpkg-deb --contents"
dpkg-deb --contents "$deb" >"$work/contents"
# Paths without the leading ".", files (not folders) only.
awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$work/contents" >"$work/files"
for want in /usr/bin/scindor /usr/bin/hartool \
  /usr/share/man/man1/scindor.1.gz /usr/share/man/man1/hartool.1.gz \
  /usr/share/doc/scindor/README.md /usr/share/doc/scindor/LICENSE \
  $py/__init__.py; do
  grep -qx "$want" "$work/files" || fail "the package lacks $want"
done
grep -Eqx "$py/_scindor\.cpython-[^/]*\.so" "$work/files" ||
  fail "the package lacks the compiled part of the module"
if grep -Ev '^/usr/(bin|share/man/man1|share/doc/scindor|lib/python3/dist-packages/scindor(-[^/]*\.dist-info)?)/' \
  "$work/files" >"$work/stray"; then
  fail "files outside the package's places: $(tr '\n' ' ' <"$work/stray")"
fi
awk '$2 != "root/root" { print }' "$work/contents" >"$work/owners"
[ ! -s "$work/owners" ] || fail "entries not owned by root: $(cat "$work/owners")"
for program in scindor hartool; do
  grep -Eq "^-rwxr-xr-x .* \./usr/bin/$program$" "$work/contents" ||
    fail "/usr/bin/$program is not mode 0755"
done
while read -r path; do
  [ ! -e "$path" ] || skip "$path exists and would be replaced by the package"
done <"$work/files"

echo "== dpkg -i"
installing=1
touch "$marker"
dpkg_waiting "$work/install.log" -i "$deb" || {
  cat "$work/install.log"
  fail "dpkg -i failed"
}
[ "$(status_of)" = installed ] || fail "the package is $(status_of) after dpkg -i"

# The installed programs alone: no build folder on the PATH, no PYTHONPATH,
# a home of its own for the settings folder.
mkdir -p "$work/home" "$work/demo"
clean=(env -i "HOME=$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8)
[ "$("${clean[@]}" sh -c 'command -v scindor')" = /usr/bin/scindor ] ||
  fail "scindor on the PATH is not /usr/bin/scindor"
got=$("${clean[@]}" scindor --version)
[ "$got" = "Scindor $version" ] || fail "scindor --version printed: $got"

echo "== the demo job with the installed programs"
cp "$src/demo/demo.txt" "$src/demo/agr_shares.csv" "$work/demo/"
"$build/tools/make_demo" "$work/demo" >/dev/null
(cd "$work/demo" && "${clean[@]}" timeout 120 scindor demo.txt) >"$work/run.log" 2>&1 || {
  cat "$work/run.log"
  fail "scindor demo.txt failed"
}
tail -n 1 "$work/run.log" | grep -Eq '^Scindor finished OK, time [0-9]+\.[0-9] seconds$' ||
  fail "scindor demo.txt ended with: $(tail -n 1 "$work/run.log")"
(cd "$work/demo" && "${clean[@]}" timeout 120 hartool check demo.txt) >"$work/check.log" 2>&1 || {
  cat "$work/check.log"
  fail "hartool check demo.txt failed"
}
[ "$(grep -c ' headers, all pass ' "$work/check.log")" = 2 ] || {
  cat "$work/check.log"
  fail "hartool check did not pass both files"
}

echo "== the manual pages"
for page in scindor hartool; do
  got=$("${clean[@]}" man -w "$page")
  [ "$got" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page gave: $got"
done
"${clean[@]}" MANWIDTH=100 man -P cat scindor >"$work/man.txt" 2>&1
for keyword in FILE: SPLIT: SHARES:; do
  grep -Eq "^ +$keyword " "$work/man.txt" ||
    fail "man scindor does not show the $keyword line"
done

echo "== the Python module with Debian's python3"
(cd "$work/demo" && "${clean[@]}" /usr/bin/python3 -c "import scindor") ||
  fail "/usr/bin/python3 cannot import scindor"
got=$(cd "$work/demo" && "${clean[@]}" /usr/bin/python3 -c '
import scindor
with scindor.open("base_split.har") as f:
    print(scindor.__file__, f["PROD"].shape)
')
[ "$got" = "$py/__init__.py (12, 3)" ] || fail "the module read: $got"

echo "== dpkg -r"
dpkg_waiting "$work/remove.log" -r scindor || {
  cat "$work/remove.log"
  fail "dpkg -r failed"
}
case "$(status_of)" in
  "" | not-installed) rm -f "$marker" ;;
  *) fail "the package is $(status_of) after dpkg -r" ;;
esac
left=$(while read -r path; do [ ! -e "$path" ] || echo "$path"; done <"$work/files")
for folder in /usr/share/doc/scindor $py; do
  [ ! -e "$folder" ] || left+=" $folder"
done
[ -z "$left" ] || fail "left after dpkg -r: $left"
echo "the package built, installed, ran the demo and was removed cleanly"
