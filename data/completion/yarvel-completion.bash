# Helpers shared by the bash completions of the Yarvel programs; each completion file sources
# this one from its own folder. Candidates always come from the programs themselves, and they
# are compared and replied as plain text: nothing in them is expanded by the shell.

# Prints WORD as the program will receive it, the shell's quotes and backslashes taken away; an
# unfinished quote is left open. A leading "~/" stands for the home folder.
_yarvel_dequote() {
  local word=$1 out='' quote='' c i
  [[ $word == '~/'* ]] && word=$HOME/${word:2}
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=''; else out+=$c; fi
    elif [[ $c == '\' ]]; then
      ((i++))
      [[ $quote == '"' && ${word:i:1} != [\"\\\$\`] ]] && out+='\'
      out+=${word:i:1}
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then quote=''; else out+=$c; fi
    elif [[ $c == [\'\"] ]]; then
      quote=$c
    else
      out+=$c
    fi
  done
  printf '%s' "$out"
}

# Sets COMPREPLY to the candidates, one a line on standard input (given with "< <(...)", so
# that the function runs in the shell and not in a pipeline's subshell), that begin with the word
# being completed ($cur of the caller), each written so that the program receives it unchanged:
# inside the quote that the word opens, or else with backslashes. Bash replaces only the part
# after the last ":" of an unquoted word, so that part alone is replied. A reply ending in ":"
# or "/" is a part of a longer word, and no blank follows it.
_yarvel_reply() {
  local typed candidate quoted open='' head=''
  typed=$(_yarvel_dequote "$cur")
  case $cur in
    \'*) open="'" ;;
    \"*) open='"' ;;
    *:*) [[ $COMP_WORDBREAKS == *:* ]] && head=${cur%"${cur##*:}"} ;;
  esac
  COMPREPLY=()
  local -A seen=()
  while IFS= read -r candidate; do
    [[ -n $candidate && $candidate == "$typed"* && -z ${seen[$candidate]} ]] || continue
    seen[$candidate]=1
    case $open in
      "'") quoted=${candidate//\'/\'\\\'\'} ;;
      '"')
        quoted=${candidate//\\/\\\\}
        quoted=${quoted//\"/\\\"}
        quoted=${quoted//\$/\\\$}
        quoted=${quoted//\`/\\\`}
        ;;
      *) printf -v quoted %q "$candidate" ;;
    esac
    # Readline closes the quote only when the reply does not already end in the quote
    # character, as an escaped one at the end does.
    [[ -n $open && $quoted == *"$open" ]] && quoted+=$open
    COMPREPLY+=("${quoted#"$head"}")
  done
  if [[ ${#COMPREPLY[@]} -gt 0 && ${COMPREPLY[-1]} == *[:/] ]]; then
    compopt -o nospace 2>/dev/null
  fi
  return 0
}

# Prints the command words that the help of a program lists under "Commands:"; the arguments
# are the program and what makes it print its help.
_yarvel_help_commands() {
  LC_ALL=C "$@" 2>&1 | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'
}

# Prints the option words ("-k", "--keep-going", "--prefix" of "--prefix=string") of the lines
# of a program's help that begin with an option; the arguments are as above.
_yarvel_help_options() {
  local line part
  local -a parts
  LC_ALL=C "$@" 2>&1 | while IFS= read -r line; do
    [[ $line =~ ^[[:blank:]]*- ]] || continue
    read -ra parts <<<"${line//,/ }"
    for part in "${parts[@]}"; do
      [[ $part =~ ^--?[A-Za-z][A-Za-z0-9-]* ]] && printf '%s\n' "${BASH_REMATCH[0]}"
    done
  done
}
