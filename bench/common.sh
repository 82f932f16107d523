# Shared by the command-level benchmark scripts (sourced, not run): the
# tools they need, the dvmux command of the build folder (built when
# missing), and the machine and disk they measure.

# bench_need NAME TOOL...: fails with one sentence when a tool is missing.
bench_need() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is not installed (bash scripts/deps installs it)" >&2; exit 1; }
  done
}

# bench_dvmux NAME BUILD [CMAKE OPTION]...: sets dvmux to the absolute path
# of BUILD/tools/dvmux, configuring and building it first when missing.
bench_dvmux() {
  local name=$1 build=$2
  shift 2
  if [ ! -x "$build/tools/dvmux" ]; then
    if [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja "$@" >/dev/null; then
      cmake --build "$build" --target dvmux_tool >/dev/null 2>&1 || true
    fi
  fi
  dvmux=$(realpath "$build/tools/dvmux" 2>/dev/null || true)
  if [ -z "$dvmux" ] || [ ! -x "$dvmux" ]; then
    echo "$name: $build/tools/dvmux does not exist (the dvmux command is not built); nothing measured" >&2
    exit 1
  fi
}

# bench_machine WORK: the CPUs and the disk of the folder measured.
bench_machine() {
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "disk of $1: $(df -h --output=source,fstype "$1" | tail -1)"
  echo
}
