#!/usr/bin/env bash
# Installs, builds, then runs every test with Qt's offscreen platform.
# Extra arguments go to ctest (for example: scripts/test.sh -L fbaccess).
# With -L (or --label-regex) only the test programs whose label matches are built, with what they
# link (for -L layers or -L fixtures: nothing); without it the program and every test program are
# built (the benchmarks and screenshot tools have their own targets: benchmarks, shots).
#   --sanitize address   AddressSanitizer + UBSan build in build-asan
#   --sanitize thread    ThreadSanitizer build in build-tsan
# A sanitizer build has its own folder (BUILD_DIR overrides it), 4 build jobs unless BUILD_JOBS
# says otherwise, no benchmarks, and reads its suppressions from tests/sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=${2:-}; shift 2 || { echo "test: --sanitize needs address or thread" >&2; exit 2; } ;;
    --sanitize=*) sanitize=${1#--sanitize=}; shift ;;
    *) ctest_args+=("$1"); shift ;;
  esac
done
if [ -n "$sanitize" ]; then
  supp=$PWD/tests/sanitize
  case "$sanitize" in
    address)
      export BUILD_DIR=${BUILD_DIR:-build-asan}
      export CMAKE_ARGS="-DQEL_SANITIZE=address,undefined -DQEL_BUILD_BENCH=OFF ${CMAKE_ARGS:-}"
      # intercept_tls_get_addr=0: the Firebird client loads and unloads plugins that keep
      # thread-local data; the sanitizer's record of such dynamic TLS blocks goes stale and its
      # leak check then reads a bogus block and stops with "Tracer caught signal 11".
      export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0}
      export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}
      export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp}
      ;;
    thread)
      export BUILD_DIR=${BUILD_DIR:-build-tsan}
      export CMAKE_ARGS="-DQEL_SANITIZE=thread -DQEL_BUILD_BENCH=OFF ${CMAKE_ARGS:-}"
      # detect_deadlocks=0: the embedded engine holds more nested locks than TSan's lock-order
      # detector can track (it stops the process with a CHECK failure).
      export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$supp/tsan.supp:detect_deadlocks=0:history_size=4}
      ;;
    *) echo "test: --sanitize takes address or thread, not '$sanitize'" >&2; exit 2 ;;
  esac
  export BUILD_JOBS=${BUILD_JOBS:-4}
fi

# The label expressions given to ctest (several -L must all match, as ctest takes them).
label_res=()
for ((i = 0; i < ${#ctest_args[@]}; i++)); do
  case "${ctest_args[i]}" in
    -L | --label-regex) label_res+=("${ctest_args[i + 1]:-}") ;;
    --label-regex=*) label_res+=("${ctest_args[i]#--label-regex=}") ;;
  esac
done
if [ ${#label_res[@]} -gt 0 ]; then
  # The test programs test_<folder> that tests/CMakeLists.txt adds, each labelled <folder>
  # (a folder without sources yet has no program).
  targets=()
  for label in $(sed -n 's/^qel_add_test(\([a-z_]*\).*/\1/p' tests/CMakeLists.txt); do
    compgen -G "tests/$label/*.cpp" > /dev/null || continue
    wanted=1
    for re in "${label_res[@]}"; do
      if ! [[ $label =~ $re ]]; then wanted=; fi
    done
    if [ -n "$wanted" ]; then targets+=("test_$label"); fi
  done
  # The newcomer's road drives the program itself, which sends to the local tax service.
  wanted=1
  for re in "${label_res[@]}"; do
    if ! [[ newcomer =~ $re ]]; then wanted=; fi
  done
  if [ -n "$wanted" ]; then targets+=(qelvopendrel qeltaxservice); fi
  export BUILD_TARGETS="${targets[*]+${targets[*]}}"
fi

bash scripts/setup.sh
bash scripts/format.sh --check
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" ${ctest_args[@]+"${ctest_args[@]}"}
