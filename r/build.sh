#!/usr/bin/env bash
# Builds the R package from r/varnel with the library's headers copied in, installs it (compiled
# once) into the library OUT_DIR/library, and runs R CMD check on the built tarball against that
# installation: the help pages, the examples and the testthat tests. Fails on any check ERROR or
# WARNING but the one about -ffp-contract=off (below).
#   r/build.sh OUT_DIR [TWOSAMPLE_PROGRAM]
# With TWOSAMPLE_PROGRAM the tests compare their numbers with that program's; without, those
# tests are skipped. Afterwards R_LIBS=OUT_DIR/library makes library(varnel) work.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
twosample=${2:+$(realpath "$2")}

package="$here/varnel"
rm -rf "$package/inst/include"
mkdir -p "$package/inst/include"
cp -r "$top/varnel" "$package/inst/include/"
(cd "$package" && Rscript -e 'Rcpp::compileAttributes(".")' >/dev/null)

cd "$out"
rm -rf varnel.Rcheck library varnel_*.tar.gz
R CMD build --no-manual --no-build-vignettes "$package" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls varnel_*.tar.gz)
mkdir -p library
R CMD INSTALL --no-test-load -l library "$tarball" > install.log 2>&1 || { cat install.log; exit 1; }
export VARNEL_TWOSAMPLE="$twosample"
status=0
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --library="$out/library" --install="check:$out/install.log" \
    "$tarball" > check.log 2>&1 || status=$?
cat check.log
# One warning is expected and allowed: check calls every -f flag in PKG_CXXFLAGS non-portable,
# and offers no way to accept one, but the library's results depend on -ffp-contract=off
# (varnel/floating_point.hpp). Any other warning, and any error, fails.
warnings=$(grep -cE '^\* .*\.\.\. WARNING' check.log || true)
expected=$(grep -cE '^\* checking compilation flags in Makevars \.\.\. WARNING' check.log || true)
flags_only=$(sed -n '/compilation flags in Makevars ... WARNING/,/^\*/p' check.log | grep -cvE '^\*|Non-portable flags in variable|^ +-ffp-contract=off$|^$' || true)
if [ "$status" -ne 0 ] || grep -qE '^\* .*\.\.\. ERROR' check.log || [ "$warnings" -ne "$expected" ] || [ "$flags_only" -ne 0 ]; then
    for failed in varnel.Rcheck/tests/*.Rout.fail; do [ -f "$failed" ] && tail -n 60 "$failed"; done
    echo "r/build.sh: R CMD check reported an error or a warning" >&2
    exit 1
fi
