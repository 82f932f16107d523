#!/usr/bin/env bash
# Packaging checks: build with the static library and the HTML reference,
# install into a temporary prefix, check the SONAME, the exported symbols and
# the header on its own, build the example host against the install with
# CMake's find_package and with pkg-config (also after moving the install
# tree), run it, and make the Debian package, install it with dpkg, use it,
# and remove it again. Parts that need the dvmux tool are skipped with a
# message when the tool is not built; the dpkg round trip needs root.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
jobs=$(nproc)
work=$(mktemp -d /tmp/dvmux-package.XXXXXX)
deb_installed=0

cleanup() {
  if [ "$deb_installed" = 1 ]; then
    dpkg --purge dvmux >/dev/null || echo "package: could not remove the dvmux package" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package: $*" >&2
  exit 1
}
step() { echo "-- package: $*"; }

# --- Build and install into a temporary prefix -----------------------------
step "configure and build (static library and Doxygen reference on)"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDVMUX_BUILD_TESTS=OFF -DDVMUX_BUILD_STATIC=ON -DDVMUX_DOCS=ON >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure failed"; }
# Doxygen runs with WARN_AS_ERROR, so a warning fails this build.
cmake --build "$work/build" -j "$jobs" >"$work/build.log" ||
  { tail -50 "$work/build.log"; cat "$work/build/docs/doxygen-warnings.txt" 2>/dev/null; fail "build failed"; }
warnings=$(grep -c . "$work/build/docs/doxygen-warnings.txt" || true)
echo "doxygen warnings: $warnings"
[ "$warnings" = 0 ] || fail "Doxygen reported warnings"
[ -f "$work/build/docs/html/dvmux_8h.html" ] || fail "no HTML reference for dvmux.h"

prefix=$work/p
step "install into $prefix"
cmake --install "$work/build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f -o -type l | sort | grep -v '^./share/doc/dvmux/html/')
for f in include/dvmux.h include/dvmux_codes.h lib/libdvmux.so.1.0.0 lib/libdvmux.so.1 lib/libdvmux.so lib/libdvmux.a \
  lib/cmake/dvmux/dvmuxConfig.cmake lib/cmake/dvmux/dvmuxConfigVersion.cmake \
  lib/cmake/dvmux/dvmuxTargets.cmake lib/pkgconfig/dvmux.pc; do
  [ -e "$prefix/$f" ] || fail "install lacks $f"
done
grep -rq "$work/build\|$src" "$prefix/lib/cmake" "$prefix/lib/pkgconfig" &&
  fail "installed package files name the build or source tree"

soname=$(objdump -p "$prefix/lib/libdvmux.so.1.0.0" | awk '$1 == "SONAME" {print $2}')
echo "SONAME $soname"
[ "$soname" = libdvmux.so.1 ] || fail "SONAME is '$soname', not libdvmux.so.1"
exported=$(nm -D --defined-only "$prefix/lib/libdvmux.so.1" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
[ "$exported" = "dv_muxGetAPIExt@@DVMUX_1 dv_muxaudio@@DVMUX_1 " ] ||
  fail "the shared library exports '$exported'"

# --- The installed header on its own, with every warning on ----------------
step "header compiles alone as C and C++"
printf '#include <dvmux.h>\n#include <dvmux_codes.h>\nextern dv_mux_settings header_only;\ndv_mux_settings header_only;\n' >"$work/h.c"
cp "$work/h.c" "$work/h.cpp"
strict="-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wundef -Wcast-align -Werror"
for std in c99 c11 c17; do
  gcc -std=$std $strict -Wstrict-prototypes -Wmissing-prototypes -I"$prefix/include" -c "$work/h.c" -o "$work/h.o"
done
for std in c++98 c++11 c++17 c++20; do
  g++ -std=$std $strict -Wold-style-cast -Wzero-as-null-pointer-constant -I"$prefix/include" -c "$work/h.cpp" -o "$work/h.o"
done
if command -v clang >/dev/null; then
  clang -std=c99 -Weverything -Werror -I"$prefix/include" -c "$work/h.c" -o "$work/h.o"
  clang++ -std=c++20 -Weverything -Wno-c++98-compat -Werror -I"$prefix/include" -c "$work/h.cpp" -o "$work/h.o"
fi

# --- The example against the install, both ways ---------------------------
# check_example INPUT BINARY [env...]: runs mux_tone on INPUT ('-': a frame it
# builds itself), which muxes a stereo tone and writes the frame; FFmpeg must
# read back as many stereo samples as mux_tone says it wrote.
check_example() {
  local in=$1 bin=$2 out=$work/ex-$RANDOM.dv
  shift 2
  env "$@" "$bin" "$in" "$out" | tee "$work/ex.log"
  grep -q "^dv_muxaudio: 0 DVMUX_OK" "$work/ex.log" || fail "$bin did not report DVMUX_OK"
  if command -v ffmpeg >/dev/null; then
    local n bytes
    n=$(awk '/samples per channel/ {print $1}' "$work/ex.log")
    bytes=$(ffmpeg -v fatal -i "$out" -f s16le -acodec pcm_s16le - | wc -c)
    [ "$bytes" = $((4 * n)) ] ||
      fail "FFmpeg reads $bytes bytes of audio from the example's frame, not $((4 * n))"
  fi
}

build_with_cmake() {  # build_with_cmake DIR PREFIX [cmake args...]
  local dir=$1 pfx=$2
  shift 2
  cmake -S "$src/examples" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$pfx" "$@" >/dev/null
  cmake --build "$dir" >/dev/null
}

build_with_pkgconfig() {  # build_with_pkgconfig DIR PKG_CONFIG_PATH
  mkdir -p "$1"
  (cd "$1" && PKG_CONFIG_PATH="$2" make -s -f "$src/examples/Makefile" \
    CFLAGS="-O2 -Wall -Wextra -Wpedantic -Wconversion -Werror" mux_tone)
}

step "example with find_package(dvmux)"
build_with_cmake "$work/ex-cmake" "$prefix"
check_example - "$work/ex-cmake/mux_tone"

step "example with pkg-config"
build_with_pkgconfig "$work/ex-pc" "$prefix/lib/pkgconfig"
check_example - "$work/ex-pc/mux_tone" LD_LIBRARY_PATH="$prefix/lib"

step "example linked with the static library"
build_with_cmake "$work/ex-static" "$prefix" -DMUX_TONE_STATIC=ON
if objdump -p "$work/ex-static/mux_tone" | grep -q 'NEEDED.*libdvmux'; then
  fail "the static example still needs libdvmux.so"
fi
check_example - "$work/ex-static/mux_tone"

step "install tree moved elsewhere"
mv "$prefix" "$work/moved"
build_with_cmake "$work/ex-cmake-moved" "$work/moved"
check_example - "$work/ex-cmake-moved/mux_tone"
build_with_pkgconfig "$work/ex-pc-moved" "$work/moved/lib/pkgconfig"
check_example - "$work/ex-pc-moved/mux_tone" LD_LIBRARY_PATH="$work/moved/lib"
if [ -x "$work/moved/bin/dvmux" ]; then
  "$work/moved/bin/dvmux" --version || fail "the installed dvmux does not run from a moved tree"
fi
mv "$work/moved" "$prefix"

# --- The installed tool ----------------------------------------------------
if [ -x "$prefix/bin/dvmux" ]; then
  step "installed dvmux tool"
  "$prefix/bin/dvmux" demo -o "$work/demo.dv" --seconds 1
  [ -s "$work/demo.dv" ] || fail "dvmux demo wrote no file"
  check_example "$work/demo.dv" "$work/ex-cmake/mux_tone"
  [ -f "$prefix/share/man/man1/dvmux.1" ] || fail "the manual page is not installed"
else
  echo "package: the dvmux tool is not built; skipping the tool checks"
fi
if command -v groff >/dev/null && [ -f "$src/docs/dvmux.1" ]; then
  step "manual page renders without warnings"
  groff -man -Tutf8 -ww -z "$src/docs/dvmux.1" 2>"$work/man.log"
  [ ! -s "$work/man.log" ] || { cat "$work/man.log"; fail "groff warns about docs/dvmux.1"; }
fi

# --- Debian package ---------------------------------------------------------
if ! command -v dpkg-deb >/dev/null; then
  echo "package: dpkg-deb not found; skipping the Debian package"
  exit 0
fi
step "Debian package with CPack"
(cd "$work/build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work/build"/dvmux_*.deb)
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/html/' >"$work/deb.list"
cat "$work/deb.list"
for f in ./usr/include/dvmux.h ./usr/include/dvmux_codes.h ./usr/lib/libdvmux.so.1 ./usr/lib/pkgconfig/dvmux.pc \
  ./usr/lib/cmake/dvmux/dvmuxConfig.cmake; do
  grep -qx "$f" "$work/deb.list" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in *libc6*) ;; *) fail "the package does not depend on libc6";; esac
if [ -x "$prefix/bin/dvmux" ]; then
  grep -qx ./usr/bin/dvmux "$work/deb.list" || fail "the package lacks the dvmux tool"
fi

if [ "$(id -u)" != 0 ]; then
  echo "package: not root; skipping the dpkg -i round trip"
  exit 0
fi
if dpkg-query -W -f='${Status}' dvmux 2>/dev/null | grep -q "install ok installed"; then
  echo "package: a dvmux package is already installed here; skipping the dpkg -i round trip"
  exit 0
fi
step "dpkg -i"
deb_installed=1  # from here on, also a failed dpkg -i is cleaned up on exit
dpkg -i "$deb"
dpkg -L dvmux | grep -q '/libdvmux.so.1$' || fail "dpkg -L does not list libdvmux.so.1"
# The system copy: no prefix path, no library path.
build_with_cmake "$work/ex-sys-cmake" ""
check_example - "$work/ex-sys-cmake/mux_tone"
build_with_pkgconfig "$work/ex-sys-pc" ""
check_example - "$work/ex-sys-pc/mux_tone"
if [ -x /usr/bin/dvmux ] && dpkg -S /usr/bin/dvmux >/dev/null 2>&1; then
  (cd "$work" && /usr/bin/dvmux demo -o "$work/demo-sys.dv" --seconds 1)
  [ -s "$work/demo-sys.dv" ] || fail "the packaged dvmux demo wrote no file"
else
  echo "package: the package has no dvmux tool; skipping the packaged demo"
fi
step "dpkg -r"
dpkg -r dvmux
dpkg --purge dvmux >/dev/null
deb_installed=0
[ ! -e /usr/lib/libdvmux.so.1 ] || fail "dpkg -r left libdvmux.so.1 behind"
if dpkg-query -W dvmux >/dev/null 2>&1; then fail "dpkg still knows the dvmux package"; fi
echo "package: all checks passed"
