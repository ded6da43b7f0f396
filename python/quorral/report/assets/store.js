// The review kept in the browser: each seed's decisions, one a rater (a
// rating, a note and a moved seed, with the rater and the time) and a
// final one, under the seed's scan, side and stamp (the stamp of the
// scan's files and options that the table's row is of), so that a rerun
// that changes nothing keeps every decision, and one that changes a scan
// sets its decisions aside rather than losing them.  Reviews that earlier
// pages kept under their run (date, options, version) are offered back.
//
// seedreport.store(rows, bykey, run, cohort, rules) -> the store (bykey:
// "scan\tside" -> row); a decision is {rating, note, rater, time, and
// x y z for a moved seed}; a seed's are {rater: decision}, its final
// decision or null, and its decision of an earlier release or null (as
// the table brings it; the page neither changes nor saves it).
"use strict";
(function (root) {
  var prefix = "seedreport-seed\t";
  var oldprefix = "seedreport-review ";

  function storage() {
    try {
      var s = window.localStorage;
      s.getItem("seedreport-rater");
      return s;
    } catch (e) {
      return null;
    }
  }

  function hasseed(e) { return e && e.x !== undefined && e.x !== null && e.x !== ""; }
  function empty(e) { return !e.rating && !e.note && !hasseed(e); }
  function copy(e) {
    var n = { rating: e.rating || "", note: e.note || "", rater: e.rater || "", time: e.time || "" };
    if (hasseed(e)) { n.x = +e.x; n.y = +e.y; n.z = +e.z; }
    return n;
  }
  // What a browser kept of a seed: {decisions: {rater: e}, final: e or
  // null}; earlier pages kept one decision a seed.
  function keptof(v) {
    if (v.decisions && typeof v.decisions === "object") {
      var d = {};
      Object.keys(v.decisions).forEach(function (k) {
        if (v.decisions[k] && typeof v.decisions[k] === "object") d[k] = copy(v.decisions[k]);
      });
      return { decisions: d, final: v.final && typeof v.final === "object" ? copy(v.final) : null };
    }
    var one = {};
    one[v.rater || ""] = copy(v);
    return { decisions: one, final: null };
  }

  function make(rows, bykey, run, cohort, rules) {
    var rf = root.seedreport.reviewfile;
    var s = storage();
    var rundate = (function () {
      var d = "";
      try { d = JSON.parse(run)[0]; } catch (e) { /* none */ }
      return rf.timekey(rules, d) ? d : "";
    })();
    function sid(r) { return r.stamp || "run " + run; }
    function keyof(r) { return prefix + r.scan + "\t" + r.side + "\t" + sid(r); }
    function later(a, b) { return rf.timekey(rules, a.time) > rf.timekey(rules, b.time); }

    // What the table brings: the decisions applied to the seed's result
    // (those beside the table, else the table's own columns).
    function fromtable(r) {
      var got = { decisions: {}, final: null, earlier: null }, any = false;
      (r.decisions || []).forEach(function (d) {
        var e = { rating: d[1], note: d[2], rater: d[0], time: d[6] };
        if (d[3] !== null && r.ok) { e.x = d[3]; e.y = d[4]; e.z = d[5]; }
        if (d[7]) got.final = e; else if (d[8]) got.earlier = e; else got.decisions[d[0]] = e;
        any = true;
      });
      if (any) return got;
      if (r.rating === rules.disputed || (!r.rating && !r.note && !r.corrected && !r.time)) return null;
      var t = rf.timekey(rules, r.time) ? r.time : rundate;
      var e = { rating: r.rating, note: r.note, rater: r.rater || "", time: t };
      if (r.corrected && r.ok) { e.x = r.x; e.y = r.y; e.z = r.z; }
      got.decisions[e.rater] = e;
      return got;
    }

    var table = rows.map(fromtable);
    var dec = table.map(function (t) { return t ? Object.assign({}, t.decisions) : {}; });
    var fin = table.map(function (t) { return t ? t.final : null; });
    var pri = table.map(function (t) { return t ? t.earlier || null : null; });
    var names = null;    // the raters of the decisions held, sorted; null when to be counted again
    var setaside = [];   // {scan, side, stamp, entry, final, key}: the decisions of seeds whose scans changed
    var earlier = [];    // {key, run: [date, options, version], entries: [[row, entry]], others}
    var failed = "";

    // A decision e for seed i (final or a rater's): taken unless the one
    // held is newer, or for a rater's, the seed's decision of an earlier
    // release (as the command skips it).  Returns true when taken.
    function take(i, e, final) {
      var have = final ? fin[i] : dec[i][e.rater];
      if (have && later(have, e)) return false;
      if (!final && pri[i] && later(pri[i], e)) return false;
      if (final) fin[i] = e; else { dec[i][e.rater] = e; names = null; }
      return true;
    }

    if (s) {
      var keys = [];
      for (var k = 0; k < s.length; k++) keys.push(s.key(k));
      // Only what names a seed of this table is read: the browser may keep
      // the reviews of many other cohorts.
      function value(key) {
        try {
          var v = JSON.parse(s.getItem(key));
          return v && typeof v === "object" ? v : null;
        } catch (e) {
          return null;
        }
      }
      keys.forEach(function (key) {
        var v;
        if (key.lastIndexOf(prefix, 0) === 0) {
          var p = key.slice(prefix.length).split("\t");
          var stamp = p.pop(), side = p.pop(), scan = p.join("\t");
          var r = bykey.get(scan + "\t" + side);
          if (!r || !(v = value(key))) return;
          var got = keptof(v);
          if (sid(r) === stamp) {
            // The newer of the table's and this browser's (this at equal times).
            Object.keys(got.decisions).forEach(function (n) { take(r.i, got.decisions[n], false); });
            if (got.final) take(r.i, got.final, true);
          } else if (v.cohort === cohort) {
            Object.keys(got.decisions).forEach(function (n) {
              setaside.push({ scan: scan, side: side, stamp: stamp, entry: got.decisions[n], final: false, key: key });
            });
            if (got.final) setaside.push({ scan: scan, side: side, stamp: stamp, entry: got.final, final: true, key: key });
          }
        } else if (key.lastIndexOf(oldprefix, 0) === 0 && (v = value(key))) {
          var name = [];
          try { name = JSON.parse(key.slice(oldprefix.length)); } catch (e) { return; }
          var mine = [], others = 0;
          Object.keys(v).forEach(function (sk) {
            var row = bykey.get(sk);
            if (row && v[sk] && typeof v[sk] === "object") mine.push([row, copy(v[sk])]);
            else others++;
          });
          if (mine.length) earlier.push({ key: key, run: name, entries: mine, others: others });
        }
      });
    }
    setaside.sort(function (a, b) { return a.scan < b.scan ? -1 : a.scan > b.scan ? 1 : a.side < b.side ? -1 : 1; });

    function put(r) {
      if (!s) return;
      var d = dec[r.i], f = fin[r.i];
      try {
        if (!Object.keys(d).length && !f) s.removeItem(keyof(r));
        else s.setItem(keyof(r), JSON.stringify({ cohort: cohort, decisions: d, final: f }));
      } catch (x) {
        failed = x.name;
      }
    }

    // Sets seed r's decision of rater (final: its final decision) to e
    // (null: none).  An emptied decision is kept where the table brings
    // one, so that it replaces that one.
    function set(r, e, final, rater) {
      var t = table[r.i];
      var fromt = t && (final ? t.final : t.decisions[rater]);
      if (e && empty(e) && !fromt) e = null;
      if (final) fin[r.i] = e;
      else if (e) dec[r.i][rater] = e;
      else delete dec[r.i][rater];
      if (!final) names = null;
      put(r);
    }

    // A decision from elsewhere (a file, an earlier page) for seed r:
    // taken unless the one held of its rater (or the final one) is newer.
    // Returns true when taken.
    function offer(r, e, final) {
      var ok = take(r.i, copy(e), !!final);
      if (ok) put(r);
      return ok;
    }

    return {
      // Rater's decision on seed r, or its final one.
      get: function (r, rater, final) { return final ? fin[r.i] : dec[r.i][rater] || null; },
      // Every rater's decision on seed r, by rater.
      raters: function (r) {
        var d = dec[r.i];
        return Object.keys(d).sort().map(function (n) { return d[n]; });
      },
      final: function (r) { return fin[r.i]; },
      // Seed r's decision of an earlier release, or null.
      prior: function (r) { return pri[r.i]; },
      // The raters of every decision held (not final), sorted.
      names: function () {
        if (!names) {
          var n = new Set();
          dec.forEach(function (d) { Object.keys(d).forEach(function (k) { n.add(k); }); });
          names = Array.from(n).sort();
        }
        return names;
      },
      set: set,
      offer: offer,
      hasseed: hasseed,
      kept: function () { return s !== null; },
      // The last failure to keep a review ("" when none; cleared on reading).
      failure: function () { var f = failed; failed = ""; return f; },
      setaside: function () { return setaside; },
      forgetsetaside: function () {
        var n = setaside.length;
        setaside.forEach(function (a) { try { s.removeItem(a.key); } catch (e) { /* gone */ } });
        setaside = [];
        return n;
      },
      earlier: function () { return earlier; },
      // Takes the reviews an earlier page kept (the newer of each seed's);
      // what it kept of seeds not in this table stays under its key.
      takeearlier: function (k) {
        var o = earlier[k], took = 0;
        o.entries.forEach(function (p) { if (offer(p[0], p[1], false)) took++; });
        if (s) {
          try {
            var v = JSON.parse(s.getItem(o.key));
            o.entries.forEach(function (p) { delete v[p[0].scan + "\t" + p[0].side]; });
            if (Object.keys(v).length) s.setItem(o.key, JSON.stringify(v));
            else s.removeItem(o.key);
          } catch (e) { /* kept as it was */ }
        }
        earlier.splice(k, 1);
        return { took: took, older: o.entries.length - took };
      }
    };
  }

  (root.seedreport = root.seedreport || {}).store = make;
})(this);
