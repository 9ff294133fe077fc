# bash completion for korvane                                  -*- shell-script -*-

_korvane() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return
  else
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local main_flags='-config -v -all -compact -no-color -json -html -mail -metrics -output -only -quiet -progress -jobs -fetch -exit-code -version -help'
  local init_flags='-config -depth -dry-run -group -help'

  # The command word is the first argument that is neither a flag nor a flag's value.
  local i in_init=0
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -config | --config | -output | --output | -only | --only | -jobs | --jobs | -depth | --depth) ((i++)) ;;
      -*) ;;
      init) in_init=1; break ;;
      *) break ;;
    esac
  done

  case $prev in
    -config | --config | -output | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -only | --only)
      # The names and groups come from korvane itself, from the configuration it would read
      # (the -config given on this line, KORVANE_CONFIG or the default places), so that the
      # file is parsed one way only. The list is comma-separated: the last word is completed.
      local config=() j n
      for ((j = 1; j < cword - 1; j++)); do
        case ${words[j]} in
          -config | --config) config=(-config "${words[j + 1]}") ;;
          -config=* | --config=*) config=(-config "${words[j]#*=}") ;;
        esac
      done
      local last=${cur##*,}
      local prefix=${cur%"$last"}
      while IFS= read -r n; do
        [[ $n == "$last"* ]] && COMPREPLY+=("$prefix$n")
      done < <("${words[0]}" "${config[@]}" __names 2>/dev/null)
      compopt -o nospace 2>/dev/null
      return
      ;;
    -jobs | --jobs | -depth | --depth | -group | --group)
      return
      ;;
  esac

  if ((in_init)); then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$init_flags" -- "$cur")
    else
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    fi
    return
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$main_flags" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -W "init" -- "$cur")
  fi
}
complete -F _korvane korvane
