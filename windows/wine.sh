# The shell library of the Windows side: wine, its prefixes, a virtual X server, and
# cross-builds. Sourced by the scripts in windows/ and by scripts/test; the benchmarks,
# in Python, run one of its functions as a command: bash windows/wine.sh FUNCTION ARG...
#
#   find_wine             sets wine64, wine32 and wineserver to wine's programs (QUOREL_WINE32
#                         names another 32-bit loader: the tests use stand-ins), or ends the
#                         script when one is missing; then runs32 (1 or 0) and no32_reason, why
#                         this machine runs no 32-bit programs, for SKIPPED lines. A 32-bit
#                         loader that is broken ends the script: only a kernel that refuses
#                         32-bit programs is a reason to skip.
#   wine_facts            what find_wine found, a NAME=value line each (for the benchmarks)
#   loader_for ARCH       the loader for i686 or win32 programs (wine32), x86_64 or win64 (wine64)
#   make_prefix DIR KIND LOG
#                         a new prefix in DIR, win64 or win32 (32-bit Windows), its windows
#                         managed by wine, as no window manager runs; ended on exit
#   end_prefix DIR        ends every wine process of the prefix and waits for them
#   start_x WIDTHxHEIGHT  a virtual X server of this script's, DISPLAY exported; ended on exit
#   spawn_x WIDTHxHEIGHT  prints the display and the id of a virtual X server for the caller to end
#   checked_build LOG SOURCE BUILD [CMAKE ARGUMENT...] [-- TARGET...]
#                         configures and builds; fails, with the log's end, on an error (status
#                         1) or on any compiler warning (status 2, the build done)
#   toolchain_for ARCH    the CMake arguments of a cross-build for i686 or x86_64 Windows
#   imported_dlls FILE    the DLLs a Windows program or DLL imports, in small letters, once each
#   imports FILE          "dll function" for each function it imports
#   at_exit COMMAND       runs COMMAND when the script ends, the last one given first
_wine_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# No Mono or Gecko installer in a new prefix: nothing here needs .NET or a browser. No menu
# builder either, which would write menus and file types into the user's home, outside
# the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

_at_exit=()
_run_at_exit() {
    local status=$? i
    for ((i = ${#_at_exit[@]} - 1; i >= 0; i--)); do eval "${_at_exit[i]}" || true; done
    exit $status
}
at_exit() {
    _at_exit+=("$1")
    trap _run_at_exit EXIT
}

# wine's programs only, without asking whether 32-bit programs run.
_wine_paths() {
    # Debian's wine packages keep their loaders out of PATH unless the wine package is there too.
    wine64=$(command -v wine64 || true)
    [ -z "$wine64" ] && [ -x /usr/lib/wine/wine64 ] && wine64=/usr/lib/wine/wine64
    # The 32-bit loader (wine32:i386) runs 32-bit programs, on a 64-bit prefix as on a 32-bit one.
    wine32=${QUOREL_WINE32:-/usr/lib/wine/wine}
    wineserver=$(command -v wineserver || true)
    [ -z "$wineserver" ] && [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver
    if [ -z "$wine64" ] || [ ! -x "$wine32" ] || [ -z "$wineserver" ]; then
        echo "wine64, the 32-bit wine ($wine32) or wineserver not found after installing wine64 and wine32:i386" >&2
        exit 1
    fi
}
find_wine() {
    _wine_paths
    runs32=1
    if no32_reason=$("$_wine_lib/wine32-probe" "$wine32"); then
        no32_reason=
    else
        case $? in
            3) runs32=0 ;;
            *) echo "$no32_reason" >&2
               exit 1 ;;
        esac
    fi
}
# What find_wine found, a NAME=value line each, for callers in other languages.
wine_facts() {
    find_wine
    printf '%s\n' "wine64=$wine64" "wine32=$wine32" "wineserver=$wineserver" "no32_reason=$no32_reason" \
        "WINEDLLOVERRIDES=$WINEDLLOVERRIDES"
}

loader_for() {
    case $1 in
        i686 | win32) echo "$wine32" ;;
        *) echo "$wine64" ;;
    esac
}

end_prefix() {
    WINEPREFIX=$1 "$wineserver" -k >/dev/null 2>&1 || true
    WINEPREFIX=$1 timeout 30 "$wineserver" -w >/dev/null 2>&1 || true
}

make_prefix() {
    local dir=$1 kind=$2 log=$3 step=$SECONDS
    at_exit "end_prefix '$dir'"
    if ! WINEPREFIX=$dir WINEARCH=$kind WINEDEBUG=-all timeout -k 10 300 "$(loader_for "$kind")" wineboot -i \
             </dev/null >"$log" 2>&1; then
        tail -n 20 "$log"
        echo "wineboot of a $kind prefix did not finish"
        return 1
    fi
    # The virtual X servers have no window manager. Windows that wine leaves to one
    # wait up to 2 s for its word at each unmap (a window that goes while another
    # shows), which no Windows desktop does; wine manages them itself instead.
    if ! WINEPREFIX=$dir WINEDEBUG=-all timeout -k 10 120 "$(loader_for "$kind")" reg add 'HKCU\Software\Wine\X11 Driver' \
             /v Managed /t REG_SZ /d N /f </dev/null >>"$log" 2>&1; then
        tail -n 20 "$log"
        echo "the $kind prefix's X11 setting could not be made"
        return 1
    fi
    echo "$kind prefix ready in $((SECONDS - step)) s"
}

# Prints the display and the id of a new Xvfb, which runs until it is killed.
spawn_x() {
    local size=$1 displayfile pid
    displayfile=$(mktemp "${TMPDIR:-/tmp}/quorel-x.XXXXXX")
    # Xvfb writes its display's number once it takes connections.
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$displayfile" </dev/null >/dev/null 2>&1 &
    pid=$!
    if ! timeout 30 sh -c "until [ -s '$displayfile' ]; do kill -0 $pid 2>/dev/null || exit 1; sleep 0.05; done"; then
        kill $pid 2>/dev/null || true
        rm -f "$displayfile"
        echo "Xvfb did not start" >&2
        return 1
    fi
    echo ":$(tr -d '\n' <"$displayfile") $pid"
    rm -f "$displayfile"
}
start_x() {
    local started
    started=$(spawn_x "$1") || return 1
    export DISPLAY=${started% *}
    at_exit "kill ${started#* } 2>/dev/null; wait ${started#* } 2>/dev/null"
    unset WAYLAND_DISPLAY
    echo "a virtual X server at $1 on $DISPLAY"
}

toolchain_for() {
    echo "-DCMAKE_TOOLCHAIN_FILE=$_wine_lib/toolchain.cmake" "-DQUOREL_WINDOWS_ARCH=$1"
}

checked_build() {
    local log=$1 source=$2 build=$3 configure=() targets=()
    shift 3
    while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")
    mkdir -p "$(dirname "$log")"
    if ! { cmake -S "$source" -B "$build" "${configure[@]}" &&
           cmake --build "$build" -j2 ${targets[@]+--target "${targets[@]}"}; } >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "the build in $build failed (log: $log)"
        return 1
    fi
    if grep -E "warning:" "$log"; then
        echo "the build in $build has compiler warnings (log: $log)"
        return 2
    fi
}

# The machine's objdump reads PE files of both architectures.
_objdump() { x86_64-w64-mingw32-objdump "$@"; }
imported_dlls() { _objdump -p "$1" | awk '/DLL Name:/ { print tolower($3) }' | sort -u; }
imports() { _objdump -p "$1" | awk '/DLL Name:/ { dll = tolower($3) } dll && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print dll, $3 }'; }
# The PE format of a file: pei-i386 or pei-x86-64.
pe_format() { _objdump -f "$1" | sed -n 's/.*file format //p'; }

# As a command: one function and its arguments, with wine's programs found first.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    _wine_paths
    "$@"
fi
