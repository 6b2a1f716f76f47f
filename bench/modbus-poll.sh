#!/usr/bin/env bash
# modbus-poll.sh: the Modbus RTU poll at 9600 baud with the full 1,000
# requests (the test suite runs 200), timed.
#   bench/modbus-poll.sh [requests]
set -euo pipefail
cd "$(dirname "$0")/.."
test=build/tests/e2e/e2e_modbus_test
[ -x "$test" ] || cmake --build --preset default --target e2e_modbus_test >/dev/null
start=$(date +%s.%N)
QUILLON_MODBUS_REQUESTS=${1:-1000} "$test" --gtest_filter='*At9600*'
end=$(date +%s.%N)
echo "requests: ${1:-1000}, seconds: $(echo "$end - $start" | bc)"
