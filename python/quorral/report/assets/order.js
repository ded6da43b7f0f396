// The table's order, without the document: the sort keys, the filters,
// the lines that the seeds that match make in a layout, the pages they
// fill and the moves between seeds along them.  Pure: node's tests load
// it as a module.
//
// q is the table's state: {key, dir, flag, rating, text, only, layout,
// page, size}.  review is what the order reads of a seed beyond its row:
// {flaginfo (name -> [bit, label, ...]), flagnames(f), rating(r),
// moved(r), disputed(r)}.  view is the lines shown: {rows, lines, at},
// at mapping a seed to its line (-1 when not shown).
"use strict";
(function (root) {
  var names = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  var ratingorder = { pass: 1, unsure: 2, fail: 3, "": 4 };

  // A scan's seeds in the order of its line (l, r).
  function bysides(a, b) { return a.side < b.side ? -1 : 1; }

  // Each sort key's value of a seed; null (a failed run has no seed)
  // always sorts last.
  function sortkeys(review) {
    var flaginfo = review.flaginfo, regionbits = 0;
    Object.keys(flaginfo).forEach(function (n) { if (n.indexOf("region") === 0) regionbits |= flaginfo[n][0]; });
    return {
      scan: function (r) { return r.scan; },
      side: function (r) { return r.side; },
      x: function (r) { return r.x; },
      y: function (r) { return r.y; },
      z: function (r) { return r.z; },
      meas: function (r) { return r.meas; },
      flags: function (r) { return r.flags ? [review.flagnames(r.flags).length, r.flags] : [0, 0]; },
      rating: function (r) { return ratingorder[review.rating(r)]; },
      status: function (r) { return r.ok ? "" : r.step; },
      centre: function (r) { return r.cx === null ? null : [r.cx, r.cy, r.cz]; },
      sizes: function (r) { return r.columns === null ? null : [r.columns, r.rows, r.slices]; },
      region: function (r) { return r.region ? parseInt(r.region, 10) : null; },
      // Look here first: seeds with a region flag, then with another
      // flag, then the rest, by scan and side within each.
      triage: function (r) { return [r.flags & regionbits ? 0 : r.flags ? 1 : 2, r.scan, r.side]; }
    };
  }

  // Names case-blind and by number, lists element by element, null last.
  function cmp(u, v) {
    if (typeof u === "string") return names.compare(u, v) || (u < v ? -1 : u > v ? 1 : 0);
    if (Array.isArray(u)) {
      for (var k = 0; k < u.length; k++) {
        var c = cmp(u[k], v[k]);
        if (c) return c;
      }
      return 0;
    }
    if (u === null) return v === null ? 0 : 1;
    if (v === null) return -1;
    return u < v ? -1 : u > v ? 1 : 0;
  }

  // Whether the rating filter takes seed r.
  function reviewmatch(q, review, r) {
    var g = review.rating(r);
    if (q.rating === "unrated") return !g;
    if (q.rating === "corrected") return !!review.moved(r);
    if (q.rating === "disputed") return review.disputed(r);
    return !q.rating || g === q.rating;
  }

  // Whether every filter takes seed r.
  function match(q, review, r) {
    if (q.only && !q.only.has(r.i)) return false;
    if (q.text && r.lscan.indexOf(q.text) < 0) return false;
    if (!reviewmatch(q, review, r)) return false;
    if (q.flag === "any") return r.flags !== 0;
    if (q.flag === "none") return r.flags === 0;
    if (q.flag) return (r.flags & review.flaginfo[q.flag][0]) !== 0;
    return true;
  }

  // list sorted by key function f in direction dir: no value last either
  // way, ties in the rows' order.
  function sorted(list, f, dir) {
    var keyed = list.map(function (r) { return [f(r), r]; });
    keyed.sort(function (a, b) {
      var u = a[0], v = b[0];
      if (u === null || u === undefined) return (v === null || v === undefined) ? a[1].i - b[1].i : 1;
      if (v === null || v === undefined) return -1;
      return dir * cmp(u, v) || a[1].i - b[1].i;
    });
    return keyed.map(function (p) { return p[1]; });
  }

  // The lines of the seeds that match, in order: lists of seeds.  One
  // line a scan: its seeds that match, where the first of them falls in
  // the order.
  function arrange(rows, q, review, keys) {
    var list = rows.filter(function (r) { return match(q, review, r); });
    if (q.key) list = sorted(list, keys[q.key], q.dir);
    if (q.layout !== "scan") return list.map(function (r) { return [r]; });
    var pos = {}, lines = [];
    list.forEach(function (r) {
      if (!(r.scan in pos)) { pos[r.scan] = lines.length; lines.push([]); }
      lines[pos[r.scan]].push(r);
    });
    lines.forEach(function (l) { l.sort(bysides); });
    return lines;
  }

  // Fills at (seed -> its line, -1 when not shown) from lines.
  function place(lines, at) {
    at.fill(-1);
    for (var n = 0; n < lines.length; n++) for (var k = 0; k < lines[n].length; k++) at[lines[n][k].i] = n;
  }

  // The seed d seeds after seed i in the table's order (d = 1 or -1), or null.
  function neighbour(view, i, d) {
    var n = view.at[i];
    if (n < 0) return null;
    var l = view.lines[n], k = l.indexOf(view.rows[i]) + d;
    if (k >= 0 && k < l.length) return l[k];
    var m = view.lines[n + d];
    return m ? m[d > 0 ? 0 : m.length - 1] : null;
  }

  // The seeds in the table's order, as the enlarged view steps through them.
  function sequence(lines) {
    var s = [];
    lines.forEach(function (l) { l.forEach(function (r) { s.push(r.i); }); });
    return s;
  }

  // Seed i, or the nearest shown to it in seq (the view's order), or the
  // first shown, or null.
  function nearest(view, seq, i) {
    var k = seq.indexOf(i);
    for (var d = 0; k >= 0 && (k + d < seq.length || k - d >= 0); d++) {
      if (k + d < seq.length && view.at[seq[k + d]] >= 0) return seq[k + d];
      if (k - d >= 0 && view.at[seq[k - d]] >= 0) return seq[k - d];
    }
    return view.lines.length ? view.lines[0][0].i : null;
  }

  // The page of q among n lines: {pages, from, end} (lines from to end).
  function span(q, n) {
    var from = q.page * q.size;
    return { pages: Math.max(1, Math.ceil(n / q.size)), from: from, end: Math.min(n, from + q.size) };
  }

  // What the page's count says: the lines shown of n that match, of all
  // (seeds or scans, as the layout counts them).
  function pagetext(q, n, all) {
    var s = span(q, n);
    var what = q.layout === "scan" ? "scans " : "seeds ";
    return n ? what + (s.from + 1) + "\u2013" + s.end + " of " + n + (n !== all ? " (of " + all + ")" : "") +
      ", page " + (q.page + 1) + " of " + s.pages : "no " + what.trim();
  }

  var api = { bysides: bysides, sortkeys: sortkeys, cmp: cmp, reviewmatch: reviewmatch, match: match,
    arrange: arrange, place: place, neighbour: neighbour, sequence: sequence, nearest: nearest, span: span,
    pagetext: pagetext };
  if (typeof module === "object" && module.exports) module.exports = api;
  else (root.seedreport = root.seedreport || {}).order = api;
})(this);
