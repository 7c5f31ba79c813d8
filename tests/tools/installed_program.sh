#!/usr/bin/env bash
# Installs the program out of the build folder and starts the installed copy offscreen up to
# its first dialog, proving that it needs nothing of the build folder.
#   installed_program.sh BUILD_DIR install   cmake --install into a staged prefix
#   installed_program.sh BUILD_DIR package   cpack's Debian package, unpacked with dpkg-deb -x
set -euo pipefail
build=$(cd "$1" && pwd -P)
mode=$2
stage=$(mktemp -d "${TMPDIR:-/tmp}/marivelt-installed.XXXXXX")
program_pid=""
finish() {
  if [ -n "$program_pid" ]; then kill -9 "$program_pid" 2>/dev/null || true; fi
  rm -rf "$stage"
}
trap finish EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

case "$mode" in
  install)
    cmake --install "$build" --prefix "$stage/root/usr" >"$stage/install.log" || fail "cmake --install: $(cat "$stage/install.log")"
    ;;
  package)
    (cd "$build" && cpack -G DEB -B "$stage/package" >"$stage/cpack.log" 2>&1) || fail "cpack: $(cat "$stage/cpack.log")"
    debs=("$stage"/package/marivelt_*.deb)
    [ -f "${debs[0]}" ] || fail "cpack made no package: $(cat "$stage/cpack.log")"
    dpkg-deb -I "${debs[0]}" >"$stage/control" || fail "dpkg-deb -I cannot read ${debs[0]}"
    grep -q '^ Package: marivelt$' "$stage/control" || fail "the package is not named marivelt: $(cat "$stage/control")"
    grep -q '^ Depends: .*libqt6widgets6' "$stage/control" || fail "the package does not depend on Qt: $(cat "$stage/control")"
    dpkg-deb -x "${debs[0]}" "$stage/root"
    ;;
  *) fail "unknown mode $mode" ;;
esac

root="$stage/root/usr"
folder="$root/lib/marivelt"
[ -x "$folder/marivelt" ] || fail "no executable at $folder/marivelt"
[ "$(readlink "$root/bin/marivelt")" = ../lib/marivelt/marivelt ] || fail "bin/marivelt does not link to the program"
for file in resources/fonts/Inter-Regular.otf resources/icons/lock.svg ui/themes/dark.qss ui/themes/terminal_schemes.json; do
  [ -f "$folder/$file" ] || fail "$file is not installed"
done
[ -f "$root/share/applications/marivelt.desktop" ] || fail "no desktop entry"
[ -f "$root/share/icons/hicolor/256x256/apps/marivelt.png" ] || fail "no icon"

# Every library of the program is found inside the prefix, never in the build folder.
for binary in "$folder/marivelt" "$folder"/libmarivelt_*.so; do
  ldd "$binary" >"$stage/ldd" || fail "ldd $binary"
  if grep -q "not found" "$stage/ldd"; then fail "$binary: $(grep 'not found' "$stage/ldd")"; fi
  if grep -qF "$build" "$stage/ldd"; then fail "$binary reaches the build folder: $(grep -F "$build" "$stage/ldd")"; fi
  while read -r name _ path _; do
    case "$name" in libmarivelt_*) [ "$path" = "$(cd "$folder" && pwd -P)/$name" ] || fail "$binary takes $name from $path" ;; esac
  done <"$stage/ldd"
done

# Started through bin/ as a user would, with a home of its own and a temporary folder of its
# own (the single-instance socket lies there, so no other copy answers in its place).
mkdir -p "$stage/home" "$stage/tmp"
chmod 700 "$stage/tmp"
env -u MARIVELT_HOME HOME="$stage/home" XDG_CONFIG_HOME="$stage/home/.config" XDG_DATA_HOME="$stage/home/.local/share" \
  XDG_RUNTIME_DIR="$stage/tmp" TMPDIR="$stage/tmp" QT_QPA_PLATFORM=offscreen \
  "$root/bin/marivelt" >"$stage/program.log" 2>&1 &
program_pid=$!
disown "$program_pid"
for _ in $(seq 1 1200); do
  if grep -q "Asking for a new master password" "$stage/program.log"; then break; fi
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its first dialog: $(cat "$stage/program.log")"
  sleep 0.1
done
grep -q "Asking for a new master password" "$stage/program.log" || fail "no first dialog within 120 s: $(cat "$stage/program.log")"
grep -qF "Database initialized: $stage/home/" "$stage/program.log" || fail "the program did not keep its data in its home: $(cat "$stage/program.log")"
# What the running process mapped, not only what ldd predicts.
maps=$(grep -o '/[^ ]*libmarivelt_[a-z]*\.so' "/proc/$program_pid/maps" | sort -u)
[ "$(echo "$maps" | wc -l)" -eq 6 ] || fail "the program mapped these libraries: $maps"
if echo "$maps" | grep -qvF "$(cd "$folder" && pwd -P)/"; then fail "the program mapped a library from outside the prefix: $maps"; fi
echo "the installed program ($mode) started to its first dialog from $folder"
