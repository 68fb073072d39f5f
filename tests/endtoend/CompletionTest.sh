#!/usr/bin/env bash
# The bash completion of keelson-host offers commands, each command's
# options, folders after --plugins and files after a command that takes
# them, each name whole even when it holds spaces.
#   CompletionTest.sh <completion script> <scratch folder>
set -u
source "$1"
mkdir -p "$2/plugins-here" "$2/my plug-ins"
cd "$2"
: >"my cut.edl"
fail=0
expect() {  # expect "<words>" "<expected replies, '|' between them>"
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _keelson_host
  local got
  # Sorted: compgen gives names in the order the folder lists them.
  got=$(((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
  if [[ $got != "$2" ]]; then
    echo "completing '$1': got '$got', expected '$2'"
    fail=1
  fi
}
expect "keelson-host wh" "which"
expect "keelson-host --plugins x in" "inspect"
expect "keelson-host list --a" "--all"
expect "keelson-host which --s" "--save"
expect "keelson-host save --t" "--time-limit"
expect "keelson-host --in-process open x --no" "--no-progress"
expect "keelson-host help fil" "filters"
expect "keelson-host --plugins plugins-h" "plugins-here"
expect "keelson-host --plugins my" "my plug-ins"
expect "keelson-host open my" "my cut.edl|my plug-ins"
expect "keelson-host open -o my" "my cut.edl|my plug-ins"
exit $fail
