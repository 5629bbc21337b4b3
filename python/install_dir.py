"""Prints the folder, relative to the prefix given, where this Python looks
for modules installed under that prefix: on Debian lib/python3/dist-packages
for /usr and lib/python3.X/dist-packages for /usr/local; in a virtual
environment its own. For a prefix this Python does not search, the folder
its own installs would use under that prefix (then named in PYTHONPATH)."""

import os
import site
import sys
import sysconfig


def install_dir(prefix: str) -> str:
    prefix = os.path.abspath(prefix)
    for folder in site.getsitepackages():
        relative = os.path.relpath(folder, prefix)
        # /usr/local/lib/... lies under /usr too, but is /usr/local's.
        if relative.split(os.sep)[0].lower() == "lib":
            return relative
    scheme = "nt" if os.name == "nt" else "posix_prefix"
    return os.path.relpath(sysconfig.get_path("purelib", scheme, {"base": prefix, "platbase": prefix}), prefix)


if __name__ == "__main__":
    print(install_dir(sys.argv[1]))
