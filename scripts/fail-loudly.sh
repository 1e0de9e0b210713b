# Sourced by the scripts in this folder: stop at the first failing command, and
# say which one on stderr, so that no script ever ends silently. errtrace makes
# functions, command substitutions and subshells report through the same trap.
set -eEuo pipefail
trap 'status=$?; echo "${0##*/}: failed at line $LINENO: $BASH_COMMAND (exit $status)" >&2; exit $status' ERR
