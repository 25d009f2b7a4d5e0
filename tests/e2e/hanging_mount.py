#!/usr/bin/env python3
"""Runs a program with a file system mounted that never answers, like a network share that hangs.

    unshare --mount --propagation private hanging_mount.py MOUNT_POINT PROGRAM [ARG ...]

Under unshare the mount exists only in this new mount namespace, so nothing else on the machine sees
it. It is a FUSE mount whose daemon never replies: every statistics call on it blocks until the
device is closed, which happens when the program (holding it, unread, after the exec) ends.
"""
from __future__ import annotations

import ctypes
import os
import sys

MS_NOSUID = 2
MS_NODEV = 4


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    point, program = sys.argv[1], sys.argv[2:]
    os.makedirs(point, exist_ok=True)
    device = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = f"fd={device},rootmode=40000,user_id=0,group_id=0".encode()
    if libc.mount(b"share", point.encode(), b"fuse.hanging", MS_NOSUID | MS_NODEV, options) != 0:
        print(f"hanging_mount: mount: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
        return 1
    os.set_inheritable(device, True)
    os.execv(program[0], program)
    return 1  # not reached


if __name__ == "__main__":
    sys.exit(main())
