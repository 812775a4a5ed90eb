"""Runs Python tests with pytest, or skips them (exit 77) with one line
saying what to install when a module they need is missing.

Usage: run_pytest.py MODULE[,MODULE...] TEST_FILE...
"""

import importlib.util
import sys


def main():
    needed = ["pytest"] + sys.argv[1].split(",")
    missing = [name for name in needed if importlib.util.find_spec(name) is None]
    if missing:
        print(f"skipped: {sys.executable} lacks {', '.join(missing)} "
              "(scripts/install_deps.sh installs them)")
        return 77
    import pytest
    return pytest.main(["-q", "-p", "no:cacheprovider"] + sys.argv[2:])


# Guarded: worker processes started with multiprocessing's "spawn" import
# this file again.
if __name__ == "__main__":
    sys.exit(main())
