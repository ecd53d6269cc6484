# Bash completion for ydbus. The program lists the candidates itself: "ydbus complete LINE POINT"
# prints one candidate a line, a trailing blank marking a finished word.
#
# The candidates come from the bus (names, object paths, method names of remote objects), so they
# are compared as plain text and never passed through the shell's word expansions.
_ydbus() {
  local line=${COMP_LINE:0:COMP_POINT}
  # Bash counts the cursor position in characters, ydbus in bytes.
  local LC_ALL=C
  local point=${#line}
  local cur=${line##*[[:space:]]}
  local candidates candidate
  candidates=$(ydbus complete "$COMP_LINE" "$point" 2>/dev/null) || return 0
  COMPREPLY=()
  while IFS= read -r candidate; do
    [[ -n $candidate && $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
  done <<<"$candidates"
  # Bash replaces only the part of the word after the last word-break character (":" in bus
  # names and addresses), so the candidates lose what comes before it.
  if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
    local prefix=${cur%"${cur##*:}"}
    local i
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]=${COMPREPLY[i]#"$prefix"}
    done
  fi
}
complete -o nospace -F _ydbus ydbus
