# The package quorral from the source tree: the test command runs pytest
# with PYTHONPATH naming its folder, and QUORRAL_SCAN naming the built
# quorral-scan, whose contract the tests read as the commands do (loaded
# before the test files, whose tables of cases are made of it).
import os

import pytest

from quorral.cohort import contract


def pytest_configure(config):
    prog = os.environ.get("QUORRAL_SCAN")
    if not prog:
        raise pytest.UsageError("QUORRAL_SCAN names no built quorral-scan")
    _, err = contract.load(prog)
    if err:
        raise pytest.UsageError(err)


@pytest.fixture
def scanprog():
    """The built quorral-scan, which the test command names."""
    return os.environ["QUORRAL_SCAN"]
