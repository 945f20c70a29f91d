# The memcheck runs of pixquill-batch, sourced by batch_*.sh: run STATUS
# ARGS... runs pixquill-batch ARGS under memcheck and counts a failure when
# memcheck reports an error or the exit status is not STATUS (any: every
# status but memcheck's). Needs PIXQUILL_BATCH and PIXQUILL_SOURCE_DIR
# (CTest sets them); $work is a scratch folder, removed at the end.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vg="valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --quiet"
failures=0
runs=0
run() {  # expected-status args...
  want=$1
  shift
  status=0
  runs=$((runs + 1))
  # shellcheck disable=SC2086
  $vg "$PIXQUILL_BATCH" "$@" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -eq 99 ] || { [ "$want" != any ] && [ "$status" -ne "$want" ]; }; then
    echo "FAILED (status $status): pixquill-batch $*"
    cat "$work/err"
    failures=$((failures + 1))
  fi
}

# the end: the count of runs, status 1 when one failed
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures of $runs run(s) failed under memcheck"; exit 1; }
  echo "memcheck: all $runs runs clean"
}
