# Sourced by scripts/run and scripts/test: the build folder's lock, its configuration and its build.
# The caller sets `who` (the name its messages start with) and `root` (the checkout).

# lock_build DIR MODE: takes the lock of the build folder DIR, exclusive (a build) or shared (a run
# of what is built), on descriptor 9, waiting for whoever holds it. The lock goes with the process.
lock_build() {
    local dir=$1 mode=$2 flag=-x
    [ "$mode" = shared ] && flag=-s
    mkdir -p "$dir"
    exec 9>>"$dir/.scripts.lock"
    if ! flock -n $flag 9; then
        printf '%s: %s is in use by another scripts/run or scripts/test; waiting for it to finish\n' \
            "$who" "${dir#"$root"/}/"
        flock $flag 9
    fi
}

# configure_build DIR CMAKE-ARGS...: configures DIR; a cache that another checkout made (a moved or
# copied folder) is dropped with the rest of that build first, since every path in it is wrong.
configure_build() {
    local dir=$1
    shift
    local cache=$dir/CMakeCache.txt
    if [ -f "$cache" ]; then
        local home cachedir
        home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
        cachedir=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
        if [ "$(realpath -m "$home")" != "$(realpath "$root")" ] || [ "$(realpath -m "$cachedir")" != "$(realpath "$dir")" ]; then
            printf '%s: %s was configured for %s; configuring it afresh for this checkout\n' \
                "$who" "${dir#"$root"/}/" "${home:-another checkout}"
            find "$dir" -mindepth 1 -maxdepth 1 ! -name .scripts.lock -exec rm -rf {} +
        fi
    fi
    if ! cmake -S "$root" -B "$dir" "$@" >"$dir/.configure.log" 2>&1; then
        printf '%s: configuring %s failed:\n' "$who" "${dir#"$root"/}/" >&2
        cat "$dir/.configure.log" >&2
        return 1
    fi
}

# build_tree DIR: builds DIR, showing each finished target with the build's percentage; the whole
# output goes to DIR/.build.log, and its errors are shown when the build fails.
build_tree() {
    local dir=$1 log=$1/.build.log status=0
    printf '%s: building into %s (%s jobs; the whole output goes to %s)\n' "$who" "${dir#"$root"/}/" \
        "${LULL_JOBS:-$(nproc)}" "${log#"$root"/}"
    # The build's own status, not the filter's: PIPESTATUS is read in the same list as the pipeline.
    cmake --build "$dir" -j "${LULL_JOBS:-$(nproc)}" 2>&1 | tee "$log" |
        awk -v who="$who" '/^\[ *[0-9]+%\] Built target/ { print who ": " $0; fflush() }' ||
        status=${PIPESTATUS[0]}
    if [ "$status" != 0 ]; then
        printf '%s: the build failed; its errors follow (all of it in %s)\n' "$who" "$log" >&2
        grep -E -A5 'error|Error [0-9]' "$log" | head -n 60 >&2
        return 1
    fi
}
