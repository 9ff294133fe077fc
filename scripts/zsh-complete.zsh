zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='' PROMPT='' RPROMPT=''; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D; zstyle ':completion:*' list-prompt ''; LISTMAX=0; unsetopt beep zle_bracketed_paste 2>/dev/null; print -r -- RE''ADY"
zpty -r z junk '*READY*'
zpty -w -n z "$2"$'\t'
sleep 2
all=
while zpty -r -t z chunk; do all+=$chunk; done
print -r -- "$all"
zpty -d z
