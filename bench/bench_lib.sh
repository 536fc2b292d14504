# Steps the benchmark scripts share; sourced by them, not run.  The script
# sets $WORK (its work folder) before calling them.

# best_of CMD... : "WALL CPU" of the run with the shortest wall time of
# three, in seconds (CPU = user + system, children included).  A script
# that defines before_each() has it run before every attempt (to remove
# the last attempt's output, say).
best_of() {
    best=""
    best_cpu=""
    for _ in 1 2 3; do
        if command -v before_each >/dev/null; then before_each; fi
        /usr/bin/time -f '%e %U %S' -o "$WORK/time.txt" "$@"
        read -r t u s < "$WORK/time.txt"
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then
            best=$t
            best_cpu=$(echo "$u + $s" | bc -l)
        fi
    done
    echo "$best $best_cpu"
}
# The two halves of what best_of prints.
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }
# ratio A B: A / B to two places, "-" when B is zero.
ratio() { if [ "$(echo "$2 > 0" | bc -l)" = 1 ]; then echo "scale=2; $1 / $2" | bc -l; else echo "-"; fi; }
