# SPDX-License-Identifier: MIT
# Shared set-up for the scripts of the README: the Debian packages each script needs, and
# the configure-and-build steps with condensed output. Sourced, not run.

# Debian packages, one list per purpose. A script installs the lists it names in
# oobe_ensure_packages and nothing else, so add a package to the list of the purpose that
# uses it (one package per line keeps merges easy):
#   ./scripts/demo       build
#   ./scripts/test       build tests test-tools bench
#   ./scripts/hardened   build tests test-tools sanitizers
#   ./scripts/threads    build tests sanitizers
#
# build: the library, oobe-launch, the stand-in OOBE application, ldct and the shipped
# dictionaries (all that ./scripts/demo builds). libgettextpo-dev is optional to the build
# (without it ldct cannot import PO files) but wanted here, so the demo and tests have it.
OOBE_PACKAGES_BUILD=(
  cmake
  make
  g++
  pkg-config
  libtinyxml-dev
  libgettextpo-dev
)
# tests: what the test programs are built with.
OOBE_PACKAGES_TESTS=(
  googletest
  libgtest-dev
  libgmock-dev
  zlib1g-dev
  libexpat1-dev
)
# test-tools: programs that the whole test suite runs (a virtual display, the alert dialog
# and a driver for it, the manual page renderer, gettext's PO tools, a second PO reader,
# translate-toolkit's checks and hardening-check from devscripts); the thread suites need
# none of them.
OOBE_PACKAGES_TEST_TOOLS=(
  xvfb
  zenity
  xdotool
  man-db
  gettext
  python3-polib
  translate-toolkit
  devscripts
)
# bench: the Google Benchmark programs.
OOBE_PACKAGES_BENCH=(
  libbenchmark-dev
  zlib1g-dev
)
# sanitizers: clang and its run-time library, for the builds with AddressSanitizer,
# UndefinedBehaviorSanitizer and ThreadSanitizer and for the fuzzers (./scripts/hardened,
# ./scripts/threads) only.
OOBE_PACKAGES_SANITIZERS=(
  clang
  libclang-rt-14-dev
)

oobe_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

# Parallel jobs of a build: OOBE_JOBS, else one per processor.
oobe_jobs() { echo "${OOBE_JOBS:-$(nproc)}"; }

# oobe_ensure_packages PURPOSE...: installs what is missing of the lists of the purposes
# named (build, tests, test-tools, bench, sanitizers) when running as root; otherwise names
# the one command to run and stops.
oobe_ensure_packages() {
  local wanted=() missing=() purpose pkg
  for purpose in "$@"; do
    case "$purpose" in
      build) wanted+=("${OOBE_PACKAGES_BUILD[@]}") ;;
      tests) wanted+=("${OOBE_PACKAGES_TESTS[@]}") ;;
      test-tools) wanted+=("${OOBE_PACKAGES_TEST_TOOLS[@]}") ;;
      bench) wanted+=("${OOBE_PACKAGES_BENCH[@]}") ;;
      sanitizers) wanted+=("${OOBE_PACKAGES_SANITIZERS[@]}") ;;
      *) echo "oobe_ensure_packages: unknown purpose '$purpose'" >&2; exit 2 ;;
    esac
  done
  for pkg in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing Debian packages and what they depend on: ${missing[*]}"
    echo "(the download takes most of the time; errors are shown) ..."
    export DEBIAN_FRONTEND=noninteractive
    local start=$SECONDS
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    echo "Installed in $((SECONDS - start)) s."
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
}

# Reads a build's output and condenses it: the progress lines of make ("[ 42%] ...") or
# ninja ("[12/80] ...") become one updating line on a terminal, or a line per tenth on a
# pipe; every other line (warnings, errors) is printed as it comes. The whole output is
# kept in the file named by $1 (appended to for a PART after the first).
#   oobe_condense_build LOG [PART PARTS]
# With PART (0, 1, ...) of PARTS, the build is that share of a larger one (one target of
# several, each of which counts from 0 % again): its progress is shown as a share of the
# whole. The progress shown never goes backwards, also when parallel jobs report out of
# order.
oobe_condense_build() {
  local log="$1" part="${2:-0}" parts="${3:-1}" line pct shown last tty=0 cols=80 text
  [ -t 1 ] && tty=1 && cols="$(tput cols 2>/dev/null || echo 80)"
  if [ "$part" -eq 0 ]; then
    : >"$log"
    last=-1
  else
    last=$((100 * part / parts))
  fi
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    pct=""
    if [[ "$line" =~ ^\[\ *([0-9]+)%\]\ (.*)$ ]]; then
      pct="${BASH_REMATCH[1]}" text="${BASH_REMATCH[2]}"
    elif [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]]; then
      pct=$((100 * BASH_REMATCH[1] / BASH_REMATCH[2])) text="${BASH_REMATCH[3]}"
    elif [[ "$line" =~ ^(Scanning\ dependencies|Consolidate\ compiler|ninja:\ no\ work) ]]; then
      continue
    fi
    if [ -n "$pct" ]; then
      shown=$(((100 * part + pct) / parts))
      [ "$shown" -lt "$last" ] && shown=$last
      if [ $tty -eq 1 ]; then
        text="  build ${shown}%  ${text##*/}"
        printf '\r\033[K%s' "${text:0:$((cols - 1))}"
      elif [ "$last" -lt 0 ] || [ $((shown / 10)) -gt $((last / 10)) ]; then
        echo "  build ${shown}%"
      fi
      last=$shown
      continue
    fi
    [ $tty -eq 1 ] && printf '\r\033[K'
    printf '%s\n' "$line"
  done
  [ $tty -eq 1 ] && printf '\r\033[K'
  return 0
}

# oobe_configure DIR [cmake options...]: configures DIR, printing cmake's output only when
# it fails.
oobe_configure() {
  local dir="$1"; shift
  local out
  if ! out="$(cmake -S "$(oobe_root)" -B "$dir" "$@" 2>&1)"; then
    printf '%s\n' "$out" >&2
    echo "Configuring $dir failed." >&2
    exit 1
  fi
}

# oobe_build_targets DIR [TARGET...]: builds the targets (all when none) of a configured DIR
# with condensed output (whole log in DIR/build.log) and says how long it took. The targets
# are built one after the other, as make builds the goals it is given anyway, so that the
# progress shown is that of the whole.
oobe_build_targets() {
  local dir="$1"; shift
  local start=$SECONDS targets=("$@") t part=0 rc=0
  local -
  set -o pipefail
  [ ${#targets[@]} -eq 0 ] && targets=(all)
  for t in "${targets[@]}"; do
    cmake --build "$dir" -j "$(oobe_jobs)" --target "$t" 2>&1 |
      oobe_condense_build "$dir/build.log" "$part" "${#targets[@]}" || rc=$?
    [ $rc -ne 0 ] && break
    part=$((part + 1))
  done
  if [ $rc -ne 0 ]; then
    echo "The build failed (whole log: $dir/build.log)." >&2
    exit 1
  fi
  echo "Built in $((SECONDS - start)) s."
}

# oobe_build DIR [cmake options...]: configures and builds everything in DIR.
oobe_build() {
  local dir="$1"; shift
  oobe_configure "$dir" "$@"
  oobe_build_targets "$dir"
}

# oobe_ctest DIR [ctest options...]: runs the tests of DIR and prints a short report: a
# progress line on a terminal, the whole output of every test that fails, the list of
# failures, a one-line summary with the number of tests per group and the tests skipped. The whole output is
# kept in DIR/ctest.log. Fails when a test fails or no test ran.
oobe_ctest() {
  local dir="$1"; shift
  local log="$dir/ctest.log" line name status tty=0 done_count=0 total in_fail=0 rc=0 failed=()
  local skipped=()
  local -
  set -o pipefail
  [ -t 1 ] && tty=1
  total="$(ctest --test-dir "$dir" -N "$@" 2>/dev/null | sed -n 's/^Total Tests: //p')"
  echo "Running ${total:-the} tests ..."
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    # "  3/396 Test   #3: NAME ......   Passed    0.01 sec" (or "***Failed", "***Timeout", ...);
    # names may hold spaces.
    if [[ "$line" =~ ^\ *[0-9]+/[0-9]+\ Test\ +#[0-9]+:\ (.*)\ \.+\ *\**([A-Za-z].*[^ ])\ +[0-9.]+\ sec$ ]]; then
      done_count=$((done_count + 1)) in_fail=0 name="${BASH_REMATCH[1]}" status="${BASH_REMATCH[2]}"
      if [[ "$status" =~ ^(Skipped|Not\ Run\ \(Disabled\)) ]]; then
        # A test that found what it needs missing, or one switched off: listed at the end.
        skipped+=("$name")
      elif [[ ! "$status" =~ ^Passed ]]; then
        # The padding with dots is as wide as the longest test name: leave it out.
        [ $tty -eq 1 ] && printf '\r\033[K'
        printf 'FAILED %s (%s)\n' "$name" "${status%% *}"
        failed+=("$name") in_fail=1
      fi
      [ $tty -eq 1 ] && printf '\r\033[K  tests %d/%s' "$done_count" "${total:-?}"
      continue
    fi
    if [[ "$line" =~ ^\ *Start\ +[0-9]+: || "$line" =~ ^(Test\ project|Internal\ ctest) ]]; then
      continue
    fi
    if [[ "$line" =~ ^[0-9]+%\ tests\ passed ]]; then
      in_fail=0
    fi
    if [ $in_fail -eq 1 ]; then
      if [ -n "${line// /}" ]; then printf '    %s\n' "$line"; else echo; fi
    fi
  done < <(ctest --test-dir "$dir" --output-on-failure "$@" 2>&1; echo "ctest status $?")
  [ $tty -eq 1 ] && printf '\r\033[K'
  rc="$(sed -n 's/^ctest status //p' "$log" | tail -1)"
  local summary groups
  summary="$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)"
  groups="$(sed -n '/^Label Time Summary:/,/^$/{s/^\([^ ]*\) *= .*(\([0-9]*\) tests*)$/\1 \2/p}' "$log" |
            paste -sd, - | sed 's/,/, /g')"
  if [ ${#failed[@]} -gt 0 ]; then
    echo
    echo "${#failed[@]} of ${total:-?} tests failed:"
    printf '  %s\n' "${failed[@]}"
    local again=NAME
    [ ${#failed[@]} -eq 1 ] && again="$(printf '%s' "${failed[0]}" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
    echo "Run one again with: ctest --test-dir $dir --output-on-failure -R '^$again\$'"
  fi
  if [ -z "$summary" ] || [ "$done_count" -eq 0 ]; then
    grep -v '^ctest status' "$log" | tail -20
    echo "No tests ran (whole output: $log)." >&2
    return 1
  fi
  echo "$summary${groups:+ ($groups)}; $(sed -n 's/^Total Test time (real) = *//p' "$log" | tail -1)."
  if [ ${#skipped[@]} -gt 0 ]; then
    echo "${#skipped[@]} skipped (their output says why, in $log):"
    printf '  %s\n' "${skipped[@]}"
  fi
  [ "$rc" = 0 ] && [ ${#failed[@]} -eq 0 ]
}
