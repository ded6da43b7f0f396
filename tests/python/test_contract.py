# The step's contract as the scripts read it: its form, and that the two
# sides agree (the table's columns against the record's keys, the steps and
# warnings the scripts name against those the step declares).
import pytest

from quorral.cohort import contract, results

GOOD = ("contract\t2\nkey\tstamp\nkey\tscan\nstep\tinput\n"
        "warning\tnoorient\t(mask: )?no usable orientation\tno orientation\tWhy.\n"
        "search\tnocand\t9999.99\nsearch\treach\t3 3 6\nregionflag\tleak\tregion leaks\tIt leaks.\n")

# (what, text, the error's start or None)
PARSECASES = [
    ("whole", GOOD, None),
    ("an unknown line", GOOD + "colour\tred\n", "line 9 of quorral-scan -c is not of its contract"),
    ("a bad pattern", GOOD.replace("(mask: )?", "(mask: "), "line 5 of quorral-scan -c"),
    ("a key with a tab", GOOD.replace("key\tscan", "key\tscan\tx"), "line 3 of quorral-scan -c"),
    ("a warning without its explanation", GOOD.replace("\tWhy.", ""), "line 5 of quorral-scan -c"),
    ("no version", GOOD.replace("contract\t2", "contract\tx"), "line 1 of quorral-scan -c"),
    ("a later version", GOOD.replace("contract\t2", "contract\t3"),
     "quorral-scan -c declares contract 3, newer than the 2 this release reads"),
    ("no reach", GOOD.replace("search\treach\t3 3 6\n", ""), "quorral-scan -c gave no whole contract"),
    ("no last line end", GOOD[:-1], "quorral-scan -c gave no whole contract"),
    ("empty", "", "quorral-scan -c gave no whole contract"),
]


@pytest.mark.parametrize("what,text,err", PARSECASES, ids=[c[0] for c in PARSECASES])
def test_parse(what, text, err):
    c, e = contract.parse(text)
    if err is None:
        assert e is None and c.keys == ("stamp", "scan") and c.steps == ("input",)
        assert (c.version, c.nocand, c.reach) == (2, 9999.99, (3, 3, 6))
        assert (c.texts, c.regiontexts) == ({"noorient": ("no orientation", "Why.")},
                                            {"leak": ("region leaks", "It leaks.")})
        # The table's head: every line but the keys.
        assert c.headerlines()[:2] == ["# contract: 2", "# step: input"] and len(c.headerlines()) == 6
    else:
        assert c is None and e.startswith(err), e


def test_check_gives_the_steps_refusal(scanprog):
    c, e = contract.check(scanprog, ["-a", "70000"])
    assert c is None and e == "quorral-scan: -a takes auto or a whole number from -65535 to 65535, not 70000"


def test_table_columns_are_the_record_and_the_review():
    # Every key of the step's record is a column, in the table's order;
    # every other column is the review's.
    keys = contract.current().keys
    assert set(keys) <= set(results.COLUMNS)
    assert set(results.COLUMNS) - set(keys) == set(results.REVIEWCOLUMNS)
    assert set(results.NEWKEYS) <= set(keys)


@pytest.mark.parametrize("warnings,kinds", [
    ("no usable orientation", ["noorient"]),
    ("mask: no usable orientation; 12 voxels clamped", ["noorient", "clamped"]),
    ("first volume of 3; something new", ["firstvolume", "other"]),
    ("", []),
])
def test_kinds(warnings, kinds):
    assert contract.current().kinds(warnings) == kinds

