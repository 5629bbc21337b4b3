# zsh -f zsh_complete.zsh FOLDER LINE...: what an interactive zsh offers on a
# Tab at the end of each LINE, with FOLDER (holding _vesk) first in fpath:
# each match on a line of its own, each LINE's ended by a line "//". The
# shell runs in a pseudo-terminal (exit status 3 if none can be had, 4 if
# it ends);
# compadd is wrapped to print what it adds, a function run after each
# completion marks its end, and errors of _vesk go to standard error.
zmodload zsh/zpty || exit 3
zpty shell zsh -f -i || exit 3
zpty -w shell "PS1=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# No listing: it could ask to be shown, and take the next keys as the answer.
zpty -w shell 'unsetopt auto_list auto_menu list_ambiguous; setopt no_beep'
zpty -w shell 'compadd() { local -a m; builtin compadd -O m "$@"; print -rl -- "${(@)m/#/MA""TCH:}"; builtin compadd "$@" }'
zpty -w shell 'completed() { print -r -- "=""=END=""=" }'
local out line
for typed in "${@:2}"; do
  zpty -w shell 'comppostfuncs=(completed)'
  zpty -n -w shell "$typed"$'\t'
  zpty -r -m shell out '*==END==*' || exit 4
  for line in "${(@f)out}"; do
    line=${line%%$'\r'}
    [[ $line == *MATCH:* ]] && print -r -- ${line##*MATCH:}
    [[ $line == *_vesk:[0-9]* ]] && print -u2 -r -- ${line##*_vesk:}
  done
  print -r -- //
  zpty -n -w shell $'\C-u'
done
zpty -d shell
