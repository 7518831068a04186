# Sourced by the Windows stories (windows/stories/run and disc): their options, wine, the
# Linux test program and one run of it. The media come from windows/stories/media, run
# before them into the same build folder.
# Options: [--launchers both|x86_64] [build folder]
#   both (the default): the 32-bit launcher's media too; x86_64: only the 64-bit one's.
#   The build folder is build-wine in the tree by default.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
launchers=both
while [ $# -gt 0 ]; do
    case $1 in
        --launchers) launchers=${2:-}; shift 2 ;;
        *) break ;;
    esac
done
case $launchers in both | x86_64) ;; *) echo "usage: $0 [--launchers both|x86_64] [build folder]" >&2; exit 2 ;; esac
build=${1:-$root/build-wine}
build=$(mkdir -p "$build" && cd "$build" && pwd)
export LC_ALL=C.UTF-8

"$root/scripts/setup" python3
# shellcheck disable=SC2046
"$root/scripts/setup" --only mingw-w64 wine64 wine32:i386 xvfb xdotool x11-utils $("$root/windows/drive/disc.py" packages)

. "$root/windows/wine.sh"
find_wine

failures=()
fail() { failures+=("$1"); echo "FAIL: $1"; }
# Whether the 32-bit launcher runs here: on a machine that runs no 32-bit programs it is
# only built and inspected.
run_32=0
[ "$launchers" = both ] && [ "$runs32" -eq 1 ] && run_32=1
media=("$build/medium-x86_64")
[ "$launchers" = both ] && media+=("$build/medium-i686")
for medium in "${media[@]}"; do
    [ -f "$medium/QuorelLoader.exe" ] || { echo "no medium in $medium: windows/stories/media makes it"; exit 1; }
done

echo "== windows stories: the Linux test program"
checked_build "$build/e2e.log" "$root/windows/stories" "$build/e2e" -DCMAKE_BUILD_TYPE=RelWithDebInfo ||
    { echo "== windows stories: the test program did not build cleanly"; exit 1; }

# Throwaway prefixes and the disc's mounts in here, removed last.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorel-stories.XXXXXX")
at_exit "rm -rf '$scratch'"

# One run of the test program: a label, the medium, the loader that starts its launcher, the
# prefix kind, the viewer build expected (Win32 or Win64), then the stories (all without any).
# Screenshots go to a folder named after the label.
stories() {
    local label=$1 medium=$2 loader=$3 kind=$4 viewer=$5
    shift 5
    echo "== windows stories: $label"
    mkdir -p "$build/shots/$label"
    "$root/windows/make-medium" --print launcher-files "$medium" >"$build/shots/$label/launcher-files.txt"
    WINEPREFIX="$scratch/$kind" QUOREL_MEDIUM="$medium" QUOREL_WINE="$loader" QUOREL_WINESERVER="$wineserver" \
        QUOREL_VIEWER_BUILD="$viewer" QUOREL_SHOTS="$build/shots/$label" \
        QUOREL_LAUNCHER_FILES="$build/shots/$label/launcher-files.txt" \
        QUOREL_WINE64="$wine64" QUOREL_FRAME_PROBE="$build/probes/quorel_frameprobe.exe" \
        "$build/e2e/tst_windowslauncher" -platform xcb "$@"
}

# A prefix of kind $1 for the stories.
prefix() {
    # make_prefix says why it failed.
    make_prefix "$scratch/$1" "$1" "$build/prefix-$1.log" || exit 1
}

# The end: the failures, or that all passed.
finish() {
    if [ ${#failures[@]} -gt 0 ]; then
        printf '%s FAILED:\n' "$1"
        printf '  - %s\n' "${failures[@]}"
        exit 1
    fi
    echo "$1 passed"
}
