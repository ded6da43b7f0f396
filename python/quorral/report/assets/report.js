// The seed report's page, put together: the rows (rows.js) and their
// table, the review kept in the browser (store.js), the enlarged view
// (viewer.js) and the plots (plots.js); here the review itself: ratings,
// notes and moved seeds, their counts, review.tsv out and in (checked by
// reviewfile.js as quorral-cohort review checks it), the reviews set aside
// or kept by earlier pages, and the print layout's list.
"use strict";
(function () {
  var ns = window.seedreport;
  var rf = ns.reviewfile;
  var rows = ns.rows(JSON.parse(document.getElementById("rows").textContent));
  var rules = JSON.parse(document.getElementById("reviewrules").textContent);
  var flaginfo = JSON.parse(document.body.dataset.flags);  // name -> [bit, label, an import's warning]
  var bykey = new Map();
  rows.forEach(function (r) { bykey.set(r.scan + "\t" + r.side, r); });
  var store = ns.store(rows, bykey, document.body.dataset.run, document.body.dataset.cohort, rules);

  function now() { return new Date().toISOString(); }
  var raterbox = document.getElementById("rater");
  var finalbox = document.getElementById("finalmode");
  var blindbox = document.getElementById("blind");
  function me() { return raterbox.value; }
  // The decision this page makes on seed r: this rater's, or the final one.
  function entry(r) { return store.get(r, me(), finalbox.checked); }
  function rating(r) { var e = entry(r); return e ? e.rating || "" : ""; }
  function moved(r) { var e = entry(r); return store.hasseed(e) ? e : null; }
  // Where this page's review moved the seed, or null: the seed set by hand
  // that the table already holds is no move.
  function movedto(r) {
    var m = moved(r);
    return m && !(r.corrected && m.x === r.x && m.y === r.y && m.z === r.z) ? m : null;
  }

  // The rater's name: asked for once (a line that takes no focus, so no
  // key of the keyboard review), kept in the browser, put in every
  // decision; none is a rater too.  Blind mode: kept alike.
  var ask = document.getElementById("raterask");
  function keep(k, v) { try { if (store.kept()) window.localStorage.setItem(k, v); } catch (e) { /* none */ } }
  function kept0(k) { try { return store.kept() ? window.localStorage.getItem(k) : null; } catch (e) { return null; } }
  raterbox.value = kept0("seedreport-rater") || "";
  blindbox.checked = kept0("seedreport-blind") === "1";
  ask.hidden = !!raterbox.value || kept0("seedreport-rater-asked") === "1";
  if (!ask.hidden) keep("seedreport-rater-asked", "1");
  function redrawall() {
    recount();
    app.table.update();
    app.viewer.redraw(null);
  }
  raterbox.addEventListener("change", function () {
    raterbox.value = rf.blank(raterbox.value).trim();
    keep("seedreport-rater", raterbox.value);
    ask.hidden = true;
    redrawall();
  });
  document.getElementById("raterask-close").addEventListener("click", function () { ask.hidden = true; });
  blindbox.addEventListener("change", function () {
    keep("seedreport-blind", blindbox.checked ? "1" : "");
    redrawall();
  });
  finalbox.addEventListener("change", function () {
    document.body.classList.toggle("finalmode", finalbox.checked);
    redrawall();
  });
  document.body.classList.toggle("finalmode", finalbox.checked);

  // --- Every rater's decisions on a seed, as the page knows them ---

  // The raters the seeds' standing waits for: those who reviewed in OUT
  // (seedreport's, from OUT/reviews.tsv) and those of the decisions this
  // page holds, as if its review were applied.
  var outraters = JSON.parse(document.body.dataset.raters || "[]");
  var ratersof = { names: null, all: [] };
  function raters() {
    var n = store.names();
    if (ratersof.names !== n) {
      ratersof.names = n;
      ratersof.all = Array.from(new Set(outraters.concat(n))).sort();
    }
    return ratersof.all;
  }
  // Where the search found seed r, or null.
  function found(r) {
    if (!r.ok) return null;
    return r.corrected ? r.corrected.split(" ").slice(0, 3).map(Number) : [r.x, r.y, r.z];
  }
  // Seed r's standing by the table's rule (reviewfile.js's standing) over
  // the decisions this page holds; a seed of which it holds none shows
  // the table's standing.
  function standing(r) {
    var ds = store.raters(r).slice();
    var p = store.prior(r), f = store.final(r);
    if (p) ds.push(Object.assign({ earlier: true }, p));
    if (f) ds.push(Object.assign({ final: true }, f));
    if (!ds.length && r.rating === rules.disputed) return { state: "disputed", rating: rules.disputed, decision: null };
    return rf.standing(rules, ds, raters(), found(r));
  }
  // Hidden in blind mode until this rater rated the seed.
  function blinded(r) {
    if (!blindbox.checked || finalbox.checked) return false;
    var e = store.get(r, me(), false);
    return !(e && e.rating);
  }
  // The raters differ on seed r and no final decision settles it.
  function disputed(r) { return standing(r).state === "disputed"; }
  function shorttime(t) { return t ? t.slice(0, 16).replace("T", " ") : ""; }
  function oneline(e, kind) {
    return { rater: e.rater, rating: e.rating || "", time: e.time || "", short: shorttime(e.time), note: e.note || "",
      moved: store.hasseed(e) ? e.x + ", " + e.y + ", " + e.z : "", final: kind === "final", earlier: kind === "earlier" };
  }
  // What the row and the enlarged view show: {hidden, standing, lines};
  // the standing where it is final, disputed, or agreed by more than one
  // decision (one alone shows its own rating).
  function decisions(r) {
    var ds = store.raters(r).map(function (e) { return oneline(e, ""); });
    var p = store.prior(r), f = store.final(r);
    if (p) ds.push(oneline(p, "earlier"));
    if (f) ds.push(oneline(f, "final"));
    if (!ds.length) return null;
    if (blinded(r)) return { hidden: true, count: ds.length };
    var st = standing(r);
    var shown = st.state === "final" ? st.rating || "settled" : st.state === "disputed" ? rules.disputed :
      st.state === "agreed" && ds.length > 1 ? st.rating : "";
    return { hidden: false, standing: shown, lines: ds };
  }

  // --- The counts, kept as reviews change ---

  var n = { pass: 0, fail: 0, unsure: 0, moved: 0 };
  function count(r, d) {
    var g = rating(r);
    if (g) n[g] += d;
    if (moved(r)) n.moved += d;
  }
  function drawcounts() {
    var rated = n.pass + n.fail + n.unsure;
    document.getElementById("reviewcount").textContent = "rated " + rated + " of " + rows.length +
      " seeds: " + n.pass + " pass, " + n.fail + " fail, " + n.unsure + " unsure; " +
      n.moved + " moved by hand";
  }
  function recount() {
    n = { pass: 0, fail: 0, unsure: 0, moved: 0 };
    rows.forEach(function (r) { count(r, 1); });
    drawcounts();
  }

  function say(t, bad) {
    var p = document.getElementById("importreport");
    p.textContent = t;
    p.hidden = false;
    p.classList.toggle("bad", !!bad);
  }
  // The line said, in focus: the button pressed is gone.
  function sayhere(t) {
    say(t);
    document.getElementById("importreport").focus();
  }
  function kept() {
    var f = store.failure();
    if (f) say("The browser would not keep the review (" + f + "): download review.tsv before leaving.", true);
  }

  var app = {
    rows: rows, flaginfo: flaginfo, flagorder: Object.keys(flaginfo),
    entry: entry, rating: rating, moved: moved, movedto: movedto, blank: rf.blank,
    decisions: decisions, disputed: disputed, blinded: blinded,
    // The keys that rate a seed, in the table and in the enlarged view.
    ratingkeys: { "1": "pass", "2": "fail", "3": "unsure", "0": "" },
    // Changes one seed's review; what = {rating}, {note}, {x, y, z} or
    // {x: null}; the decision is this rater's, now.
    change: function (r, what) {
      var old = entry(r);
      var e = old ? Object.assign({}, old) : { rating: "", note: "" };
      Object.keys(what).forEach(function (k) { e[k] = what[k]; });
      if (what.x === null) { delete e.x; delete e.y; delete e.z; }
      e.rater = me();
      e.time = now();
      count(r, -1);
      var before = raters();
      store.set(r, e, finalbox.checked, me());
      count(r, 1);
      drawcounts();
      // A rater who joins or leaves changes every seed's standing.
      if (raters() !== before && JSON.stringify(raters()) !== JSON.stringify(before)) {
        app.table.update();
        app.viewer.redraw(null);
      } else {
        app.table.redraw(r);
      }
      kept();
    }
  };
  app.table = ns.table(app);
  app.ratershtml = app.table.ratershtml;
  app.openview = function (i) { app.viewer.open(i); };
  app.viewer = ns.viewer(app);
  ns.plots(app);

  // --- review.tsv: out and in ---

  function tablerow(scan, side) {
    var r = bykey.get(scan + "\t" + side);
    return r ? { ok: r.ok, columns: r.columns, rows: r.rows, slices: r.slices } : null;
  }
  function bytes(t) { return new TextEncoder().encode(t); }

  // A review as a row of the file, its time the decision's (now where it
  // has none that the file takes).
  function filerow(scan, side, e) {
    var o = { scan: scan, side: side, rating: e.rating || "", note: e.note || "", rater: e.rater || "",
      time: rf.timekey(rules, e.time) ? e.time : now() };
    if (store.hasseed(e)) { o.x = e.x; o.y = e.y; o.z = e.z; }
    return o;
  }

  // Reviews of seeds whose scans changed, or that an earlier page kept:
  // a corrected seed that this table can't take (outside the scan as it is
  // now, or on a side that failed) goes into the note.
  function fitted(o) {
    var one = rf.check(rules, bytes(rf.text(rules, [o])), tablerow);
    if (!one.error) return o;
    var f = Object.assign({}, o);
    f.note = (o.note ? o.note + "; " : "") + "seed set to " + o.x + " " + o.y + " " + o.z + " on the scan as it was";
    delete f.x; delete f.y; delete f.z;
    return f;
  }

  function download(text, name) {
    // Never a file that quorral-cohort review would refuse.
    var c = rf.check(rules, bytes(text), tablerow);
    if (c.error) { say("Not saved: " + name + " would not be taken (" + c.error + ").", true); return; }
    var blob = new Blob([text], { type: "text/tab-separated-values;charset=utf-8" });
    var a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(a.href); }, 10000);
  }

  // review.tsv: every rater's decisions; review-final.tsv: the final
  // ones, for quorral-cohort review --final.
  document.getElementById("export").addEventListener("click", function () {
    var out = [];
    rows.forEach(function (r) {
      store.raters(r).forEach(function (e) { out.push(filerow(r.scan, r.side, e)); });
    });
    download(rf.text(rules, out), "review.tsv");
  });
  document.getElementById("exportfinal").addEventListener("click", function () {
    var out = [];
    rows.forEach(function (r) {
      var f = store.final(r);
      if (f) out.push(filerow(r.scan, r.side, f));
    });
    download(rf.text(rules, out), "review-final.tsv");
  });

  // A file's rows merged: for each seed and rater the newer decision
  // stands, whole (at equal times the file's, applied later); another
  // rater's decisions are added beside this one's.
  function merge(list, name) {
    var took = 0, older = 0, differ = 0, others = {};
    list.forEach(function (e) {
      var r = bykey.get(e.scan + "\t" + e.side);
      var have = store.get(r, e.rater, false);
      if (store.offer(r, e, false)) {
        took++;
        if (have && have.rating && e.rating && have.rating !== e.rating) differ++;
        if (e.rater !== me()) others[e.rater] = 1;
      } else older++;
    });
    kept();
    var t = name + ": " + list.length + " rows read, " + took + " taken";
    if (older) t += ", " + older + " older than this page's decision of the rater on the seed and left out";
    if (differ) t += "; " + differ + " of them changed a rating of their rater";
    var names = Object.keys(others).sort();
    if (names.length) t += "; decisions of " + names.map(function (n) { return n || "(no name)"; }).join(", ") + " shown beside this rater's";
    return t + ".";
  }

  var load = document.getElementById("import");
  load.addEventListener("change", function () {
    var file = load.files && load.files[0];
    if (!file) return;
    var fr = new FileReader();
    fr.onload = function () {
      var got = rf.check(rules, new Uint8Array(fr.result), tablerow);
      if (got.error) say(file.name + ": " + got.error + "; nothing taken.", true);
      else say(merge(got.rows, file.name));
      redrawall();
      load.value = "";
    };
    fr.onerror = function () { say(file.name + ": can't read the file; nothing taken.", true); };
    fr.readAsArrayBuffer(file);
  });

  // --- Reviews set aside, and those earlier pages kept ---

  function names(list) {
    var t = list.slice(0, 10).map(function (a) { return a.scan + " " + a.side; }).join(", ");
    return t + (list.length > 10 ? ", \u2026" : "");
  }
  function button(label, fn) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.addEventListener("click", fn);
    return b;
  }
  function drawkept() {
    var p = document.getElementById("setaside");
    var aside = store.setaside();
    p.hidden = !aside.length;
    p.replaceChildren();
    if (aside.length) {
      p.append((aside.length === 1 ? "The review of 1 seed is" : "The reviews of " + aside.length + " seeds are") +
        " set aside: " + (aside.length === 1 ? "its scan" : "their scans") + " changed since (" + names(aside) + "). ",
      button("Download them", function () {
        // The final decisions apart, to apply with --final.
        [false, true].forEach(function (final) {
          var these = aside.filter(function (a) { return a.final === final; });
          if (these.length || !final) {
            download(rf.text(rules, these.map(function (a) { return fitted(filerow(a.scan, a.side, a.entry)); })),
              final ? "review-set-aside-final.tsv" : "review-set-aside.tsv");
          }
        });
      }), " ", button("Forget them", function () {
        var k = store.forgetsetaside();
        drawkept();
        sayhere(k + (k === 1 ? " review" : " reviews") + " set aside forgotten.");
      }));
    }
    var q = document.getElementById("earlier");
    var old = store.earlier();
    q.hidden = !old.length;
    q.replaceChildren();
    old.forEach(function (o, k) {
      if (k) q.append(document.createElement("br"));
      q.append("An earlier report kept reviews of " + o.entries.length + (o.entries.length === 1 ? " seed" : " seeds") +
        " of this table in this browser (the run of " + (o.run[0] || "an unknown date") +
        (o.run[1] ? ", options " + o.run[1] : "") + "). ",
      button("Take them", function () {
        var got = store.takeearlier(k);
        recount();
        drawkept();
        app.table.update();
        sayhere("Taken from the earlier report: " + got.took + (got.took === 1 ? " review" : " reviews") +
          (got.older ? "; " + got.older + " older than this page's review of the seed, left out" : "") + ".");
      }), " ", button("Download them", function () {
        download(rf.text(rules, o.entries.map(function (p) { return fitted(filerow(p[0].scan, p[0].side, p[1])); })),
          "review-earlier.tsv");
      }));
    });
  }

  // --- The print layout's list: flagged and failed seeds with their views,
  // made once the page is ready (or when it is printed) ---
  var printed = false;
  function printlist() {
    if (printed) return;
    printed = true;
    var box = document.getElementById("printlist-items");
    var h = [];
    rows.forEach(function (r) {
      if (!r.flags) return;
      var names = app.table.flaglabels(r.flags).join(", ");
      var pic = r.view ? '<img loading="lazy" src="' + ns.esc(r.view) + '" alt="">' : '<span class="nopic none">no view</span>';
      h.push('<figure data-i="' + r.i + '">' + pic + "<figcaption><b>" + ns.esc(r.scan) + " " + r.side +
        "</b>: " + ns.esc(names) + (r.ok ? "; " + r.x + ", " + r.y + ", " + r.z + ", meas " + ns.esc(r.meastext) :
        "; " + ns.esc(r.step) + ": " + ns.esc(r.line)) + "</figcaption></figure>");
    });
    box.innerHTML = h.join("") || "<p>None.</p>";
  }
  window.addEventListener("beforeprint", printlist);

  // The skip link: to the seed last in focus.
  document.getElementById("skip").addEventListener("click", function (e) {
    e.preventDefault();
    app.table.focusseed(app.table.current());
  });

  recount();
  drawkept();
  if (!store.kept()) {
    say("This browser keeps nothing of this page (its storage is off): download review.tsv before leaving it.", true);
  }
  app.table.update();
  // The tests and the benchmark wait for this mark.
  window.reportready = performance.now();
  document.documentElement.dataset.ready = "1";
  setTimeout(printlist, 0);
})();
