// The review kept in the browser: a rating, a note and a moved seed for
// each seed, each under its scan, side and stamp (the stamp of the scan's
// files and options that the table's row is of), so that a rerun that
// changes nothing keeps every decision, and one that changes a scan sets
// its decisions aside rather than losing them.  Reviews that earlier pages
// kept under their run (date, options, version) are offered back.
//
// seedreport.store(rows, bykey, run, cohort, rules) -> the store (bykey:
// "scan\tside" -> row); a review entry is {rating, note, rater, time, and
// x y z for a moved seed}.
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

    // What the table brings: the review applied to the seed's result.
    function fromtable(r) {
      if (!r.rating && !r.note && !r.corrected && !r.time) return null;
      var t = rf.timekey(rules, r.time) ? r.time : rundate;
      var e = { rating: r.rating, note: r.note, rater: r.rater || "", time: t };
      if (r.corrected && r.ok) { e.x = r.x; e.y = r.y; e.z = r.z; }
      return e;
    }

    var table = rows.map(fromtable);
    var rev = table.slice();
    var setaside = [];   // {scan, side, stamp, entry, key}: the reviews of seeds whose scans changed
    var earlier = [];    // {key, run: [date, options, version], entries: [[row, entry]], others}
    var failed = "";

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
          if (sid(r) === stamp) {
            // The newer of the table's and this browser's (this at equal times).
            if (!rev[r.i] || !later(rev[r.i], v)) rev[r.i] = copy(v);
          } else if (v.cohort === cohort) {
            setaside.push({ scan: scan, side: side, stamp: stamp, entry: copy(v), key: key });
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

    function put(r, e) {
      if (!s) return;
      try {
        if (e === null) s.removeItem(keyof(r));
        else s.setItem(keyof(r), JSON.stringify(Object.assign({ cohort: cohort }, e)));
      } catch (x) {
        failed = x.name;
      }
    }

    // Sets seed r's review (null: none).  An emptied review is kept where
    // the table brings one, so that it replaces that one.
    function set(r, e) {
      if (e && empty(e) && !table[r.i]) e = null;
      rev[r.i] = e;
      put(r, e);
    }

    // A review from elsewhere (a file, an earlier page) for seed r: taken
    // unless the one held is newer.  Returns true when taken.
    function offer(r, e) {
      var have = rev[r.i];
      if (have && later(have, e)) return false;
      set(r, copy(e));
      return true;
    }

    return {
      get: function (r) { return rev[r.i]; },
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
        o.entries.forEach(function (p) { if (offer(p[0], p[1])) took++; });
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
