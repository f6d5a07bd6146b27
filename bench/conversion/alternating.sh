# Sourced by the end-to-end benchmarks. alternate WORK ROUNDS LABEL_A CMD_A
# LABEL_B CMD_B runs A then B once per round, ROUNDS rounds, so that both see
# the same state of the machine, then prints each median and B's median over
# A's. Both commands are run once first, to warm the page cache.
alternate() {
    local work=$1 rounds=$2 labelA=$3 commandA=$4 labelB=$5 commandB=$6
    eval "$commandA" >/dev/null
    eval "$commandB" >/dev/null
    for round in $(seq "$rounds"); do
        hyperfine --runs 1 --style none --export-json "$work/a-$round.json" -n "$labelA" "$commandA" >/dev/null
        hyperfine --runs 1 --style none --export-json "$work/b-$round.json" -n "$labelB" "$commandB" >/dev/null
    done
    python3 - "$work" "$rounds" "$labelA" "$labelB" <<'PY'
import json, statistics, sys
work, rounds, labelA, labelB = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def times(name):
    return [json.load(open(f"{work}/{name}-{r}.json"))["results"][0]["times"][0] for r in range(1, rounds + 1)]
a, b = times("a"), times("b")
ma, mb = statistics.median(a), statistics.median(b)
width = max(len(labelA), len(labelB))
print(f"  {labelA:<{width}}  median {ma * 1000:7.1f} ms  (min {min(a) * 1000:.1f}, max {max(a) * 1000:.1f}, {rounds} runs)")
print(f"  {labelB:<{width}}  median {mb * 1000:7.1f} ms  (min {min(b) * 1000:.1f}, max {max(b) * 1000:.1f}, {rounds} runs)")
print(f"  ratio of medians: {mb / ma:.2f}")
PY
    rm -f "$work"/a-*.json "$work"/b-*.json
}

# peak KIB_OF_COMMAND SIZE LABEL: peak resident memory of a command over a size.
peakOver() {
    local size=$1 label=$2
    shift 2
    local kib
    kib=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
    python3 -c "import sys; p, s = int(sys.argv[1]) * 1024, int(sys.argv[2]); print(f'  peak resident memory ({sys.argv[3]}): {p} bytes = {p / s:.2f} x')" "$kib" "$size" "$label"
}
