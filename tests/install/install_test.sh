#!/usr/bin/env bash
# Installs halvorn into staging directories (DESTDIR) and builds and runs the
# example host against each staged tree, once through pkg-config and once
# through find_package. Three installations:
#   debian     a separate build configured with prefix /usr, installed as
#              configured (on Debian the library goes to lib/<multiarch>)
#   usr        this build tree installed with --prefix /usr
#   usr-local  this build tree installed with --prefix /usr/local (README)
# pkg-config must name exactly the staged include and library directories,
# and each host must compress a sample through the staged library.
#   install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR C_COMPILER CXX_COMPILER
# WORK_DIR keeps the separate build between runs, so only the first run
# compiles the library again.
set -euo pipefail
src=$1 build=$2 work=$3 cc=$4 cxx=$5
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# Full path of a GNUInstallDirs directory of a build under a prefix.
full_dir() {
  local dir
  dir=$(cache_value "$1" "$2")
  case "$dir" in
    /*) echo "$dir" ;;
    *) echo "${3%/}/$dir" ;;
  esac
}

debian_build="$work/debian-build"
cmake -S "$src" -B "$debian_build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF -DHV_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$debian_build" --target halvorn >/dev/null

sample="$src/examples/samples/blocks/packages.json"
for layout in debian usr usr-local; do
  case "$layout" in
    debian) tree="$debian_build" prefix=/usr args=() ;;
    usr) tree="$build" prefix=/usr args=(--prefix /usr) ;;
    usr-local) tree="$build" prefix=/usr/local args=(--prefix /usr/local) ;;
  esac
  stage="$work/stage-$layout"
  rm -rf "$stage" "$work/consumer-$layout"
  DESTDIR="$stage" cmake --install "$tree" "${args[@]}" >/dev/null
  libdir=$(full_dir "$tree" CMAKE_INSTALL_LIBDIR "$prefix")
  includedir=$(full_dir "$tree" CMAKE_INSTALL_INCLUDEDIR "$prefix")
  echo "== $layout: prefix $prefix, libdir $libdir, includedir $includedir"
  [ -f "$stage$libdir/libhalvorn.so" ] || fail "$layout: no $libdir/libhalvorn.so"
  [ -f "$stage$includedir/halvorn.h" ] || fail "$layout: no $includedir/halvorn.h"

  # pkg-config over the staged tree: the sysroot is put in front of the
  # directories the .pc file names.
  export PKG_CONFIG_SYSROOT_DIR="$stage" PKG_CONFIG_LIBDIR="$stage$libdir/pkgconfig"
  export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
  cflags=$(pkg-config --cflags halvorn) || fail "$layout: pkg-config finds no halvorn"
  libs=$(pkg-config --libs halvorn) || true
  [ "$(echo $cflags)" = "-I$stage$includedir" ] || fail "$layout: pkg-config --cflags gives '$cflags'"
  [ "$(echo $libs)" = "-L$stage$libdir -lhalvorn" ] || fail "$layout: pkg-config --libs gives '$libs'"
  unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR PKG_CONFIG_ALLOW_SYSTEM_CFLAGS PKG_CONFIG_ALLOW_SYSTEM_LIBS
  if "$cc" -std=c11 -o "$work/host-pc-$layout" "$src/examples/hv_host.c" $cflags $libs; then
    out=$(LD_LIBRARY_PATH="$stage$libdir" "$work/host-pc-$layout" block "$sample") || true
    [[ "$out" == '{"kind":"compressed","transform":"nested",'* ]] || fail "$layout: the pkg-config host printed '${out:0:80}'"
  else
    fail "$layout: the host does not build through pkg-config"
  fi

  # find_package with the staged prefix on CMAKE_PREFIX_PATH.
  consumer="$work/consumer-$layout"
  if cmake -S "$src/tests/install/consumer" -B "$consumer" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$stage$prefix" -DHV_HOST_SOURCE="$src/examples/hv_host.c" >/dev/null &&
      cmake --build "$consumer" >/dev/null; then
    found=$(cache_value "$consumer" halvorn_DIR)
    [ "$found" = "$stage$libdir/cmake/halvorn" ] || fail "$layout: find_package found '$found'"
    out=$(LD_LIBRARY_PATH="$stage$libdir" "$consumer/hv_host" block "$sample") || true
    [[ "$out" == '{"kind":"compressed","transform":"nested",'* ]] || fail "$layout: the find_package host printed '${out:0:80}'"
  else
    fail "$layout: the host does not build through find_package"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all installations work"
