# Sourced by the benchmark scripts: finds the folder of files to measure.
#
# CORPUS=DIR takes any folder of files (every regular file directly in it is
# measured). Without it, /tmp/vesk-corpus is used, made once from the shared
# bench folder (SHARED_BENCH, default ../shared/bench beside the repository)
# when that folder is there.
#
# Sets: corpus (the folder). Needs: repo (the repository's root).
corpus=${CORPUS:-/tmp/vesk-corpus}
if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
  if [ -n "${CORPUS:-}" ]; then
    echo "CORPUS=$CORPUS: not a folder with files in it" >&2
    exit 2
  fi
  shared=${SHARED_BENCH:-$repo/../shared/bench}
  if [ ! -x "$shared/make-corpus.sh" ]; then
    echo "No corpus: $corpus is empty and there is no $shared/make-corpus.sh to make it." >&2
    echo "Name any folder of files to measure: CORPUS=DIR $0" >&2
    exit 2
  fi
  echo "== corpus missing: making it in $corpus" >&2
  "$shared/make-corpus.sh" "$corpus" >&2
fi
