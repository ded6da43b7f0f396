# The cohort's modules, from the source tree.
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cohort"))


import pytest  # noqa: E402


@pytest.fixture
def scanprog():
    """The built quorral-scan, which the test command names."""
    prog = os.environ.get("QUORRAL_SCAN")
    if not prog:
        pytest.skip("QUORRAL_SCAN names no built quorral-scan")
    return prog
