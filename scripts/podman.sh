# Sourced by scripts/image.sh and tests/image_test.sh: podman with its
# storage in a folder of the caller's, as root or unprivileged.
#   podsetup T     sets pod (the podman command and its options) and r
#                  (its run folder), storage under T
#   podcleanup T   removes T, the run folder and what podman left

podsetup() {
    # (podman refuses a run folder of more than 50 characters: one in /tmp.)
    r=$(mktemp -d /tmp/quorral-pod-XXXXXX)
    pod=(podman --root "$1/storage" --runroot "$r/run" --storage-driver vfs)
    # Without subordinate IDs an unprivileged podman maps the user alone:
    # it stores the files as the user's, and writes the archive with
    # their owners as the tar had them.
    if [ "$(id -u)" -ne 0 ] && ! grep -q "^$(id -un):" /etc/subuid 2>/dev/null; then
        pod+=(--storage-opt vfs.ignore_chown_errors=true)
    fi
    # An unprivileged podman keeps a process that holds its user
    # namespace, its PID in its runtime folder: a folder of ours, the
    # process ended by that PID when done.
    if [ "$(id -u)" -ne 0 ]; then
        export XDG_RUNTIME_DIR=$r/xdg
        mkdir -m 700 "$XDG_RUNTIME_DIR"
    fi
}

podcleanup() {
    if [ "$(id -u)" -ne 0 ]; then
        # (Layers unpacked in the user's namespace are removed from it.)
        "${pod[@]}" unshare rm -rf "$1/storage" 2>/dev/null || true
        pause=$(cat "$r/xdg/libpod/tmp/pause.pid" 2>/dev/null || true)
        [ -z "$pause" ] || kill "$pause" 2>/dev/null || true
    fi
    rm -rf "$1" "$r"
}
