// review.tsv in the page: a file checked by the rules that
// quorral-cohort review checks it by (quorral/cohort/review.json, which
// the page embeds), saying the same line for the first bad row, and the
// page's own review written as that command takes it.  Pure: no page, no
// browser; node's tests load it as a module.
"use strict";
(function (root) {
  // The index of the first byte that does not begin a whole, valid UTF-8
  // sequence (as Python's strict decoder finds it: no overlong forms, no
  // surrogates, nothing past U+10FFFF), or -1.
  function badutf8(b) {
    var i = 0, n = b.length;
    while (i < n) {
      var c = b[i];
      if (c < 0x80) { i++; continue; }
      var more, lo = 0x80, hi = 0xbf;
      if (c >= 0xc2 && c <= 0xdf) more = 1;
      else if (c >= 0xe0 && c <= 0xef) { more = 2; if (c === 0xe0) lo = 0xa0; if (c === 0xed) hi = 0x9f; }
      else if (c >= 0xf0 && c <= 0xf4) { more = 3; if (c === 0xf0) lo = 0x90; if (c === 0xf4) hi = 0x8f; }
      else return i;
      for (var k = 1; k <= more; k++) {
        var d = b[i + k];
        if (i + k >= n || d < (k === 1 ? lo : 0x80) || d > (k === 1 ? hi : 0xbf)) return i;
      }
      i += more + 1;
    }
    return -1;
  }

  function quote(v) {
    return "'" + String(v).replace(/[\x00-\x1f\x7f]/g, function (c) {
      return "\\x" + ("0" + c.charCodeAt(0).toString(16)).slice(-2);
    }) + "'";
  }

  function say(rules, what, kw) {
    return rules.messages[what].replace(/\{(\w+)\}/g, function (m, k) { return String(kw[k]); });
  }

  // The rules' patterns, made once a set of rules.
  var made = new WeakMap();
  function patterns(rules) {
    var p = made.get(rules);
    if (!p) {
      p = { whole: new RegExp("^(?:" + rules.whole + ")$"), time: new RegExp("^(?:" + rules.time + ")$") };
      made.set(rules, p);
    }
    return p;
  }
  function whole(rules) { return patterns(rules).whole; }
  function timere(rules) { return patterns(rules).time; }

  function leap(y) { return y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0); }

  // True when a time of the rules' form (its match m) names a real date and time.
  function realtime(m) {
    var v = m.slice(1, 7).map(Number);
    var days = [31, leap(v[0]) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
    return v[0] >= 1 && v[1] >= 1 && v[1] <= 12 && v[2] >= 1 && v[2] <= days[v[1] - 1] &&
      v[3] <= 23 && v[4] <= 59 && v[5] <= 59;
  }

  // A good time as text that sorts as the instant it names; "" for a
  // time that is not one (it sorts first: anything good is newer).
  function timekey(rules, t) {
    var m = timere(rules).exec(t || "");
    if (!m || !realtime(m)) return "";
    return t.slice(0, 19) + ((m[7] || "") + "000000000").slice(0, 9);
  }

  // The lines of a file's bytes (a Uint8Array): {lines} or {error}.  One
  // byte order mark and one CR before each LF go.
  function lines(rules, bytes) {
    var bad = badutf8(bytes);
    if (bad >= 0) {
      var n = 1;
      for (var i = 0; i < bad; i++) if (bytes[i] === 10) n++;
      return { error: say(rules, "utf8", { line: n }) };
    }
    var text = new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    var ls = text.split("\n");
    if (ls.length && ls[ls.length - 1] === "") ls.pop();
    return { lines: ls.map(function (l) { return l.charAt(l.length - 1) === "\r" ? l.slice(0, -1) : l; }) };
  }

  // Each check of a row (r: its fields by name, and what the checks
  // found), in the rules' order: a line, or "" when the row passes.
  var checks = {
    scan: function (r, c) { return r.scan === "" ? say(c.rules, "scan", { line: c.line }) : ""; },
    side: function (r, c) {
      return c.rules.sides.indexOf(r.side) >= 0 ? "" : say(c.rules, "side", { line: c.line, value: quote(r.side) });
    },
    rating: function (r, c) {
      return c.rules.ratings.indexOf(r.rating) >= 0 ? "" :
        say(c.rules, "rating", { line: c.line, value: quote(r.rating) });
    },
    seed: function (r, c) {
      var given = c.rules.seed.filter(function (n) { return r[n] !== ""; }).length;
      return given && given !== c.rules.seed.length ? say(c.rules, "seed", { line: c.line }) : "";
    },
    whole: function (r, c) {
      if (r[c.rules.seed[0]] === "") return "";
      var re = whole(c.rules);
      for (var k = 0; k < c.rules.seed.length; k++) {
        var n = c.rules.seed[k];
        if (!re.test(r[n])) return say(c.rules, "whole", { line: c.line, name: n, value: quote(r[n]) });
      }
      r.corrected = true;
      return "";
    },
    time: function (r, c) {
      c.timematch = timere(c.rules).exec(r.time);
      return c.timematch ? "" : say(c.rules, "time", { line: c.line, example: c.rules.example, value: quote(r.time) });
    },
    date: function (r, c) {
      return realtime(c.timematch) ? "" : say(c.rules, "date", { line: c.line, value: quote(r.time) });
    },
    stamp: function (r, c) { return c.applied && r.stamp === "" ? say(c.rules, "stamp", { line: c.line }) : ""; },
    table: function (r, c) {
      if (!c.table) return "";
      c.row = c.table(r.scan, r.side);
      return c.row ? "" : say(c.rules, "table", { line: c.line, scan: r.scan, side: r.side });
    },
    failed: function (r, c) {
      return !c.table || !r.corrected || c.row.ok ? "" :
        say(c.rules, "failed", { line: c.line, scan: r.scan, side: r.side });
    },
    size: function (r, c) {
      var t = c.table && c.row;
      return !t || !r.corrected || (t.columns != null && t.rows != null && t.slices != null) ? "" :
        say(c.rules, "size", { line: c.line, scan: r.scan });
    },
    outside: function (r, c) {
      var t = c.table && c.row;
      if (!t || !r.corrected) return "";
      var x = Number(r.x), y = Number(r.y), z = Number(r.z);
      if (x >= 0 && x < t.columns && y >= 0 && y < t.rows && z >= 1 && z <= t.slices) return "";
      return say(c.rules, "outside", { line: c.line, x: r.x, y: r.y, z: r.z, scan: r.scan,
        columns: t.columns, rows: t.rows, slices: t.slices });
    },
    final: function (r, c) {
      var v = r.final === undefined ? "" : r.final;
      return v === "" || v === c.rules.final || v === c.rules.earlier ? "" :
        say(c.rules, "final", { line: c.line, value: quote(v) });
    },
    // A seed once a rater (the empty rater is one), once of an earlier
    // release and once final.
    again: function (r, c) {
      var kind = r.final === c.rules.final ? "2" : r.final === c.rules.earlier ? "1" : "0";
      var rater = kind === "0" ? r.rater : "";
      var k = r.scan + "\t" + r.side + "\t" + kind + "\t" + rater;
      var first = c.seen.get(k);
      if (first !== undefined) {
        if (rater === "") return say(c.rules, "again", { line: c.line, scan: r.scan, side: r.side, first: first });
        return say(c.rules, "againrater", { line: c.line, scan: r.scan, side: r.side, rater: quote(r.rater), first: first });
      }
      c.seen.set(k, c.line);
      return "";
    }
  };

  // A file's bytes checked whole: {rows} (each {line, scan, side, rating,
  // note, rater, time, and x y z as numbers for a corrected seed}) or
  // {error: the line naming the first bad row}.  table(scan, side): the
  // row of the table, {ok, columns, rows, slices}, or null when the table
  // has none; without it, the file alone is checked.  applied: the file
  // is OUT/reviews.tsv (stamp and final columns; the page reads the one
  // of an earlier release, without final, through seedreport alone).
  function check(rules, bytes, table, applied) {
    var got = lines(rules, bytes);
    if (got.error) return got;
    var ls = got.lines;
    if (!ls.length) return { error: say(rules, "empty", {}) };
    var columns = applied ? rules.columns.concat(rules.appliedcolumns) : rules.columns;
    if (ls[0] !== columns.join("\t")) {
      return { error: say(rules, "header", { n: columns.length, columns: columns.join(" ") }) };
    }
    var c = { rules: rules, table: table || null, applied: !!applied, seen: new Map() };
    var out = [];
    for (var j = 1; j < ls.length; j++) {
      c.line = j + 1;
      var f = ls[j].split("\t");
      if (f.length !== columns.length) {
        return { error: say(rules, "fields", { line: j + 1, got: f.length, n: columns.length }) };
      }
      var r = { line: j + 1, corrected: false };
      columns.forEach(function (n, k) { r[n] = f[k]; });
      c.row = null;
      for (var k = 0; k < rules.rowchecks.length; k++) {
        var err = checks[rules.rowchecks[k]](r, c);
        if (err) return { error: err };
      }
      var e = { line: r.line, scan: r.scan, side: r.side, rating: r.rating, note: r.note, rater: r.rater, time: r.time };
      if (r.corrected) {
        rules.seed.forEach(function (n) { e[n] = Number(r[n]) + 0; });  // -0 as 0
      }
      if (applied) { e.stamp = r.stamp; e.final = r.final === rules.final; e.earlier = r.final === rules.earlier; }
      out.push(e);
    }
    return { rows: out };
  }

  function blank(s) { return String(s === undefined || s === null ? "" : s).replace(/[\t\r\n]/g, " "); }

  // Strings compared by code points, as Python compares them.
  function codecmp(a, b) {
    var u = Array.from(a), v = Array.from(b);
    for (var k = 0; k < u.length && k < v.length; k++) {
      var d = u[k].codePointAt(0) - v[k].codePointAt(0);
      if (d) return d;
    }
    return u.length - v.length;
  }

  // A seed's standing: the rule of quorral.cohort.review.standing, which
  // the table's rating is, tested against it in node.  ds: the seed's
  // decisions, each {rating, rater, time, x y z where it moves the seed,
  // final: true for the final one, earlier: true for the one of an
  // earlier release}; raters: the raters who reviewed; found: where the
  // search found the seed ([x, y, z]), or null.  Returns {state, rating,
  // decision}: "final", the final decision; "earlier", no rater decided
  // on the seed and its decision of an earlier release stands; "open", no
  // decision, or some rater has none on the seed (rating "", decision
  // null); "disputed", the raters differ in rating or in where they put
  // the seed (rating rules.disputed, decision null); "agreed", their
  // rating and the newest of them (at equal times the last rater by name).
  function standing(rules, ds, raters, found) {
    var own = new Map(), early = null;
    for (var i = 0; i < ds.length; i++) {
      var d = ds[i];
      if (d.final) return { state: "final", rating: d.rating || "", decision: d };
      if (d.earlier) early = d;
      else own.set(d.rater || "", d);
    }
    if (!own.size) {
      return early ? { state: "earlier", rating: early.rating || "", decision: early } :
        { state: "open", rating: "", decision: null };
    }
    for (var k = 0; k < raters.length; k++) {
      if (!own.has(raters[k])) return { state: "open", rating: "", decision: null };
    }
    function at(e) {
      var p = e.x !== undefined && e.x !== null && e.x !== "" ? [e.x, e.y, e.z] : found;
      return p ? p.map(Number).join(" ") : "";
    }
    var list = Array.from(own.values()), first = list[0], best = first;
    for (var j = 0; j < list.length; j++) {
      var e = list[j];
      if ((e.rating || "") !== (first.rating || "") || at(e) !== at(first)) {
        return { state: "disputed", rating: rules.disputed, decision: null };
      }
      var c = timekey(rules, e.time) < timekey(rules, best.time) ? -1 : timekey(rules, e.time) > timekey(rules, best.time) ? 1 :
        codecmp(e.rater || "", best.rater || "");
      if (c > 0) best = e;
    }
    return { state: "agreed", rating: first.rating || "", decision: best };
  }

  // The file's text: the header, then a row for each review given (each
  // {scan, side, rating, note, x, y, z (numbers or absent), rater, time}).
  function text(rules, reviews) {
    var out = [rules.columns.join("\t")];
    reviews.forEach(function (e) {
      var seed = e.x === undefined || e.x === null;
      out.push(rules.columns.map(function (n) {
        if (rules.seed.indexOf(n) >= 0) return seed ? "" : String(e[n]);
        return blank(e[n]);
      }).join("\t"));
    });
    return out.join("\n") + "\n";
  }

  var api = { timekey: timekey, check: check, text: text, blank: blank, standing: standing };
  if (typeof module === "object" && module.exports) module.exports = api;
  else (root.seedreport = root.seedreport || {}).reviewfile = api;
})(this);
