#!/usr/bin/env bash
# Runs the tests of seedreport with node's test runner: its page's pure
# parts (the picture's layout, the table's order, the enlarged view's
# rules, the review file against the command's), then
# the page in the browser and the command line, after
# installing puppeteer-core into BUILD_DIR/report-node.
#   run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
REPORT_NODE_DIR=$("$here/npmdeps.sh" "$build/report-node")
export REPORT_NODE_DIR BUILD_DIR=$build SEEDREPORT=$build/seedreport
exec node --test "$here/geometry.test.js" "$here/order.test.js" "$here/seedview.test.js" "$here/reviewfile.test.js" \
  "$here/report.test.js"
