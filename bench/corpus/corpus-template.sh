# Sourced by bench/corpus/make-corpus.sh and bench/corpus/make-many.sh, with $dir set: fixes the environment
# every git run of the corpus uses (its own HOME, fixed names and dates), then makes the template
# repository both copy, $dir/template (30 files, 21 commits on main, a branch feature), and the
# bare remote $dir/remotes/template.git holding main and feature; and defines make_state, which
# makes one repository of the corpus from the template.
export HOME="$dir/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export GIT_AUTHOR_DATE=2024-01-02T03:04:05Z GIT_COMMITTER_DATE=2024-01-02T03:04:05Z
git config --global init.defaultBranch main
git config --global advice.detachedHead false

tpl="$dir/template"
git init -q "$tpl"
for d in src docs test; do
  mkdir -p "$tpl/$d"
  for f in $(seq 1 10); do printf 'line %s\n' "$f" >"$tpl/$d/file$f.txt"; done
done
git -C "$tpl" add -A && git -C "$tpl" commit -q -m initial
for c in $(seq 1 20); do
  printf 'change %s\n' "$c" >>"$tpl/src/file1.txt"
  git -C "$tpl" commit -q -am "change $c"
done
git -C "$tpl" branch feature
git init -q --bare "$dir/remotes/template.git"
git -C "$tpl" push -q "$dir/remotes/template.git" main feature

# make_state DIR STATE: copies the template to DIR, tracking the remote, in the state numbered
# STATE: 0 clean and in sync, 1 dirty, 2 ahead, 3 behind, 4 stashed, 5 no remote, 6 detached HEAD.
make_state() {
  local r=$1
  cp -r "$tpl" "$r"
  git -C "$r" remote add origin "$dir/remotes/template.git"
  git -C "$r" fetch -q origin
  git -C "$r" branch -q -u origin/main main
  case $2 in
    1) printf 'dirty\n' >>"$r/src/file2.txt"; printf 'new\n' >"$r/docs/new.md" ;;
    2) printf 'ahead\n' >>"$r/docs/file1.txt"; git -C "$r" commit -q -am ahead ;;
    3) git -C "$r" reset -q --hard HEAD~2 ;;
    4) printf 'stash\n' >>"$r/test/file3.txt"; git -C "$r" stash -q ;;
    5) git -C "$r" remote remove origin ;;
    6) git -C "$r" checkout -q HEAD~1 ;;
    *) ;;
  esac
}
