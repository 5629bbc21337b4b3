# Sourced by the fuzz scripts: the repository, the harnesses, the build
# folder (-b, default build-fuzz), the job count, and what is left of the
# arguments in "${args[@]}". Options other than -b are the caller's, in
# extra_options (getopts letters) and handled by its extra_option function.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
harnesses_all=(decode round_trip tool host sizes scan)
build="$here/build-fuzz"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
OPTIND=1
while getopts "b:${extra_options:-}" opt; do
  case "$opt" in
    b) build=$(realpath -m "$OPTARG") ;;
    \?) exit 2 ;;
    *) extra_option "$opt" "$OPTARG" ;;
  esac
done
shift $((OPTIND - 1))
args=("$@")
