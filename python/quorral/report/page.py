# Fills the page's template: the summary, the flags' explanations, the
# plots, the rules of the review file and the rows (as JSON whose fields
# the page's scripts read by name).
import json
import os
import re
import urllib.parse

from ..cohort import results, review
from . import flags as fl
from . import plots


# The page's scripts (in assets/), in the order the page loads them: each
# after the scripts whose parts it takes, the wiring last.
SCRIPTS = ("reviewfile.js", "geometry.js", "store.js", "lines.js", "order.js", "rows.js", "seedview.js", "viewer.js",
           "plots.js", "report.js")


def esc(s):
    return plots.esc(s)


def col(r, name):
    """A column of the review's table; tables made before it have none."""
    v = getattr(r, name, "")
    return "" if v is None else v


def fileurl(name, tabledir, out):
    """A file the table names, as a URL relative to OUTDIR (the pictures
    stay where the cohort wrote them), or "" when there is none or it is
    missing."""
    if not name:
        return ""
    p = os.path.normpath(os.path.join(tabledir, name))
    if not os.path.isfile(p):
        return ""
    return urllib.parse.quote(os.path.relpath(p, out).replace(os.sep, "/"))


def pictures(rows, tabledir, outdir):
    """Sets each row's picture URLs (picfile and fullfile, None when
    missing) and returns the URLs of their seed-centred views, in the
    rows' order."""
    out = os.path.abspath(outdir)
    views = []
    for r in rows:
        r.picfile = fileurl(r.picture, tabledir, out) or None
        r.fullfile = fileurl(col(r, "full"), tabledir, out) or None
        # The region's outline, an overlay beside the picture.
        r.outlinefile = fileurl(outlineof(r.picture), tabledir, out) or None
        views.append(fileurl(col(r, "view"), tabledir, out))
    return views


def outlineof(picture):
    """The region's outline beside a picture (SIDE.png: SIDE-outline.png),
    or ""."""
    return picture[:-4] + "-outline.png" if picture.endswith(".png") else ""


def geometry(r):
    """The big picture's layout, as the results module reads it (its 11
    numbers, an earlier release's 7 converted), for the page, or None."""
    v = getattr(r, "geometryvals", None)
    return list(v) if v else None


# The page's rows: each field by its name, as the page's scripts read it
# (rows.js), from a table row r and the URL of its view.
ROWFIELDS = (
    ("scan", lambda r, v: r.scan), ("side", lambda r, v: r.side),
    ("x", lambda r, v: r.x), ("y", lambda r, v: r.y), ("z", lambda r, v: r.z),
    ("meastext", lambda r, v: r.meastext), ("meas", lambda r, v: r.meas),
    ("ok", lambda r, v: r.ok), ("step", lambda r, v: r.step), ("line", lambda r, v: r.line),
    ("pic", lambda r, v: r.picfile or ""), ("picpath", lambda r, v: r.picture),
    ("full", lambda r, v: r.fullfile or ""), ("fullpath", lambda r, v: col(r, "full")),
    ("view", lambda r, v: v), ("viewpath", lambda r, v: col(r, "view")),
    ("columns", lambda r, v: r.columns), ("rows", lambda r, v: r.rows),
    ("slices", lambda r, v: r.slices),
    ("cx", lambda r, v: r.cx), ("cy", lambda r, v: r.cy), ("cz", lambda r, v: r.cz),
    ("flags", lambda r, v: r.flags), ("warnings", lambda r, v: r.warnings),
    ("geometry", lambda r, v: geometry(r)),
    ("rating", lambda r, v: col(r, "rating")), ("note", lambda r, v: col(r, "note")),
    ("corrected", lambda r, v: col(r, "corrected")),
    ("rater", lambda r, v: col(r, "rater")), ("time", lambda r, v: col(r, "time")),
    ("stamp", lambda r, v: col(r, "stamp")), ("add", lambda r, v: col(r, "add")),
    ("voxel", lambda r, v: col(r, "voxel")), ("window", lambda r, v: col(r, "window")),
    ("region", lambda r, v: col(r, "region")), ("regionflags", lambda r, v: col(r, "regionflags")),
    ("outline", lambda r, v: getattr(r, "outlinefile", None) or ""),
    ("ratings", lambda r, v: col(r, "ratings")),
    ("decisions", lambda r, v: getattr(r, "decisions", None) or []),
)
# The fields of a decision in a row's decisions, as the page reads them.
DECISIONFIELDS = ("rater", "rating", "note", "x", "y", "z", "time", "final", "earlier")


def decisions(rows, path):
    """Sets each row's decisions, those of OUT/reviews.tsv (path) of the
    row's stamp: [rater, rating, note, x, y, z (None where not moved),
    time, final, earlier], the raters' by rater, the earlier release's
    and the final one last; returns the raters who reviewed in OUT
    (review.raters, whom the table's standing waits for).  A table
    without reviews beside it (or one that can't be read) has none, and
    none are returned: the page then takes the table's own columns."""
    data, err = review.readfile(path) if os.path.isfile(path) else (None, "none")
    rs, err = review.parse(data, applied=True) if not err else (None, err)
    if err:
        return []
    by = {}
    for d in rs:
        by.setdefault((d.scan, d.side, d.stamp), []).append(d)
    for r in rows:
        ds = by.get((r.scan, r.side, col(r, "stamp")))
        if ds and r.stamp:
            r.decisions = [[d.rater, d.rating, d.note, d.x, d.y, d.z, d.time, d.final, d.earlier]
                           for d in sorted(ds, key=review.key)]
    return review.raters(rs)


def script(data):
    """JSON for a script element: "</" and "<!--" must not end or confuse it."""
    return json.dumps(data, ensure_ascii=False, separators=(",", ":")).replace("<", "\\u003c")


def rowjson(rows, views):
    return script({"fields": [n for n, _ in ROWFIELDS],
                   "rows": [[f(r, v) for _, f in ROWFIELDS] for r, v in zip(rows, views)]})


def outlierline(st, high):
    where = "above" if high else "below"
    if st["threshold"] is None:
        return ("Measure far %s the cohort's median: not judged, fewer than %d "
                "qualifying positive measures." % (where, fl.minmeas))
    t = st["threshold"] if high else st["lowthreshold"]
    return ("Measure far %s the cohort's median: meas %s %.6g. On a log10 scale, "
            "over the %d qualifying positive measures (not %.2f), a seed is an outlier "
            "when |log10(meas) &#8722; median| &gt; %g &#215; max(1.4826 &#215; MAD, %g); "
            "here the median is %.6g and the spread %.3g decades, so the thresholds are "
            "the median &#215; %.3g and &#247; %.3g."
            % (where, where, t, st["n"], fl.nocandmeas(), fl.k, fl.madfloor, st["median"], st["spread"],
               st["threshold"] / st["median"], st["median"] / st["lowthreshold"]))


def summary(rows, meta, st):
    scans = len({r.scan for r in rows})
    ok = sum(1 for r in rows if r.ok)
    # Flagged: for something other than failing (failures count apart).
    flagged = [r for r in rows if fl.flagged(r)]
    fscans = len({r.scan for r in flagged})
    clean = sum(1 for r in rows if not r.flags)
    # A look first where the region says so, then at every other flag.
    regionflagged = sum(1 for r in rows if r.flags & fl.regionmask())
    items = [("scans", "scans", scans, None), ("seeds", "seeds (scan &#215; side)", len(rows), None),
             ("succeeded", "succeeded", ok, True), ("failed", "failed", len(rows) - ok, True),
             ("flagged", "flagged seeds", len(flagged), True),
             ("clean", "clean seeds", clean, True),
             ("look", "seeds that need a look", len(rows) - clean, True),
             ("regionflagged", "of them with a region flag (look here first)", regionflagged, True),
             ("flaggedscans", "scans with a flag", fscans, False)]
    # What the run's listing skipped (skipped.tsv beside the table).
    if meta.get("skipped") is not None:
        items.append(("skipped", "skipped, not scans", meta["skipped"], None))
    h = ['<dl class="summary">']
    for key, label, n, ofseeds in items:
        whole = len(rows) if ofseeds else scans
        pct = ""
        if ofseeds is not None and whole:
            pct = '<dd class="pct">%s%% of %s</dd>' % (num(100.0 * n / whole), "seeds" if ofseeds else "scans")
        h.append('<div class="stat" id="sum-%s"><dt>%s</dt><dd>%d</dd>%s</div>' % (key, label, n, pct))
    h.append("</dl>")
    when = esc(meta["date"])
    if meta.get("datefrom"):
        when += " (%s)" % esc(meta["datefrom"])
    h.append('<p class="run">Run of <span id="run-date">%s</span>, quorral version '
             '<span id="run-version">%s</span>.</p>' % (when, esc(meta["version"])))
    h.append(optionsline(rows, meta))
    h.append(raters(rows))
    return "".join(h)


def raters(rows):
    """Each rater's progress (seeds rated of all), the disputed seeds and
    each pair's agreement, as OUT/agreement.tsv has it, from the table's
    ratings; "" when no seed was rated."""
    seeds = [dict(results.readratings(col(r, "ratings"))) for r in rows if col(r, "ratings")]
    names = sorted({n for s in seeds for n in s})
    if not names:
        return ""
    h = ['<div id="raters"><table id="rater-progress"><caption>Raters</caption>'
         '<tr><th scope="col">rater</th><th scope="col">seeds rated</th></tr>']
    for n in names:
        k = sum(1 for s in seeds if n in s)
        h.append('<tr><td class="rater">%s</td><td>%d of %d</td></tr>'
                 % (esc(n) if n else "<i>(no name)</i>", k, len(rows)))
    h.append("</table>")
    agree = review.agreement(seeds, names)
    if agree:
        disputed = sum(1 for r in rows if col(r, "rating") == review.DISPUTED)
        h.append('<table id="agreement"><caption>Agreement: <span id="sum-disputed">%d</span> seed%s '
                 'disputed</caption><tr>%s</tr>' % (disputed, "" if disputed == 1 else "s", "".join(
                     '<th scope="col">%s</th>' % c for c in review.AGREEMENTCOLUMNS)))
        for a in agree:
            h.append("<tr>%s</tr>" % "".join("<td>%s</td>" % esc(v) for v in a))
        h.append("</table>")
    h.append("</div>")
    return "".join(h)


def optionsline(rows, meta):
    """The run's options (the table's options line) and, where the seeds
    were imported with different adds (--add auto), how many with each."""
    t = ""
    if meta.get("options"):
        t = 'Options: <code id="run-options">%s</code>.' % esc(meta["options"])
    adds = {}
    for r in rows:
        a = col(r, "add")
        if a != "":
            adds[a] = adds.get(a, 0) + 1
    given = (meta.get("options") or "").split(" ")[0]
    if len(adds) > 1 or (adds and given != "add=" + next(iter(adds))):
        parts = ["%s (%d seed%s)" % (esc(a), n, "" if n == 1 else "s")
                 for a, n in sorted(adds.items(), key=lambda p: (-p[1], p[0]))]
        t += ' Added on import: <span id="run-adds">%s</span>.' % ", ".join(parts)
    return '<p class="run options">%s</p>' % t.strip() if t else ""


def num(v):
    """A percentage: whole when it is, else one decimal, never 0 or 100
    for a part."""
    t = "%.1f" % v
    if t == "0.0" and v > 0:
        return "&lt;0.1"
    if t == "100.0" and v < 100:
        return "&gt;99.9"
    return t[:-2] if t.endswith(".0") else t


def flaglist(rows, st):
    """The flags with their counts and explanations; the kinds of the
    import's warnings only where a seed has one."""
    rare = {b for b, _, _, _ in fl.warningkinds()}
    h = ['<ul class="flags">']
    for bit, name, label, line in fl.allinfo():
        n = sum(1 for r in rows if r.flags & bit)
        if n == 0 and bit in rare:
            continue
        text = outlierline(st, bit == fl.outlier) if bit in (fl.outlier, fl.low) else esc(line)
        h.append('<li id="flag-%s"><button type="button" class="badge flag-%s%s" data-flag="%s" '
                 'title="Show only these seeds">%s</button> <span class="count">%d</span> '
                 '<span class="why">%s</span></li>'
                 % (name, name, " warn" if bit in rare else "", name, esc(label), n, text))
    h.append("</ul>")
    return "".join(h)


def flagnames():
    """Each flag by its name, for the page's scripts: [bit, label, whether
    it is one of the import's warnings after noorient (drawn alike, so that
    a kind the step declares later needs no colour of its own)]."""
    warn = {b for b, _, _, _ in fl.warningkinds()}
    return {n: [b, lab, b in warn] for b, n, lab, _ in fl.allinfo()}


def runkey(meta):
    """What named the table's run, for the ratings that earlier pages kept
    in the browser under it: its date, options and version lines."""
    return json.dumps([meta.get("date") or "", meta.get("options") or "", meta.get("version") or ""],
                      ensure_ascii=False)


def build(template, rows, views, meta, st, tablename, cohort, raters=()):
    """The page; cohort names the table's folder, under which the browser
    keeps the reviews of seeds that changed since; raters, those who
    reviewed in OUT (decisions())."""
    parts = {
        "run": esc(runkey(meta)),
        "raters": esc(json.dumps(list(raters), ensure_ascii=False)),
        "cohort": esc(cohort),
        "title": esc("Seeds of %s" % tablename),
        "summary": summary(rows, meta, st),
        "flags": flaglist(rows, st),
        "histogram": plots.histogram(rows, st),
        "nocand": "%.2f" % fl.nocandmeas(),
        "offsetsy": plots.offsets(rows, "y"),
        "offsetsz": plots.offsets(rows, "z"),
        "flagnames": esc(json.dumps(flagnames())),
        "rules": script(review.RULES),
        "rows": rowjson(rows, views),
        "scripts": "\n".join('<script src="%s"></script>' % n for n in SCRIPTS),
    }
    # One pass, so that text from the table is never taken for a slot.
    return re.sub(r"\{\{(\w+)\}\}", lambda m: parts[m.group(1)], template)
