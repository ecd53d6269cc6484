#!/usr/bin/env bash
# Installs a build of the tree into a scratch prefix and checks what an application gets there:
# the public headers of the tree and no others are installed, each compiles on its own, the
# example application builds against the prefix with the CMake package and with pkg-config
# alone, its tests pass under ytester, and the installed application works on a private bus:
# started by activation through yapplication, asked with ydbus, and told of a setting that
# ysettings changed; and yresource reads the bundle embedded in the installed program.
#
#   example_check.sh BUILD-DIR SOURCE-DIR LIBDIR
set -euo pipefail
build=$1 source=$2 libdir=$3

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

prefix=$work/yarvel
step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

step "the installed libraries"
expect "libraries" "libyarvel-core.a libyarvel-io.a libyarvel-object.a libyarvel-test.a" \
  "$(cd "$prefix/$libdir" && echo *.a)"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
expect "tool variable" "$prefix/bin/yarvel-compile-resources" \
  "$(pkg-config --variable=yarvel_compile_resources yarvel-io)"
for variable in yarvel-io:yarvel_compile_schemas yarvel-object:yarvel_genmarshal yarvel-test:ytester; do
  path=$(pkg-config --variable="${variable#*:}" "${variable%%:*}")
  [ -x "$path" ] || fail "pkg-config ${variable%%:*} ${variable#*:} names [$path], not a program"
done
expect "schemasdir" "$prefix/share/yarvel/schemas" "$(pkg-config --variable=schemasdir yarvel-io)"

step "the installed headers are the public headers of the tree"
# A header that nothing else includes would otherwise drop out of the install list unnoticed.
diff <(cd "$source/base/include" && find yarvel -name '*.h' | sort) \
  <(cd "$prefix/include" && find yarvel -name '*.h' | sort) ||
  fail "the installed headers are not those of base/include (<: not installed, >: not public)"

step "every installed header compiles on its own"
cflags=$(pkg-config --cflags yarvel-io yarvel-object yarvel-test)
count=0
while IFS= read -r header; do
  name=${header#"$prefix/include/"}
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

app=$work/app
step "the example with find_package(Yarvel)"
cmake -S "$source/examples" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_INSTALL_PREFIX="$app" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
ctest --test-dir "$work/cmake-build" --output-on-failure
grep -q '<testcase path="/example/settings/read-write-reset">' "$work/cmake-build/example.xml" ||
  fail "the ytester report of the example's tests is missing"
grep -q 'result="failed"' "$work/cmake-build/example.xml" && fail "the report holds a failed case"
# A staged install compiles the staged schema folder, and nothing outside it.
DESTDIR=$work/stage cmake --install "$work/cmake-build" >/dev/null
[ -s "$work/stage$app/share/yarvel/schemas/yschemas.compiled" ] || fail "staged schemas not compiled"
[ ! -e "$app" ] || fail "a staged install wrote into the real prefix"
cmake --install "$work/cmake-build" >/dev/null
[ -s "$app/share/yarvel/schemas/yschemas.compiled" ] || fail "installed schemas not compiled"

step "yarvel_add_test fails a failing test program"
cmake -S "$source/tests/sdk/failing" -B "$work/failing" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/failing" >/dev/null
for name in failing-case bad-exit; do
  ! ctest --test-dir "$work/failing" -R "^$name\$" >/dev/null || fail "ctest passed $name"
done
ctest --test-dir "$work/failing" -R '^hangs$' > "$work/hangs.log" &&
  fail "ctest passed a test program that hangs"
grep -q 'hangs .*Timeout' "$work/hangs.log" || fail "the hanging test did not end by its TIMEOUT"
ctest --test-dir "$work/failing" -R '^bad-exit$' --show-only=json-v1 | grep -q '"value" : 300' ||
  fail "yarvel_add_test set no TIMEOUT by default"
grep -q '<testcase path="/sdk/fails">' "$work/failing/failing-case.xml" &&
  grep -q 'result="failed"' "$work/failing/failing-case.xml" ||
  fail "the report of failing-case does not show the failed case"

step "the example with pkg-config alone"
mkdir "$work/pc-build"
make -s -C "$source/examples/pkg-config" O="$work/pc-build" >/dev/null
expect "pkg-config build" "Hello from the embedded bundle" \
  "$("$work/pc-build/yarvel-example" --print /org/yarvel/Example/greeting.txt)"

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

step "yresource looks inside the installed program"
program=$app/bin/yarvel-example
expect "sections" ".yresource.example" "$(yresource sections "$program")"
expect "list" "$(printf '/org/yarvel/Example/about.txt\n/org/yarvel/Example/greeting.txt')" \
  "$(yresource list "$program")"
expect "extract" "$(cat "$source/examples/data/about.txt")" \
  "$(yresource extract "$program" /org/yarvel/Example/about.txt)"

step "done"
