# Shared by the shell tests: `check WHAT EXPECTED ACTUAL` prints ok or FAIL
# and counts the failures in $failures.
failures=0
check() {
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "  expected: $2"
    echo "  actual:   $3"
    failures=$((failures + 1))
  fi
}
