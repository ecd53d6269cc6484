#!/usr/bin/env bash
# Installs a build of the tree into a scratch prefix and checks what an application gets there:
# the shared libraries with their SONAME beside the archives (what they export is the test of
# scripts/check-exports); the public headers of the tree and no others are installed, each
# compiles on its own; the example application builds against the prefix with the CMake package,
# with pkg-config alone and with Meson (both shared and static), and its tests pass under
# ytester; a staged install ships no compiled schema folder while a plain one compiles it; a
# C-only project links against a development-only install; a bundle made with
# yarvel_add_resources' options in a static library serves the program that links it; the
# installed application works on a private bus: started by activation through yapplication,
# asked with ydbus, and told of a setting that ysettings changed; yresource reads the bundle
# embedded in the installed program. Then the prefix is moved and the three builds are made
# again from the moved one.
#
#   example_check.sh BUILD-DIR SOURCE-DIR LIBDIR SHARED
#
# SHARED is the build's YARVEL_SHARED_LIBS: without the shared libraries, the applications link
# the archives, and a C-only project is told that it cannot.
set -euo pipefail
build=$1 source=$2 libdir=$3 shared=$4
case $shared in ON | on | 1 | TRUE | true | YES | yes) shared=1 ;; *) shared="" ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/yarvel-sdk.XXXXXX")
bus_pid="" app_pid=""
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
# quiet COMMAND...: runs a build step, showing its output only when it fails.
quiet() {
  local log
  log=$("$@" 2>&1) || { echo "$log" >&2; fail "$*"; }
}
greeting="Hello from the embedded bundle"

prefix=$work/yarvel
step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

step "the installed libraries"
libraries="yarvel-core yarvel-io yarvel-object yarvel-test"
for library in $libraries; do
  [ -f "$prefix/$libdir/lib$library.a" ] || fail "lib$library.a is not installed"
  so=$prefix/$libdir/lib$library.so
  if [ -z "$shared" ]; then
    [ ! -e "$so" ] || fail "lib$library.so is installed by a build without shared libraries"
    continue
  fi
  [ -L "$so" ] || fail "lib$library.so is not installed"
  expect "SONAME of lib$library.so" "Library soname: [lib$library.so.0]" \
    "$(readelf -d "$so" | sed -n 's/.*(SONAME) *//p')"
done

# pkg-config-variables PREFIX: the programs the pkg-config variables name are those of PREFIX.
pkg_config_variables() {
  expect "tool variable" "$1/bin/yarvel-compile-resources" \
    "$(realpath -m "$(pkg-config --variable=yarvel_compile_resources yarvel-io)")"
  for variable in yarvel-io:yarvel_compile_schemas yarvel-object:yarvel_genmarshal yarvel-test:ytester; do
    path=$(pkg-config --variable="${variable#*:}" "${variable%%:*}")
    [ -x "$path" ] || fail "pkg-config ${variable%%:*} ${variable#*:} names [$path], not a program"
  done
  expect "schemasdir" "$1/share/yarvel/schemas" "$(realpath -m "$(pkg-config --variable=schemasdir yarvel-io)")"
}
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
pkg_config_variables "$prefix"

step "the installed headers are the public headers of the tree"
# A header that nothing else includes would otherwise drop out of the install list unnoticed.
diff <(cd "$source/base/include" && find yarvel -name '*.h' | sort) \
  <(cd "$prefix/include" && find yarvel -name '*.h' | sort) ||
  fail "the installed headers are not those of base/include (<: not installed, >: not public)"

step "every installed header compiles on its own, from the prefix and the standard headers alone"
cflags=$(pkg-config --cflags yarvel-io yarvel-object yarvel-test)
# The files a translation unit reads, outside the prefix.
outside_files() {
  c++ -std=c++20 $cflags -M -x c++ - | tr -d '\\' | tr ' ' '\n' | grep '^/' |
    grep -v "^$prefix/" | sort -u
}
standard=$(printf '#include <%s>\n' bits/stdc++.h unistd.h dirent.h sys/types.h | outside_files)
count=0
while IFS= read -r header; do
  name=${header#"$prefix/include/"}
  extra=$(echo "#include <$name>" | outside_files | comm -23 - <(echo "$standard"))
  [ -z "$extra" ] || fail "$name reads headers from outside the prefix: $extra"
  echo "#include <$name>" | c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only $cflags -x c++ - ||
    fail "$name does not compile alone as C++"
  case $name in
    yarvel/core/* | yarvel/io/* | yarvel/test/*) ;;
    *) echo "#include <$name>" | cc -std=c99 -Wall -Wextra -Werror -fsyntax-only $cflags -x c - ||
         fail "$name does not compile alone as C" ;;
  esac
  count=$((count + 1))
done < <(find "$prefix/include/yarvel" -name '*.h' | sort)
[ "$count" -gt 0 ] || fail "no headers installed"

# with_cmake PREFIX BUILD-DIR [cmake options...]: configures, builds and tests the example.
with_cmake() {
  local yarvel=$1 dir=$2
  shift 2
  quiet cmake -S "$source/examples" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$yarvel" "$@"
  quiet cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure >/dev/null || fail "the example's tests failed ($dir)"
  grep -q '<testcase path="/example/settings/read-write-reset">' "$dir/example.xml" ||
    fail "the ytester report of the example's tests is missing"
  ! grep -q 'result="failed"' "$dir/example.xml" || fail "the report holds a failed case"
  grep -q '<testcase name="/example/settings/read-write-reset"' "$dir/example-junit.xml" ||
    fail "the JUnit report of the example's tests is missing"
}
# with_pkg_config PREFIX BUILD-DIR [STATIC=1]: builds the program with the Makefile and runs it.
with_pkg_config() {
  local yarvel=$1 dir=$2
  shift 2
  mkdir "$dir"
  quiet make -s -C "$source/examples/pkg-config" O="$dir" "$@"
  expect "pkg-config build $*" "$greeting" \
    "$(LD_LIBRARY_PATH=$yarvel/$libdir "$dir/yarvel-example" --print /org/yarvel/Example/greeting.txt)"
}
# with_meson BUILD-DIR [meson options...]: configures, builds and tests the example.
with_meson() {
  local dir=$1
  shift
  quiet meson setup "$dir" "$source/examples" "$@"
  quiet meson compile -C "$dir"
  meson test -C "$dir" >/dev/null || fail "the example's tests failed under Meson ($dir)"
}

app=$work/app
step "the example with find_package(Yarvel)"
with_cmake "$prefix" "$work/cmake-build" -DCMAKE_INSTALL_PREFIX="$app"
# A staged install leaves the shared schema folder to the package's installation; a plain
# install compiles it.
DESTDIR=$work/stage cmake --install "$work/cmake-build" >/dev/null
[ -f "$work/stage$app/share/yarvel/schemas/org.yarvel.Example.yschema.xml" ] || fail "schema not staged"
[ ! -e "$work/stage$app/share/yarvel/schemas/yschemas.compiled" ] || fail "a staged install compiled the schemas"
[ ! -e "$app" ] || fail "a staged install wrote into the real prefix"
cmake --install "$work/cmake-build" >/dev/null
[ -s "$app/share/yarvel/schemas/yschemas.compiled" ] || fail "installed schemas not compiled"

step "yarvel_add_test fails a failing test program"
quiet cmake -S "$source/tests/sdk/failing" -B "$work/failing" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/failing"
for name in failing-case bad-exit; do
  ! ctest --test-dir "$work/failing" -R "^$name\$" >/dev/null || fail "ctest passed $name"
done
ctest --test-dir "$work/failing" -R '^hangs$' > "$work/hangs.log" &&
  fail "ctest passed a test program that hangs"
grep -q 'hangs .*Timeout' "$work/hangs.log" || fail "the hanging test did not end by its TIMEOUT"
ctest --test-dir "$work/failing" -R '^bad-exit$' --show-only=json-v1 | grep -q '"value" : 300' ||
  fail "yarvel_add_test set no TIMEOUT by default"
ctest --test-dir "$work/failing" -R '^hangs$' > "$work/hangs.log" &&
  fail "ctest passed a test program that hangs"
grep -q 'hangs .*Timeout' "$work/hangs.log" || fail "the hanging test did not end by its TIMEOUT"
ctest --test-dir "$work/failing" -R '^bad-exit$' --show-only=json-v1 | grep -q '"value" : 300' ||
  fail "yarvel_add_test set no TIMEOUT by default"
grep -q '<testcase path="/sdk/fails">' "$work/failing/failing-case.xml" &&
  grep -q 'result="failed"' "$work/failing/failing-case.xml" ||
  fail "the report of failing-case does not show the failed case"

step "the example with pkg-config alone, shared and static"
with_pkg_config "$prefix" "$work/pc-build"
if [ -n "$shared" ]; then
  readelf -d "$work/pc-build/yarvel-example" | grep -q 'NEEDED.*libyarvel-io.so.0' ||
    fail "the pkg-config build did not link the shared libyarvel-io"
fi
with_pkg_config "$prefix" "$work/pc-static" STATIC=1
! readelf -d "$work/pc-static/yarvel-example" | grep -q 'NEEDED.*libyarvel' ||
  fail "the static pkg-config build needs a shared Yarvel library"

step "the example with Meson, shared and static"
with_meson "$work/meson-build" --prefix="$work/meson-app"
DESTDIR=$work/meson-stage meson install -C "$work/meson-build" >/dev/null
[ -f "$work/meson-stage$work/meson-app/share/yarvel/schemas/org.yarvel.Example.yschema.xml" ] ||
  fail "Meson: schema not staged"
[ ! -e "$work/meson-stage$work/meson-app/share/yarvel/schemas/yschemas.compiled" ] ||
  fail "Meson: a staged install compiled the schemas"
meson install -C "$work/meson-build" >/dev/null
[ -s "$work/meson-app/share/yarvel/schemas/yschemas.compiled" ] || fail "Meson: installed schemas not compiled"
with_meson "$work/meson-static" -Dstatic=true
! readelf -d "$work/meson-static/yarvel-example" | grep -q 'NEEDED.*libyarvel' ||
  fail "the static Meson build needs a shared Yarvel library"

step "a C program against the development component alone"
cmake --install "$build" --prefix "$work/devel" --component development >/dev/null
[ ! -e "$work/devel/bin" ] || fail "the development component installs programs"
if [ -n "$shared" ]; then
  quiet cmake -S "$source/tests/sdk/c-only" -B "$work/c-only" -G Ninja -DCMAKE_PREFIX_PATH="$work/devel"
  quiet cmake --build "$work/c-only"
  expect "C-only program" "YObject" "$("$work/c-only/c-only")"
else
  ! cmake -S "$source/tests/sdk/c-only" -B "$work/c-only" -G Ninja -DCMAKE_PREFIX_PATH="$work/devel" \
    > "$work/c-only.log" 2>&1 || fail "a C-only project configured against the archives alone"
  grep -q "only the static libraries" "$work/c-only.log" ||
    fail "a C-only project is not told why it cannot link the archives: $(cat "$work/c-only.log")"
fi

step "yarvel_add_resources: output name, C name, manual registration, hidden functions"
quiet cmake -S "$source/tests/sdk/resources" -B "$work/resources" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/resources"
expect "resources-check" "$(printf 'before: no\nafter: yes\nbundled')" "$("$work/resources/resources-check")"
! readelf -sW "$work/resources/CMakeFiles/bundle.dir/yarvel-resources/check-bundle.c.o" |
  grep -q 'FUNC *GLOBAL *DEFAULT .* check_' || fail "INTERNAL left the bundle's functions visible"

step "the installed application on a private bus"
export PATH=$prefix/bin:$PATH
export XDG_DATA_DIRS=$app/share:$prefix/share XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
unset YSETTINGS_SCHEMA_DIR YSETTINGS_BACKEND DESKTOP_STARTUP_ID
mkdir "$work/bus"
cat > "$work/bus/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$app/share/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# The bus starts services with its own environment, so the application sees the one set above.
dbus-daemon --config-file="$work/bus/bus.conf" --nofork --print-address=3 3>"$work/bus/address" &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/bus/address" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus/address")
[ -n "$DBUS_SESSION_BUS_ADDRESS" ] || fail "dbus-daemon did not start"

expect "list-apps" "org.yarvel.Example" "$(yapplication list-apps)"
expect "list-actions" "greet" "$(yapplication list-actions org.yarvel.Example)"
yapplication launch org.yarvel.Example
# The started application, so that it is stopped with the bus; the reply reads "(uint32 PID,)".
reply=$(ydbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.yarvel.Example)
app_pid=$(echo "$reply" | sed -n 's/^(uint32 \([0-9][0-9]*\),)$/\1/p')
[ -n "$app_pid" ] || fail "the application did not start on the bus: $reply"
yapplication action org.yarvel.Example greet
echo notes > "$work/notes.txt"
(cd "$work" && yapplication launch org.yarvel.Example notes.txt)

example() {  # example METHOD [ARGS...]: a call to the running application
  local method=$1
  shift
  ydbus call --session --dest org.yarvel.Example --object-path /org/yarvel/Example \
    --method "org.yarvel.Example.$method" "$@"
}
expect "History" "(['Activate', 'ActivateAction greet', 'Open file://$work/notes.txt'],)" \
  "$(example History)"
expect "Resource" "('Hello from the embedded bundle\\n',)" \
  "$(example Resource /org/yarvel/Example/greeting.txt)"

expect "ysettings get" "'Hello'" "$(ysettings get org.yarvel.Example greeting)"
expect "Greeting" "('Hello',)" "$(example Greeting)"
ysettings set org.yarvel.Example greeting "'Bonjour'"
for _ in $(seq 100); do [ "$(example Greeting)" = "('Bonjour',)" ] && break; sleep 0.1; done
expect "Greeting after ysettings set" "('Bonjour',)" "$(example Greeting)"
expect "LastChanged" "('greeting', 1)" "$(example LastChanged)"

step "busctl reads and writes the application's object as its description declares"
app_busctl() { busctl --address="$DBUS_SESSION_BUS_ADDRESS" "$@"; }
# One row a member, its columns separated by single spaces: name, kind, signature, result or
# value, flags.
listing=$(app_busctl introspect org.yarvel.Example /org/yarvel/Example | awk '{$1 = $1} 1')
for row in '.Open method asa{sv} - -' '.Greeting method - s -' '.Resource method s s -' \
  '.LastChanged method - si -' '.SettingChanged signal s - -' \
  '.Greeting property s "Bonjour" emits-change writable' '.Changes property i 1 emits-change'; do
  grep -qxF -- "$row" <<<"$listing" || fail "busctl introspect shows no [$row] in: $listing"
done
expect "busctl get-property" 's "Bonjour"' \
  "$(app_busctl get-property org.yarvel.Example /org/yarvel/Example org.yarvel.Example Greeting)"
app_busctl set-property org.yarvel.Example /org/yarvel/Example org.yarvel.Example Greeting s Salut
expect "greeting set through the bus" "'Salut'" "$(ysettings get org.yarvel.Example greeting)"

step "yresource looks inside the installed program"
program=$app/bin/yarvel-example
expect "sections" ".yresource.example" "$(yresource sections "$program")"
expect "list" "$(printf '/org/yarvel/Example/about.txt\n/org/yarvel/Example/greeting.txt')" \
  "$(yresource list "$program")"
expect "extract" "$(cat "$source/examples/data/about.txt")" \
  "$(yresource extract "$program" /org/yarvel/Example/about.txt)"

step "the three builds from the prefix moved elsewhere"
moved=$work/moved/yarvel
mkdir "$work/moved"
mv "$prefix" "$moved"
export PKG_CONFIG_PATH=$moved/$libdir/pkgconfig PATH=$moved/bin:${PATH#"$prefix/bin:"}
pkg_config_variables "$moved"
with_cmake "$moved" "$work/moved-cmake"
with_pkg_config "$moved" "$work/moved-pc"
with_pkg_config "$moved" "$work/moved-pc-static" STATIC=1
with_meson "$work/moved-meson"

step "done"
