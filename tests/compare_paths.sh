#!/usr/bin/env bash
# Runs a study program twice, with the literal algorithms and on the fast path, each in a fresh
# temporary directory, and checks that both write the same bytes: every file and standard output.
#   compare_paths.sh PROGRAM [OPTION...]
. "$(dirname "$0")/script_preamble.sh"
set -e
mkdir "$work/literal" "$work/fast"
(cd "$work/literal" && "$@" --literal > stdout.txt)
(cd "$work/fast" && "$@" --threads 3 > stdout.txt)
diff -r "$work/literal" "$work/fast"
