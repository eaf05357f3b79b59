# The start every test script shares, sourced first (". "$(dirname "$0")/script_preamble.sh"):
# unset variables and failures inside pipelines are errors; $work is a fresh scratch directory,
# removed when the script exits; fail MESSAGE reports a failed check on stderr and sets failed=1,
# and the script ends with exit "$failed" after running all its checks. A script that should stop
# at the first failing command adds set -e after sourcing.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
