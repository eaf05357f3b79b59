#!/usr/bin/env bash
# A result's JSON record runs again to the same CSV: every study of tests/data/powersweep/records.toml
# (a swept family, swept sizes and dimension, a direction, a single-precision geometric sweep, and
# a second lcg15 study that starts where the first left the generator), rerun from its NAME.json
# alone, writes NAME.csv byte for byte and a record with the same design. A record that a design
# would refuse is refused naming the file and the key.
#   powersweep_records.sh POWERSWEEP SOURCE_DIR
. "$(dirname "$0")/script_preamble.sh"
powersweep=$1
design=$2/tests/data/powersweep/records.toml
studies="records_family records_direction records_lcg15_first records_lcg15_second"

"$powersweep" "$design" --threads 2 --quiet --output-dir "$work/first" > /dev/null || fail "the design exited with status $?"
for study in $studies; do
    "$powersweep" "$work/first/$study.json" --threads 3 --quiet --output-dir "$work/again" > /dev/null ||
        fail "$study.json exited with status $?"
    cmp -s "$work/first/$study.csv" "$work/again/$study.csv" || fail "$study.csv differs when run again from its record"
    diff <(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["design"])' "$work/first/$study.json") \
        <(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["design"])' "$work/again/$study.json") \
        > /dev/null || fail "$study.json: the record of the rerun holds another design"
done
grep -q '"direction"' "$work/first/records_family.json" && fail "records_family.json writes the diagonal direction"
for key in '"df": 3' '"weight": 0.25' '"separation": 3'; do
    grep -q "$key" "$work/first/records_family.json" || fail "records_family.json: the swept family's $key is missing"
done
grep -q '"lcg15_start"' "$work/first/records_lcg15_second.json" || fail "records_lcg15_second.json has no lcg15_start"

# refused RECORD_EDIT EXPECTED: the record of records_family, edited by the python expression
# RECORD_EDIT on r, is refused with status 2 and a message holding EXPECTED.
refused() {
    /usr/bin/python3 -c "import json, sys; r = json.load(open(sys.argv[1])); $1; json.dump(r, open(sys.argv[2], 'w'))" \
        "$work/first/records_family.json" "$work/bad.json"
    local status=0
    "$powersweep" "$work/bad.json" --quiet --output-dir "$work/bad" > /dev/null 2> "$work/stderr.txt" || status=$?
    [ "$status" -eq 2 ] || fail "$1: exit status $status, expected 2"
    grep -qF -- "$2" "$work/stderr.txt" || fail "$1: the message $(cat "$work/stderr.txt") does not say $2"
    [ ! -e "$work/bad" ] || fail "$1: a refused record made the output directory"
}
refused 'r["design"]["first"]["df"] = 0.1' "$work/bad.json: design.first.df = 0.1: must lie from 0.5 to 1e6"
refused 'r["design"]["second"]["direction"] = "diagonal"' "$work/bad.json: design.second.direction = \"diagonal\": must be a non-empty list"
refused 'r["design"]["sizes"] = [8, None]' "$work/bad.json: design.sizes[1] = null"
refused 'r["design"]["colour"] = 1' "$work/bad.json: design.colour = 1: unknown key"
refused 'r["design"]["first"]["sigma"] = 1' "design.first.sigma = 1: sigma is a parameter of none of the families"
refused 'del r["design"]' "$work/bad.json: design: missing"
refused 'r["program"] = "unisweep"' "$work/bad.json: not a record of powersweep"
echo '{"program": "powersweep", ' > "$work/bad.json"
status=0
"$powersweep" "$work/bad.json" --quiet > /dev/null 2> "$work/stderr.txt" || status=$?
[ "$status" -eq 2 ] && grep -q "$work/bad.json: not a JSON record" "$work/stderr.txt" || fail "a cut record: status $status"

# A record of pilot data, run again from another directory, finds its files beside the design it
# was written from, and refuses them once they have changed (their SHA-256 differs).
mkdir -p "$work/pilot/data"
printf 'weight\n4.17\n5.58\n5.18\n6.11\n4.50\n' > "$work/pilot/data/control.csv"
printf 'weight\n5.26\n5.80\n6.15\n5.87\n6.03\n' > "$work/pilot/data/treated.csv"
cat > "$work/pilot/pilot.toml" <<'DESIGN'
trials = 30
relabellings = 99
tests = ["E", "KS"]
sizes = [6, 6]
first = { family = "data", file = "data/control.csv" }
second = { family = "data", file = "data/treated.csv" }
DESIGN
"$powersweep" "$work/pilot/pilot.toml" --quiet --output-dir "$work/pilot/out" > /dev/null || fail "pilot.toml: status $?"
(cd / && "$powersweep" "$work/pilot/out/pilot.json" --quiet --output-dir "$work/pilot/again" > /dev/null) ||
    fail "pilot.json run from / exited with status $?"
cmp -s "$work/pilot/out/pilot.csv" "$work/pilot/again/pilot.csv" || fail "pilot.csv differs when run again from its record"
echo 7.01 >> "$work/pilot/data/treated.csv"
status=0
"$powersweep" "$work/pilot/out/pilot.json" --quiet --output-dir "$work/pilot/changed" > /dev/null 2> "$work/stderr.txt" ||
    status=$?
[ "$status" -eq 2 ] && grep -q "treated.csv is not the one the record was written from" "$work/stderr.txt" ||
    fail "a changed data file: status $status, $(cat "$work/stderr.txt")"

[ $failed -eq 0 ] && echo "every record ran again to the same CSV; bad records refused"
exit $failed
