#!/usr/bin/env bash
# The shared library's interface as the dynamic linker sees it: exactly the
# two entry points exported, SONAME libdvmux.so.1, and no library needed
# beyond libc (libstdc++, libm and libgcc_s are tolerated, should a build
# ever pull them in).
set -euo pipefail
cd "$(dirname "$0")/../.."
lib=${1:-build/libdvmux.so.1}
status=0

[ -e "$lib" ] || { echo "symbols: $lib does not exist (build first)" >&2; exit 1; }

# The version script tags both functions with the node DVMUX_1; nm lists the
# node itself as an absolute symbol and appends @@NODE to the names.
nodes=$(objdump -p "$lib" | awk '/^Version definitions:/ {v = 1; next} v && NF == 0 {v = 0} v {print $NF}')
exported=$(nm -D --defined-only "$lib" |
  awk -v nodes=" $(echo $nodes) " '{name = $NF; sub(/@.*/, "", name)
       if ($2 == "A" && index(nodes, " " name " ")) next; print name}' | sort | tr '\n' ' ')
if [ "$exported" != "dv_muxGetAPIExt dv_muxaudio " ]; then
  echo "symbols: $lib exports [$exported], expected [dv_muxGetAPIExt dv_muxaudio]" >&2
  status=1
fi

soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
if [ "$soname" != "libdvmux.so.1" ]; then
  echo "symbols: SONAME of $lib is '$soname', expected libdvmux.so.1" >&2
  status=1
fi

needed=$(objdump -p "$lib" | awk '$1 == "NEEDED" {print $2}')
for n in $needed; do
  case $n in
    libc.so.*) ;;
    libstdc++.so.* | libm.so.* | libgcc_s.so.*) echo "symbols: note: $lib needs $n" ;;
    *) echo "symbols: $lib needs $n, which it may not" >&2; status=1 ;;
  esac
done

[ $status -eq 0 ] && echo "symbols: $lib exports dv_muxaudio and dv_muxGetAPIExt, SONAME $soname, needs: $(echo ${needed:-no other library})"
exit $status
