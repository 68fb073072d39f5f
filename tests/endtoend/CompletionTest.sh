#!/usr/bin/env bash
# The bash completion of keelson-host offers commands, each command's
# options and folders after --plugins.
#   CompletionTest.sh <completion script> <scratch folder>
set -u
source "$1"
mkdir -p "$2/plugins-here"
cd "$2"
fail=0
expect() {  # expect "<words>" "<expected replies>"
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _keelson_host
  if [[ "${COMPREPLY[*]}" != "$2" ]]; then
    echo "completing '$1': got '${COMPREPLY[*]}', expected '$2'"
    fail=1
  fi
}
expect "keelson-host wh" "which"
expect "keelson-host --plugins x in" "inspect"
expect "keelson-host list --a" "--all"
expect "keelson-host which --s" "--save"
expect "keelson-host help fil" "filters"
expect "keelson-host --plugins plugins-h" "plugins-here"
exit $fail
