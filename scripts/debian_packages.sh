# The Debian packages that building iothrash and running its tests need, and
# the function that installs those that are missing. Sourced by bash: demo.sh
# installs the build packages, tests/run_all.sh those and the tests', and CI
# runs tests/run_all.sh; bench/run installs the benchmark's. This is the one
# list: add a package here, nowhere else.

# The program and its build.
build_packages=(cmake make g++)
# The tests: GoogleTest; strace for the injected faults and delays; the loop
# devices, file systems and mounts (e2fsprogs, util-linux, mount); the manual
# page's rendering (groff-base, man-db); the Debian package (dpkg-dev for
# dpkg-shlibdeps, lintian to judge it); the plot (gnuplot-nox), its pictures
# decoded with libpng and its many-hosts run made by pdsh; zlib to judge
# whether what the writes stored compresses; python3 for the benchmark
# runner's messages; clang for its check of which lock guards which state;
# fio, whose measured mean latency the plot's derived one is checked against;
# original-awk, FreeBSD's awk, which the plot's awk must run on too.
test_packages=(libgtest-dev strace e2fsprogs util-linux mount groff-base man-db dpkg-dev)
test_packages+=(lintian gnuplot-nox libpng-dev pdsh zlib1g-dev python3 clang fio original-awk)
# The benchmark (bench/run, which installs them): the peers it measures
# iothrash against, fio, sysbench (its file test) and ioping, and valgrind
# for its instruction counts.
bench_packages=(fio sysbench ioping valgrind)

# Installs those of the packages named that are missing, with apt-get, when
# this is root; otherwise prints, on one line of standard error, the command
# that installs them, and exits 1. Does nothing where dpkg-query is missing
# (not Debian nor Ubuntu): there cmake and the tests say what they lack.
install_missing_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local caller package status
  caller=$(basename "$0")
  local missing=()
  for package in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null) || true
    # "installed" whatever is wanted of it next (held, or marked for removal).
    grep -qx installed <<<"$status" || missing+=("$package")
  done
  ((${#missing[@]} > 0)) || return 0
  if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null 2>&1; then
    echo "$caller: missing packages; as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "$caller: installing ${missing[*]}" >&2
  # The lists are read only when something is missing: a fresh machine has
  # none, and a machine set up already needs no network.
  if ! DEBIAN_FRONTEND=noninteractive apt-get update -qq ||
    ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null; then
    echo "$caller: could not install ${missing[*]}: apt-get said why above" >&2
    exit 1
  fi
}
