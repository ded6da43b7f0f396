# Fills the page's template: the summary, the flags' explanations, the
# plots and the rows (as JSON that report.js turns into the table).
import json
import os
import re
import urllib.parse

from . import flags as fl
from . import plots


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
    """Sets each row's picture URL (picfile, None when missing) and returns
    the URLs of their seed-centred views, in the rows' order."""
    out = os.path.abspath(outdir)
    views = []
    for r in rows:
        r.picfile = fileurl(r.picture, tabledir, out) or None
        views.append(fileurl(col(r, "view"), tabledir, out))
    return views


def geometry(r):
    """The big picture's layout (ZOOM SKIP X0 X1 X2 WIDTH HEIGHT, as the
    results module reads it) for the page, or None."""
    v = getattr(r, "geometryvals", None)
    return list(v) if v else None


def rowjson(rows, views):
    data = []
    for r, view in zip(rows, views):
        data.append([r.scan, r.side, r.x, r.y, r.z, r.meastext, r.meas,
                     1 if r.ok else 0, r.step, r.line, r.picfile or "",
                     r.picture, r.columns, r.rows, r.slices, r.cx, r.cy, r.cz, r.flags,
                     r.warnings, view, col(r, "view"), geometry(r),
                     col(r, "rating"), col(r, "note"), col(r, "corrected")])
    # "</" and "<!--" must not end or confuse the script element.
    return json.dumps(data, ensure_ascii=False, separators=(",", ":")).replace("<", "\\u003c")


def outlierline(st, high):
    where = "above" if high else "below"
    if st["threshold"] is None:
        return ("Measure far %s the cohort's median: not judged, fewer than %d "
                "qualifying positive measures." % (where, fl.minmeas))
    t = st["threshold"] if high else st["lowthreshold"]
    return ("Measure far %s the cohort's median: meas %s %.6g. On a log10 scale, "
            "over the %d qualifying positive measures (not 9999.99), a seed is an outlier "
            "when |log10(meas) &#8722; median| &gt; %g &#215; max(1.4826 &#215; MAD, %g); "
            "here the median is %.6g and the spread %.3g decades, so the thresholds are "
            "the median &#215; %.3g and &#247; %.3g."
            % (where, where, t, st["n"], fl.k, fl.madfloor, st["median"], st["spread"],
               st["threshold"] / st["median"], st["median"] / st["lowthreshold"]))


def summary(rows, meta, st):
    scans = len({r.scan for r in rows})
    ok = sum(1 for r in rows if r.ok)
    # Flagged: for something other than failing (failures count apart).
    flagged = [r for r in rows if fl.flagged(r)]
    fscans = len({r.scan for r in flagged})
    clean = sum(1 for r in rows if not r.flags)
    items = [("scans", "scans", scans, None), ("seeds", "seeds (scan &#215; side)", len(rows), None),
             ("succeeded", "succeeded", ok, True), ("failed", "failed", len(rows) - ok, True),
             ("flagged", "flagged seeds", len(flagged), True),
             ("clean", "clean seeds", clean, True),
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
    opts = meta.get("options")
    h.append('<p class="run">Run of <span id="run-date">%s</span>, quorral version '
             '<span id="run-version">%s</span>%s.</p>'
             % (when, esc(meta["version"]), ', options <span id="run-options">%s</span>' % esc(opts) if opts else ""))
    # The add each scan was imported with (with --add auto, scan by scan).
    adds = {}
    for r in rows:
        if col(r, "add") != "":
            adds.setdefault(col(r, "add"), set()).add(r.scan)
    if adds:
        h.append('<p class="run" id="run-adds">Added on import: %s.</p>'
                 % "; ".join("%s to %d scan%s" % (esc(a), len(s), "" if len(s) == 1 else "s")
                             for a, s in sorted(adds.items(), key=lambda kv: (-len(kv[1]), kv[0]))))
    return "".join(h)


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
    h = ['<ul class="flags">']
    for bit, name, label, line in fl.info:
        n = sum(1 for r in rows if r.flags & bit)
        text = outlierline(st, bit == fl.outlier) if bit in (fl.outlier, fl.low) else esc(line)
        h.append('<li id="flag-%s"><button type="button" class="badge flag-%s" data-flag="%s" '
                 'title="Show only these seeds">%s</button> <span class="count">%d</span> '
                 '<span class="why">%s</span></li>' % (name, name, name, esc(label), n, text))
    h.append("</ul>")
    return "".join(h)


def runkey(meta):
    """What names the table's run, for the ratings the browser keeps:
    its date, options and version lines."""
    return json.dumps([meta.get("date") or "", meta.get("options") or "", meta.get("version") or ""],
                      ensure_ascii=False)


def build(template, rows, views, meta, st, tablename):
    parts = {
        "run": esc(runkey(meta)),
        "title": esc("Seeds of %s" % tablename),
        "summary": summary(rows, meta, st),
        "flags": flaglist(rows, st),
        "histogram": plots.histogram(rows, st),
        "offsetsy": plots.offsets(rows, "y"),
        "offsetsz": plots.offsets(rows, "z"),
        "flagnames": esc(json.dumps({n: [b, lab] for b, n, lab, _ in fl.info})),
        "rows": rowjson(rows, views),
    }
    # One pass, so that text from the table is never taken for a slot.
    return re.sub(r"\{\{(\w+)\}\}", lambda m: parts[m.group(1)], template)
