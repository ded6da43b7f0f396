# The page's data: rows by their fields' names, the options line of the
# summary, the review file's rules and the scripts, as page.py fills them.
import json
import os
import re

import pytest

from quorral.cohort import results, review
from quorral.report import flags, page

H = "\t".join(results.COLUMNS)


def rows(*more):
    """A table of a.nii (both sides) with the columns after corrected
    given by more (rater, time, stamp, add, voxel, window, full, region,
    regionflags, ratings, ...) per row, those after them empty."""
    text = "# options: add=1024 mask= sides=l,r\n" + H + "\n"
    for side, m in zip("lr", more):
        text += "\t".join(["a.nii", side, "40", "30", "16", "0.5", "ok", "", "", "a.png", "64", "64", "32",
                           "32", "32", "16", "", "", "0 132 264 396 64 1 2 1 2 1 20", "pass", "", ""] + m +
                          [""] * (len(results.COLUMNS) - 22 - len(m))) + "\n"
    got, meta, err = results.parse(text.encode(), 0)
    assert err is None, err
    flags.setflags(got)
    page.pictures(got, "/nonexistent", "/nonexistent")
    return got, meta


def test_rows_reach_the_page_by_their_fields_names():
    got, _ = rows(["ann", "2026-12-12T14:00:00Z", "S1", "1024", "0.5 0.5 5", "1064 80", ""],
                  ["", "", "S1", "1024", "0.5 0.5 5", "1064 80", ""])
    data = json.loads(page.rowjson(got, ["v.png", ""]))
    assert data["fields"] == [n for n, _ in page.ROWFIELDS]
    first = dict(zip(data["fields"], data["rows"][0]))
    assert {k: first[k] for k in ("scan", "side", "x", "ok", "rater", "time", "stamp", "add", "voxel", "window",
                                  "view", "geometry", "rating")} == {
        "scan": "a.nii", "side": "l", "x": 40, "ok": True, "rater": "ann", "time": "2026-12-12T14:00:00Z",
        "stamp": "S1", "add": "1024", "voxel": "0.5 0.5 5", "window": "1064 80", "view": "v.png",
        "geometry": [0, 132, 264, 396, 64, 1, 2, 1, 2, 1, 20], "rating": "pass"}


# (the adds of the two seeds, what the summary says of them after the options)
ADDS = [
    (("1024", "1024"), None),
    (("", ""), None),
    (("1024", "0"), "0 (1 seed), 1024 (1 seed)"),
    (("0", "0"), "0 (2 seeds)"),
]


@pytest.mark.parametrize("adds,want", ADDS, ids=["same", "none", "two", "other than the options"])
def test_summary_shows_the_options_and_the_adds_where_they_differ(adds, want):
    got, meta = rows(*[["", "", "S", a, "", "", ""] for a in adds])
    line = page.optionsline(got, meta)
    assert '<code id="run-options">add=1024 mask= sides=l,r</code>' in line
    m = re.search(r'<span id="run-adds">(.*?)</span>', line)
    assert (m.group(1) if m else None) == want


ASSETS = os.path.join(os.path.dirname(os.path.abspath(page.__file__)), "assets")


def scriptparts(name):
    """What a page script gives the others (seedreport.NAME) and what it
    takes of theirs, its comment lines aside."""
    with open(os.path.join(ASSETS, name), encoding="utf-8") as f:
        src = re.sub(r"^\s*//.*$", "", f.read(), flags=re.M)
    made = set(re.findall(r"(?:\(root\.seedreport = root\.seedreport \|\| \{\}\)|\bns)\.(\w+) =", src))
    return made, set(re.findall(r"\b(?:seedreport|ns)\.(\w+)", src)) - made


def test_page_embeds_the_review_rules_and_loads_its_scripts_in_order(monkeypatch):
    got, meta = rows(["", "", "S", "", "", "", ""])
    meta.update(date="2026-12-12T14:00:00Z", version="1")
    st = flags.setflags(got)
    html = page.build("{{cohort}}|{{raters}}", got, ["", ""], meta, st, "t", "/out/<x>", ["ann", 'b"o'])
    cohort, raters = html.split("|")
    assert raters == "[&quot;ann&quot;, &quot;b\\&quot;o&quot;]"
    assert cohort == "/out/&lt;x&gt;"
    # The page reads the review rules from their script element: whole,
    # and the rules the command checks by, even where their text would
    # end the element or open a comment in it.
    rules = dict(review.RULES, messages=dict(review.RULES["messages"], header="</script><!-- {n} {columns}"))
    monkeypatch.setattr(review, "RULES", rules)
    with open(os.path.join(ASSETS, "report.html"), encoding="utf-8") as f:
        html = page.build(f.read(), got, ["", ""], meta, st, "t", "/out", [])
    m = re.search(r'<script type="application/json" id="reviewrules">(.*?)</script', html, re.S | re.I)
    assert json.loads(m.group(1)) == rules
    # Every script of the page, once, each after those whose parts it takes.
    loaded = re.findall(r'<script src="([^"]+)"></script>', html)
    assert sorted(loaded) == sorted(n for n in os.listdir(ASSETS) if n.endswith(".js"))
    given = set()
    for name in loaded:
        made, used = scriptparts(name)
        assert used <= given, "%s takes %s before it is loaded" % (name, sorted(used - given))
        given |= made
    assert {"reviewfile", "geometry", "order", "table", "seedview", "viewer"} <= given


def test_flags_list_the_warnings_kinds_only_where_seeds_have_them():
    got, meta = rows(["", "", "S", "", "", "", ""], ["", "", "S", "", "", "", ""])
    got[0].warnings = "3 voxels clamped"
    st = flags.setflags(got)
    ids = re.findall(r'<li id="flag-(\w+)"', page.flaglist(got, st))
    assert "clamped" in ids and "noorient" in ids and "failed" in ids
    assert "firstvolume" not in ids and "other" not in ids


def test_summary_shows_each_raters_progress_and_the_agreement(tmp_path):
    # a.nii l rated alike by "ana maria" and bo, r by "ana maria" alone
    # (odd names with a blank and an =, escaped in the column); no kappa:
    # both passed every seed they both rated.
    got, _ = rows(["bo", "t", "S1", "", "", "", "", "", "", "ana%20maria=pass a%3Db=pass bo=pass"],
                  ["", "", "S1", "", "", "", "", "", "", "ana%20maria=fail a%3Db="])
    got[1].rating = "disputed"
    html = page.raters(got)
    assert re.findall(r'<td class="rater">(.*?)</td><td>(.*?)</td>', html) == [
        ("a=b", "2 of 2"), ("ana maria", "2 of 2"), ("bo", "1 of 2")]
    assert '<span id="sum-disputed">1</span> seed disputed' in html
    assert re.findall(r"<tr>((?:<td>[^<]*</td>){5})</tr>", html) == [
        "<td>a=b</td><td>ana maria</td><td>1</td><td>1</td><td></td>",
        "<td>a=b</td><td>bo</td><td>1</td><td>1</td><td></td>",
        "<td>ana maria</td><td>bo</td><td>1</td><td>1</td><td></td>"]
    # No rating: no block.
    assert page.raters(rows(["", "", "S1"], ["", "", "S1"])[0]) == ""
    # The decisions beside the table reach the rows, those of its stamp.
    # The raters who reviewed in OUT come back: not the final decision's,
    # nor an earlier release's.
    ds = []
    for rater, stamp, final in (("bo", "S1", ""), ("ann", "S1", ""), ("cy", "S1", "yes"), ("old", "S0", ""),
                                ("dee", "S1", "earlier")):
        ds.append("\t".join(["a.nii", "l", "pass", "n", "", "", "", rater, "2026-12-12T14:00:00Z", stamp, final]))
    p = tmp_path / "reviews.tsv"
    p.write_text(review.APPLIEDHEADER + "\n" + "\n".join(ds) + "\n")
    assert page.decisions(got, str(p)) == ["ann", "bo", "old"]
    assert [d[0] for d in got[0].decisions] == ["ann", "bo", "dee", "cy"]
    assert [d[7:] for d in got[0].decisions] == [[False, False], [False, False], [False, True], [True, False]]
    assert got[1].decisions == []
    # Without reviews beside the table: no decisions, no raters.
    assert page.decisions(got, str(tmp_path / "none.tsv")) == []


def test_region_and_its_outline_reach_the_page(tmp_path):
    # The outline beside the picture, named by the picture's rule; the
    # region's columns as the table holds them.
    (tmp_path / "a.png").write_bytes(b"")
    (tmp_path / "a-outline.png").write_bytes(b"")
    text = "# options: add=1024 mask= sides=l,r\n" + H + "\n" + "\t".join(
        ["a.nii", "l", "40", "30", "16", "0.5", "ok", "", "", "a.png", "64", "64", "32", "32", "32", "16"] +
        [""] * 13 + ["3840 7.68", "leak", ""]) + "\n"
    got, _, err = results.parse(text.encode(), 0)
    assert err is None, err
    flags.setflags(got)
    page.pictures(got, str(tmp_path), str(tmp_path / "report"))
    data = json.loads(page.rowjson(got, [""]))
    first = dict(zip(data["fields"], data["rows"][0]))
    assert (first["region"], first["regionflags"], first["outline"]) == ("3840 7.68", "leak", "../a-outline.png")
    assert first["flags"] & flags.regionmask()
