# Shared set-up for the scripts of the README: the Debian packages the project needs,
# and the configure-and-build step. Sourced, not run.

# Every Debian package the build, the tests, the benchmarks and the fuzzers use.
OOBE_PACKAGES=(
  cmake make g++ pkg-config
  libtinyxml-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  zlib1g-dev
  clang libclang-rt-14-dev
)

oobe_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

# Installs what is missing when running as root; otherwise names the one command to run.
oobe_ensure_packages() {
  local missing=() pkg
  for pkg in "${OOBE_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# oobe_build DIR [cmake options...]: configures (once) and builds into DIR.
oobe_build() {
  local dir="$1"; shift
  cmake -S "$(oobe_root)" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
