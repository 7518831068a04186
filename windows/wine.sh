# Sourced by the scripts that run Windows programs: sets wine64, wine32 and wineserver
# to wine's programs, or ends the script when one is missing. Then asks whether this
# machine runs 32-bit programs at all: runs32 is 1 or 0, and no32_reason says why not,
# for the callers' SKIPPED lines. A 32-bit loader that is broken ends the script: only a
# kernel that refuses 32-bit programs is a reason to skip.
# QUOREL_WINE32 names another 32-bit loader (the tests use stand-ins).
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
runs32=1
no32_reason=
if no32_reason=$("$(dirname "${BASH_SOURCE[0]}")/wine32-probe" "$wine32"); then
    no32_reason=
else
    case $? in
        3) runs32=0 ;;
        *) echo "$no32_reason" >&2
           exit 1 ;;
    esac
fi
