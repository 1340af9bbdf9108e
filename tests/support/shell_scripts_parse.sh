#!/usr/bin/env bash
# Every shell script of the tree parses: the benches and scripts that no test runs would
# otherwise break unseen.
#   tests/support/shell_scripts_parse.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
for f in bench/*.sh tests/*/*.sh scripts/*; do
  # scripts/ holds a Python script or two beside the shell ones
  case $f in scripts/*) ! head -1 "$f" | grep -q python || continue ;; esac
  bash -n "$f" || { echo "shell_scripts_parse: $f does not parse" >&2; status=1; }
done
exit $status
