"""Writes a folder into a ZIP file, the same bytes every time for the same files.

Usage: zip_folder.py ZIP ROOT FOLDER TIME

Writes FOLDER of ROOT, and everything under it, into ZIP: the entries in
sorted order of their paths, each dated TIME (seconds since 1970, UTC; 1980 at
the earliest, as ZIP cannot say less), folders with mode 755 and files with
644 whatever they have on disk, files deflated at level 9. Nothing else of the
machine or of the files (owner, disk times) goes in.
"""

import os
import sys
import time
import zipfile

ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
FOLDER_MODE = 0o40755
FILE_MODE = 0o100644
UNIX = 3
MS_DOS_FOLDER = 0x10


def entries(root, folder):
    """Returns the paths under root of folder and everything under it, folders
    ending in '/', sorted."""
    paths = [folder + "/"]
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        relative = os.path.relpath(dirpath, root).replace(os.sep, "/")
        paths += [f"{relative}/{name}/" for name in dirnames]
        paths += [f"{relative}/{name}" for name in filenames]
    return sorted(paths)


def main(zip_path, root, folder, seconds):
    date_time = max(time.gmtime(int(seconds))[:6], ZIP_EPOCH)
    with zipfile.ZipFile(zip_path, "w") as archive:
        for path in entries(root, folder):
            info = zipfile.ZipInfo(path, date_time)
            info.create_system = UNIX
            if path.endswith("/"):
                info.external_attr = FOLDER_MODE << 16 | MS_DOS_FOLDER
                archive.writestr(info, b"")
                continue
            info.external_attr = FILE_MODE << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(root, path), "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
