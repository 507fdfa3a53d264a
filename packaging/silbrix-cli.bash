# bash completion for silbrix-cli
# Commands, options, filter and resampling-filter names come from the tool's
# own help texts, which it prints from its tables, so a new command, option
# or filter completes without a change here.

_silbrix_cli_help() {
  # The tool's help for a command (or the overview), asked once per shell.
  local key="_silbrix_cli_help_${1:-overview}"
  key=${key//-/_}
  if [[ -z ${!key+set} ]]; then
    local text
    if [[ -n $1 ]]; then
      text=$("${_silbrix_cli_prog:-silbrix-cli}" "$1" --help 2>/dev/null)
    else
      text=$("${_silbrix_cli_prog:-silbrix-cli}" --help 2>/dev/null)
    fi
    printf -v "$key" '%s' "$text"
  fi
  printf '%s\n' "${!key}"
}

_silbrix_cli_commands() {
  _silbrix_cli_help | sed -n '/^Commands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}'
}

_silbrix_cli_options() {
  _silbrix_cli_help "$1" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u
  printf '%s\n' --help
}

_silbrix_cli_filters() {
  _silbrix_cli_help filter | sed -n '/^Filters:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}'
}

_silbrix_cli_resample_filters() {
  _silbrix_cli_help resize | sed -n 's/^Filters: \(.*\)\.$/\1/p' | tr -d ' ' | tr ',' '\n'
}

_silbrix_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local _silbrix_cli_prog=${COMP_WORDS[0]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$(_silbrix_cli_commands) --help --version" -- "$cur")
    return
  fi
  local cmd=${COMP_WORDS[1]}
  case $prev in
    --filter|-f)
      if [[ $cmd == resize ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_silbrix_cli_resample_filters)" -- "$cur")
        return
      fi ;;
    --acv)
      mapfile -t COMPREPLY < <(compgen -f -X '!*.[aA][cC][vV]' -- "$cur"; compgen -d -- "$cur")
      return ;;
    --preset)
      mapfile -t COMPREPLY < <(compgen -W "$("$_silbrix_cli_prog" presets list 2>/dev/null)" -- "$cur")
      return ;;
    --out-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
    --jobs|-j|--width|--height|--strength|--select|--amount|--gamma|--saturation|--intensity|--rate|\
    --win-width|--win-height|--mean|--stdev|--in-gain|--edge|--limit)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_silbrix_cli_options "$cmd")" -- "$cur")
    return
  fi
  # The first argument of some commands is a word, not a file.
  local i words=0
  for ((i = 2; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} != -* ]] && ((words++))
  done
  if ((words == 0)); then
    case $cmd in
      filter)
        mapfile -t COMPREPLY < <(compgen -W "$(_silbrix_cli_filters)" -- "$cur")
        return ;;
      presets)
        mapfile -t COMPREPLY < <(compgen -W "list add delete" -- "$cur")
        return ;;
    esac
  fi
  if [[ $cmd == presets && $words == 1 && ${COMP_WORDS[2]} == delete ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$("$_silbrix_cli_prog" presets list 2>/dev/null)" -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _silbrix_cli silbrix-cli
