# Sourced by the CI scripts: what a lane needs from Debian's archive, installed
# only when the machine lacks it.
#   need COMMAND PACKAGE  notes PACKAGE unless COMMAND is on the PATH
#   need_package PACKAGE  notes PACKAGE unless dpkg has it installed (for
#                         packages that put no command on the PATH)
#   install_needed        installs every noted package, with one apt-get update,
#                         one lane at a time (.ci/run runs some side by side)
needed=()

need() {
  command -v "$1" >/dev/null || needed+=("$2")
}

need_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed' || needed+=("$1")
}

install_needed() {
  [ ${#needed[@]} -gt 0 ] || return 0
  export DEBIAN_FRONTEND=noninteractive
  (
    flock 9
    apt-get update -q
    apt-get -o DPkg::Lock::Timeout=600 install -y -q "${needed[@]}"
  ) 9>"${TMPDIR:-/tmp}/matcalc-ci-apt.lock"
  needed=()
}

