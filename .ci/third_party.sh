# SPDX-License-Identifier: MIT
# Sourced by the stages that build with real Buildroot and bitbake from
# offline snapshots (tarballs of Buildroot, expat, pkgconf, oe-core and
# bitbake). They lie in TAVRELONIX_THIRD_PARTY, by default
# ../shared/third_party beside the project.
#
# third_party_find FILE...: sets third_party to the folder holding every
# FILE. Without the default folder it says why the stage is skipped and
# returns 1 (the stage then returns 0); a folder named in
# TAVRELONIX_THIRD_PARTY that lacks a file is an error.
third_party_find() {
    local f
    third_party=${TAVRELONIX_THIRD_PARTY:-$PWD/../shared/third_party}
    for f in "$@"; do
        [ -f "$third_party/$f" ] && continue
        if [ -n "${TAVRELONIX_THIRD_PARTY:-}" ]; then
            echo "TAVRELONIX_THIRD_PARTY=$TAVRELONIX_THIRD_PARTY has no $f" >&2
            exit 1
        fi
        echo "SKIPPED: no $third_party/$f; set TAVRELONIX_THIRD_PARTY to the folder of the snapshots"
        return 1
    done
    third_party=$(cd "$third_party" && pwd)
}
