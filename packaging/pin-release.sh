#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release recipes name the release's commit:
#   packaging/pin-release.sh COMMIT   writes COMMIT into the Yocto recipe
#                                     (SRCREV) and the Buildroot recipe
#                                     (TAVRELONIX_VERSION), and the hash of
#                                     the tarball Buildroot makes of it into
#                                     tavrelonix.hash; then checks them
#   packaging/pin-release.sh --check  checks the recipes as they are
# COMMIT must be an ancestor of HEAD (or HEAD) whose CMakeLists.txt has
# this tree's version: the commit that pins comes after the one it names.
# Each recipe's commit must be in this clone, an ancestor of HEAD, at the
# recipe's version, with this tree's LICENSE; every download of a recipe
# has its hash. The tarball is made offline, from this clone, by the git
# download helper of the Buildroot snapshot in TAVRELONIX_THIRD_PARTY
# (default ../shared/third_party), with the headers of the GNU tar 1.35
# that Buildroot uses (packaging/tar-1.35); without the snapshot --check
# says so and leaves the tarball's hash unchecked.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
src=$PWD

buildroot=buildroot-2026.02.3
yocto_dir=packaging/yocto/meta-tavrelonix/recipes-support/tavrelonix
br_dir=packaging/buildroot/package/tavrelonix
fail() { echo "FAIL: $*" >&2; exit 1; }
# The version of project() in CMakeLists.txt: of the tree, or of COMMIT.
version_of() {
    if [ $# -eq 0 ]; then cat CMakeLists.txt; else git show "$1:CMakeLists.txt"; fi |
        sed -n 's/^project(tavrelonix VERSION \([0-9.]*\).*/\1/p'
}
version=$(version_of)
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelonix-pin.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The one Yocto release recipe, named by the tree's version.
yocto_recipe() {
    local recipes
    recipes=$(find "$yocto_dir" -maxdepth 1 -name 'tavrelonix_*.bb' | sort)
    [ "$recipes" = "$yocto_dir/tavrelonix_$version.bb" ] \
        || fail "the Yocto release recipe must be $yocto_dir/tavrelonix_$version.bb alone, not: $recipes"
    echo "$recipes"
}
# The Buildroot recipe as Buildroot's package/ reads it (no BR2_EXTERNAL):
# the value of each variable named, by make itself.
br_value() {
    make -s --no-print-directory -f "$br_dir/tavrelonix.mk" -f - print BR2_EXTERNAL_TAVRELONIX_PATH= <<EOF
print:
	@echo \$($1)
EOF
}

# A commit that a recipe may name: in this clone, an ancestor of HEAD, at
# the given version.
check_commit() {
    local what=$1 commit=$2 want=$3 got
    [[ $commit =~ ^[0-9a-f]{40}$ ]] || fail "$what: '$commit' is not a full commit id"
    if ! git cat-file -e "$commit^{commit}" 2>/dev/null; then
        [ "$(git rev-parse --is-shallow-repository)" != true ] || fail "$what: $commit is not in this shallow clone (git fetch --unshallow)"
        fail "$what: $commit is no commit of this repository"
    fi
    git merge-base --is-ancestor "$commit" HEAD || fail "$what: $commit is not an ancestor of HEAD"
    got=$(version_of "$commit")
    [ "$got" = "$want" ] || fail "$what: $commit is at version '$got', not $want"
    git show "$commit:LICENSE" | cmp -s - LICENSE || fail "$what: LICENSE at $commit is not this tree's"
}

snapshot=${TAVRELONIX_THIRD_PARTY:-../shared/third_party}/$buildroot.tar.xz
# buildroot_tarball COMMIT OUT: the tarball Buildroot's git download makes
# of COMMIT, from this clone, with the snapshot's helper; its file name is
# printed.
buildroot_tarball() {
    local commit=$1 out=$2 br fmt repo
    tar -C "$work" -xJf "$snapshot" "$buildroot/support/download" "$buildroot/package/pkg-download.mk"
    br=$work/$buildroot
    fmt=$(sed -n 's/^BR_FMT_VERSION_git = //p' "$br/package/pkg-download.mk")
    # A repository whose one branch is COMMIT, on this clone's objects:
    # the helper fetches branches, and needs no network.
    repo=$work/repo.git
    git -c init.defaultBranch=release init -q --bare "$repo"
    echo "$(git rev-parse --path-format=absolute --git-common-dir)/objects" >"$repo/objects/info/alternates"
    git -C "$repo" update-ref refs/heads/release "$commit"
    mkdir -p "$work/dl" "$work/scratch"
    (cd "$work/scratch" && GIT=git TAR="$src/packaging/tar-1.35" BR_BACKEND_DL_GETOPTS=":hc:d:o:n:N:H:lru:qf:e" \
        "$br/support/download/git" -q -c "$commit" -d "$work/dl" -n "tavrelonix-$commit" -N tavrelonix \
        -f "tavrelonix-$commit$fmt.tar.gz" -u "file://$repo" -o "$out" --) 2>"$work/helper.log" \
        || { cat "$work/helper.log" >&2; fail "Buildroot's git helper could not make the tarball of $commit"; }
    echo "tavrelonix-$commit$fmt.tar.gz"
}

pin() {
    local commit recipe tarball hash
    commit=$(git rev-parse --verify --quiet "$1^{commit}") || fail "$1 is no commit of this repository"
    recipe=$(yocto_recipe)
    check_commit "COMMIT" "$commit" "$version"
    [ -f "$snapshot" ] || fail "no $snapshot (set TAVRELONIX_THIRD_PARTY to the folder of the snapshots)"
    tarball=$(buildroot_tarball "$commit" "$work/tarball.tar.gz")
    hash=$(sha256sum <"$work/tarball.tar.gz" | cut -d' ' -f1)
    sed -i "s/^SRCREV = \".*\"$/SRCREV = \"$commit\"/" "$recipe"
    sed -i -E "s/^TAVRELONIX_VERSION = [0-9a-f]{40}$/TAVRELONIX_VERSION = $commit/; \
               s/^TAVRELONIX_RELEASE = .*/TAVRELONIX_RELEASE = $version/" "$br_dir/tavrelonix.mk"
    # The tarball's line replaces the one of an earlier pin, before LICENSE's.
    sed -i -E '/  tavrelonix-[0-9a-f]{40}-git[0-9]*\.tar\.gz$/d' "$br_dir/tavrelonix.hash"
    sed -i "s/^sha256  [0-9a-f]*  LICENSE$/sha256  $hash  $tarball\n&/" "$br_dir/tavrelonix.hash"
    echo "pinned $version to $commit: $recipe, $br_dir/tavrelonix.mk, $br_dir/tavrelonix.hash ($tarball)"
}

check() {
    local recipe srcrev md5 uri name commit release tarball hash want f
    recipe=$(yocto_recipe)
    # Yocto: a git SRC_URI is pinned by SRCREV; anything else fetched has a
    # checksum in the recipe.
    srcrev=$(sed -n 's/^SRCREV = "\(.*\)"$/\1/p' "$recipe")
    check_commit "$recipe: SRCREV" "$srcrev" "$version"
    md5=$(git show "$srcrev:LICENSE" | md5sum | cut -d' ' -f1)
    grep -qx "LIC_FILES_CHKSUM = \"file://LICENSE;md5=$md5\"" "$recipe" \
        || fail "$recipe: LIC_FILES_CHKSUM is not the md5 of LICENSE at $srcrev ($md5)"
    for uri in $(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$recipe" | sed -n 's/^SRC_URI\( *+\|:append\|:prepend\)\? *= *"\(.*\)"$/\2/p'); do
        case $uri in
            git://*) ;;
            file://*) [ -e "${recipe%/*}/files/${uri#file://}" ] || [ -e "${recipe%/*}/tavrelonix/${uri#file://}" ] \
                || fail "$recipe: $uri is not in the layer" ;;
            *) name=$(sed -n 's/.*;name=\([^;]*\).*/\1/p' <<<"$uri")
               grep -q "^SRC_URI\[${name:+$name.}sha256sum\] = \"[0-9a-f]\{64\}\"$" "$recipe" \
                   || fail "$recipe: $uri is fetched without SRC_URI[${name:+$name.}sha256sum]" ;;
        esac
    done
    echo "Yocto: $recipe names $srcrev, at $version"

    # Buildroot: fetched by git at the commit, the tarball's hash and
    # LICENSE's in the .hash file, as every other download would need.
    [ "$(br_value TAVRELONIX_SITE_METHOD)" = git ] || fail "$br_dir/tavrelonix.mk: TAVRELONIX_SITE_METHOD is not git"
    commit=$(br_value TAVRELONIX_VERSION)
    release=$(br_value TAVRELONIX_RELEASE)
    [ "$release" = "$version" ] || fail "$br_dir/tavrelonix.mk: TAVRELONIX_RELEASE is '$release', the tree at $version"
    check_commit "$br_dir/tavrelonix.mk: TAVRELONIX_VERSION" "$commit" "$release"
    want=$(git show "$commit:LICENSE" | sha256sum | cut -d' ' -f1)
    grep -qx "sha256  $want  LICENSE" "$br_dir/tavrelonix.hash" \
        || fail "$br_dir/tavrelonix.hash: no sha256 of LICENSE at $commit ($want)"
    for f in $(br_value TAVRELONIX_PATCH) $(br_value TAVRELONIX_EXTRA_DOWNLOADS); do
        grep -q "^sha256  [0-9a-f]\{64\}  ${f##*/}$" "$br_dir/tavrelonix.hash" \
            || fail "$br_dir/tavrelonix.hash: no hash for $f"
    done
    if [ -f "$snapshot" ]; then
        tarball=$(buildroot_tarball "$commit" "$work/tarball.tar.gz")
        hash=$(sha256sum <"$work/tarball.tar.gz" | cut -d' ' -f1)
        grep -qx "sha256  $hash  $tarball" "$br_dir/tavrelonix.hash" \
            || fail "$br_dir/tavrelonix.hash: no 'sha256  $hash  $tarball', the tarball Buildroot makes of $commit (packaging/pin-release.sh $commit)"
        echo "Buildroot: $br_dir/tavrelonix.mk names $commit, at $release; $tarball has its hash"
    else
        grep -q "^sha256  [0-9a-f]\{64\}  tavrelonix-$commit-git[0-9]*\.tar\.gz$" "$br_dir/tavrelonix.hash" \
            || fail "$br_dir/tavrelonix.hash: no hash for the tarball of $commit"
        echo "Buildroot: $br_dir/tavrelonix.mk names $commit, at $release"
        echo "SKIPPED: the tarball's hash (no $snapshot: set TAVRELONIX_THIRD_PARTY to the folder of the snapshots)"
    fi
    # How far the tree has moved on from the commit the recipes build.
    echo "HEAD is $(git rev-list --count "$commit..HEAD") commits past it;" \
         "$(git diff --name-only "$commit" -- . ":!$yocto_dir" ":!$br_dir" | wc -l) files differ outside the recipes"
}

case ${1:-} in
    --check) [ $# -eq 1 ] || fail "usage: $0 COMMIT | --check"; check ;;
    -* | "") echo "usage: $0 COMMIT | --check" >&2; exit 2 ;;
    *) [ $# -eq 1 ] || fail "usage: $0 COMMIT | --check"; pin "$1"; check ;;
esac
