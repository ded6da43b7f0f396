# The package quorral from the source tree: the test command runs pytest
# with PYTHONPATH naming its folder.
import os

import pytest


@pytest.fixture
def scanprog():
    """The built quorral-scan, which the test command names."""
    prog = os.environ.get("QUORRAL_SCAN")
    if not prog:
        pytest.skip("QUORRAL_SCAN names no built quorral-scan")
    return prog
