# bash completion for keelson-host

# File (-f) or folder (-d) names starting with $2, one reply per name: word
# splitting would cut a name with spaces into pieces, and globbing would
# expand a name holding a '*'.
_keelson_host_names() {
  mapfile -t COMPREPLY < <(compgen "$1" -- "$2")
}

_keelson_host() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="list filters open save which inspect help"
  case $prev in
    --plugins)
      _keelson_host_names -d "$cur"
      return
      ;;
    --cache | -o | --output)
      _keelson_host_names -f "$cur"
      return
      ;;
    --priority-limit | --guid | --probe-time-limit | --scanners | --time-limit)
      return
      ;;
  esac
  # The command is the first word that is no option or option value.
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --plugins | --cache | --probe-time-limit | --scanners) ((i++)) ;;
      -*) ;;
      *)
        command=${words[i]}
        break
        ;;
    esac
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--plugins --cache --no-cache --headless --in-process --in-process-scan --probe-time-limit --scanners --help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi
  local options=""
  case $command in
    list) options="--json --all --rescan" ;;
    filters) options="--json" ;;
    open) options="-o --output --silent --priority-limit --time-limit --progress --no-progress" ;;
    save) options="--guid --silent --time-limit --progress --no-progress" ;;
    which) options="--save --priority-limit --json" ;;
    inspect) options="--json" ;;
    help)
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
  elif [[ $command == open || $command == save || $command == which || $command == inspect ]]; then
    _keelson_host_names -f "$cur"
  fi
}
complete -o filenames -F _keelson_host keelson-host
