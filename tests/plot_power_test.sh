#!/usr/bin/env bash
# Draws the committed results with tools/plot_power.py, as PNG and as SVG, and a powersweep CSV,
# into a temporary directory, and checks that a malformed result file is refused with exit status 2.
#   plot_power_test.sh SOURCE_DIR
# Skipped (exit status 77) where the script's interpreter, Debian's python3, lacks matplotlib.
. "$(dirname "$0")/script_preamble.sh"
set -e
source_dir=$1
script=$source_dir/tools/plot_power.py
data=$source_dir/tests/data
results=("$data/power_analysis.txt" "$data/mv_mean_shift_effect.txt" "$data/mv_covar_scale_effect.txt")

# The script runs on the interpreter named on its first line, where python3-matplotlib installs.
python=$(sed -n '1s/^#! *//p' "$script")
if ! "$python" -c "import matplotlib" 2> /dev/null; then
    echo "matplotlib is not installed: skipping"
    exit 77
fi

"$script" "${results[@]}" --output "$work/curves.png" || fail "drawing the PNG exited with status $?"
if [ ! -s "$work/curves.png" ]; then
    fail "no PNG written"
elif [ "$(head -c 8 "$work/curves.png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    fail "curves.png does not start with the PNG signature"
fi

"$script" "${results[@]}" --trials 1000 --output "$work/curves.svg" || fail "drawing the SVG exited with status $?"
if [ ! -s "$work/curves.svg" ]; then
    fail "no SVG written"
elif ! grep -q "<svg" "$work/curves.svg"; then
    fail "curves.svg has no <svg element"
fi

# A result line with a word where a rate should be: refused, naming the file and the line.
{ head -n 3 "$data/power_analysis.txt"; echo "5.12 0.927 high 0.211 0.575"; } > "$work/malformed.txt"
status=0
"$script" "$work/malformed.txt" --output "$work/malformed.png" 2> "$work/stderr.txt" || status=$?
[ "$status" -eq 2 ] || fail "a malformed file gave exit status $status, not 2"
grep -q "malformed.txt:4" "$work/stderr.txt" || fail "the message does not name malformed.txt line 4: $(cat "$work/stderr.txt")"
[ ! -e "$work/malformed.png" ] || fail "a picture was written for a malformed file"

# A powersweep CSV with two swept parameters: a panel per value of the second, as PNG.
cat > "$work/grid.csv" <<'CSV'
second.shift,sizes,test,level,trials,rejections,power,se,ci_low,ci_high,mean_relabellings
0,10 10,E,0.05,100,4,0.04,0.019595917942265423,0.015663976931040617,0.09837770524025936,999
0,10 10,NN,0.05,100,6,0.06,0.023748684174075833,0.02778821933426548,0.12482780963066213,999
0.5,10 10,E,0.05,100,30,0.3,0.0458257569495584,0.2189562336280938,0.39593253154520616,999
0.5,10 10,NN,0.05,100,21,0.21,0.04073082370883182,0.14182213220855447,0.2994057706584891,999
0,20 20,E,0.05,100,5,0.05,0.021794494717703367,0.02154368429130383,0.11175046249212924,999
0,20 20,NN,0.05,100,5,0.05,0.021794494717703367,0.02154368429130383,0.11175046249212924,999
0.5,20 20,E,0.05,100,55,0.55,0.049749371855331,0.4524442588035436,0.6438390051051604,999
0.5,20 20,NN,0.05,100,38,0.38,0.04853864439804639,0.2913584937920934,0.47712624287081196,999
CSV
"$script" "$work/grid.csv" --output "$work/grid.png" || fail "drawing a powersweep CSV exited with status $?"
[ -s "$work/grid.png" ] || fail "no PNG written for the powersweep CSV"

# A powersweep CSV with a power above 1: refused, naming the file and the line.
sed '4s/,0.3,/,1.3,/' "$work/grid.csv" > "$work/bad.csv"
status=0
"$script" "$work/bad.csv" --output "$work/bad.png" 2> "$work/stderr.txt" || status=$?
[ "$status" -eq 2 ] || fail "a malformed CSV gave exit status $status, not 2"
grep -q "bad.csv:4: power" "$work/stderr.txt" || fail "the message does not name bad.csv line 4: $(cat "$work/stderr.txt")"
[ ! -e "$work/bad.png" ] || fail "a picture was written for a malformed CSV"

# A file that does not exist: refused the same way.
status=0
"$script" "$work/missing.txt" --output "$work/missing.png" 2> "$work/stderr.txt" || status=$?
[ "$status" -eq 2 ] || fail "a missing file gave exit status $status, not 2"
grep -q "missing.txt" "$work/stderr.txt" || fail "the message does not name missing.txt: $(cat "$work/stderr.txt")"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "plot_power.py drew the committed results and refused the bad files"
