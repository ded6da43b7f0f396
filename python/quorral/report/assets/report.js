// The seed table and the review: sort, filter, pages, thumbnails, the
// enlarged view (a dialog in which a click moves the seed), ratings and
// notes kept in the browser, review.tsv out and in, and the plots linked
// to the table.  Rows come as JSON in the page; only one page of them is
// in the DOM, so 10,000 seeds cost what 100 do, and thumbnails (the small
// seed-centred views) load lazily.
"use strict";
(function () {
  var raw = JSON.parse(document.getElementById("rows").textContent);
  var flaginfo = JSON.parse(document.body.dataset.flags);  // name -> [bit, label]
  var flagorder = Object.keys(flaginfo);
  var run = document.body.dataset.run;

  // One plain object a row; its index keeps sorting stable.
  var rows = raw.map(function (a, i) {
    return {
      i: i, scan: a[0], side: a[1], x: a[2], y: a[3], z: a[4], meastext: a[5], meas: a[6],
      ok: a[7] === 1, step: a[8], line: a[9], pic: a[10], picpath: a[11],
      columns: a[12], rows: a[13], slices: a[14], cx: a[15], cy: a[16], cz: a[17], flags: a[18],
      warnings: a[19], view: a[20], viewpath: a[21], geo: a[22],
      trating: a[23], tnote: a[24], tcorrected: a[25],
      lscan: a[0].toLowerCase()
    };
  });
  var bykey = {};
  rows.forEach(function (r) { bykey[r.scan + "\t" + r.side] = r; });

  var state = { key: null, dir: 1, flag: "", rating: "", text: "", page: 0, size: 100,
    layout: "seed", only: null };
  var shown = rows;      // the seeds that match, in order
  var lines = [];        // the table's lines: lists of seeds (one, or a scan's l and r)
  var thead = document.querySelector("#seeds thead");
  var tbody = document.querySelector("#seeds tbody");
  var pageinfo = document.getElementById("pageinfo");

  function esc(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;")
      .replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  }

  function flagnames(f) {
    return flagorder.filter(function (n) { return f & flaginfo[n][0]; });
  }

  // --- The review: a rating, a note and a moved seed for each seed ---

  // Kept in the browser under the table's run (its date, options and
  // version lines), so that another run's report starts afresh.
  var storekey = "seedreport-review " + run;
  // A review the table brings dates from its run (a UTC time, or now).
  var rundate = (function () {
    var d = "";
    try { d = JSON.parse(run)[0]; } catch (e) { /* none */ }
    return /^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$/.test(d) ? d : now();
  })();
  var rev = {};
  function keyof(r) { return r.scan + "\t" + r.side; }
  function now() { return new Date().toISOString().replace(/\.\d+Z$/, "Z"); }

  // What the table brings (a review already applied): its ratings and
  // notes, and a corrected seed where it stands.
  rows.forEach(function (r) {
    if (r.trating || r.tnote || r.tcorrected) {
      var e = { rating: r.trating, note: r.tnote, rater: "", time: rundate };
      if (r.tcorrected && r.ok) { e.x = r.x; e.y = r.y; e.z = r.z; }
      rev[keyof(r)] = e;
    }
  });
  var storage = null;
  try {
    storage = window.localStorage;
    var kept = JSON.parse(storage.getItem(storekey) || "null");
    if (kept && typeof kept === "object") {
      Object.keys(kept).forEach(function (k) { if (bykey[k]) rev[k] = kept[k]; });
    }
  } catch (e) {
    storage = null;
  }
  function save() {
    if (!storage) return;
    try {
      storage.setItem(storekey, JSON.stringify(rev));
    } catch (e) {
      report("The browser would not keep the ratings (" + e.name + "): download review.tsv before leaving.");
    }
  }

  var raterbox = document.getElementById("rater");
  try { raterbox.value = (storage && storage.getItem("seedreport-rater")) || ""; } catch (e) { /* none */ }
  raterbox.addEventListener("change", function () {
    raterbox.value = clean(raterbox.value).trim();
    try { if (storage) storage.setItem("seedreport-rater", raterbox.value); } catch (e) { /* none */ }
  });

  function clean(s) { return String(s).replace(/[\t\r\n]/g, " "); }
  function entry(r) { return rev[keyof(r)] || null; }
  function rating(r) { var e = entry(r); return e ? e.rating || "" : ""; }
  function moved(r) { var e = entry(r); return e && e.x !== undefined && e.x !== null && e.x !== "" ? e : null; }
  function empty(e) { return !e.rating && !e.note && (e.x === undefined || e.x === null || e.x === ""); }

  // Changes one seed's review; what = {rating}, {note}, {x, y, z} or {x: null}.
  function change(r, what) {
    var k = keyof(r);
    var e = rev[k] ? Object.assign({}, rev[k]) : { rating: "", note: "" };
    Object.keys(what).forEach(function (n) { e[n] = what[n]; });
    if (what.x === null) { delete e.x; delete e.y; delete e.z; }
    e.rater = raterbox.value;
    e.time = now();
    if (empty(e)) delete rev[k]; else rev[k] = e;
    save();
    counts();
  }

  function counts() {
    var n = { pass: 0, fail: 0, unsure: 0, moved: 0 };
    rows.forEach(function (r) {
      var g = rating(r);
      if (g) n[g]++;
      if (moved(r)) n.moved++;
    });
    var rated = n.pass + n.fail + n.unsure;
    document.getElementById("reviewcount").textContent = "rated " + rated + " of " + rows.length +
      " seeds: " + n.pass + " pass, " + n.fail + " fail, " + n.unsure + " unsure; " +
      n.moved + " moved by hand";
  }

  // --- Order and filters ---

  var names = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  var ratingorder = { pass: 1, unsure: 2, fail: 3, "": 4 };
  // Sort keys; null (a failed run has no seed) always sorts last.
  var keyfn = {
    scan: function (r) { return r.scan; },
    side: function (r) { return r.side; },
    x: function (r) { return r.x; },
    y: function (r) { return r.y; },
    z: function (r) { return r.z; },
    meas: function (r) { return r.meas; },
    flags: function (r) { return r.flags ? flagnames(r.flags).length * 4096 + r.flags : 0; },
    rating: function (r) { return ratingorder[rating(r)]; },
    status: function (r) { return r.ok ? "" : r.step; },
    centre: function (r) { return r.cx === null ? null : [r.cx, r.cy, r.cz]; },
    sizes: function (r) { return r.columns === null ? null : [r.columns, r.rows, r.slices]; }
  };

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

  function match(r) {
    if (state.only && !state.only.has(r.i)) return false;
    if (state.text && r.lscan.indexOf(state.text) < 0) return false;
    if (state.rating === "unrated" && rating(r)) return false;
    if (state.rating === "corrected" && !moved(r)) return false;
    if (state.rating && state.rating !== "unrated" && state.rating !== "corrected" &&
        rating(r) !== state.rating) return false;
    if (state.flag === "any") return r.flags !== 0;
    if (state.flag === "none") return r.flags === 0;
    if (state.flag) return (r.flags & flaginfo[state.flag][0]) !== 0;
    return true;
  }

  function order() {
    var list = rows.filter(match);
    if (state.key) {
      var f = keyfn[state.key], d = state.dir;
      var keyed = list.map(function (r) { return [f(r), r]; });
      keyed.sort(function (a, b) {
        var u = a[0], v = b[0];
        if (u === null || u === undefined) return (v === null || v === undefined) ? a[1].i - b[1].i : 1;
        if (v === null || v === undefined) return -1;
        return d * cmp(u, v) || a[1].i - b[1].i;
      });
      list = keyed.map(function (p) { return p[1]; });
    }
    shown = list;
    // One line a scan: its seeds that match, where the first of them
    // falls in the order.
    if (state.layout === "scan") {
      var at = {};
      lines = [];
      list.forEach(function (r) {
        if (!(r.scan in at)) { at[r.scan] = lines.length; lines.push([]); }
        lines[at[r.scan]].push(r);
      });
      lines.forEach(function (l) { l.sort(function (a, b) { return a.side < b.side ? -1 : 1; }); });
    } else {
      lines = list.map(function (r) { return [r]; });
    }
  }

  // The seeds in the table's order, as the enlarged view steps through them.
  function sequence() {
    var s = [];
    lines.forEach(function (l) { l.forEach(function (r) { s.push(r.i); }); });
    return s;
  }

  // --- The table ---

  var heads = {
    seed: [["scan", "scan", "scan"], ["side", "side", "side"], ["", "view", "pic"],
      ["x", "x", "num"], ["y", "y", "num"], ["z", "z", "num"], ["meas", "meas", "num"],
      ["flags", "flags", "flagcell"], ["rating", "rating", "ratecell"], ["status", "status", "status"],
      ["centre", "centre", "num"], ["sizes", "sizes", "num"]],
    scan: [["scan", "scan", "scan"], ["", "l", "sidecell"], ["", "r", "sidecell"]]
  };

  function drawhead() {
    thead.innerHTML = "<tr>" + heads[state.layout].map(function (h) {
      var cls = "col-" + h[1] + (h[0] ? " sortable" : "");
      var sort = h[0] && h[0] === state.key ?
        ' aria-sort="' + (state.dir > 0 ? "ascending" : "descending") + '"' : "";
      return '<th scope="col" class="' + cls + '"' + (h[0] ? ' data-key="' + h[0] +
        '" tabindex="0" title="sort by ' + h[1] + ' (Enter)"' : "") + sort + ">" + h[1] + "</th>";
    }).join("") + "</tr>";
  }

  function thumb(r) {
    var label = "enlarge the seed of " + r.scan + " " + r.side;
    if (r.view) {
      return '<button type="button" class="open" data-i="' + r.i + '" aria-label="' + esc(label) +
        '"><img class="thumb" loading="lazy" decoding="async" src="' + esc(r.view) +
        '" alt="" data-i="' + r.i + '"></button>';
    }
    var what = r.viewpath ? '<span class="nopic missing" title="' + esc(r.viewpath) +
      '">view missing: ' + esc(r.viewpath) + "</span>" : '<span class="nopic none">no view</span>';
    return '<button type="button" class="open nothumb" data-i="' + r.i + '" aria-label="' + esc(label) +
      '">' + what + "</button>";
  }

  function ratebuttons(r) {
    var g = rating(r), e = entry(r);
    var b = [["pass", "\u2713"], ["fail", "\u2717"], ["unsure", "?"]].map(function (p) {
      return '<button type="button" tabindex="-1" class="rate-' + p[0] + '" data-rate="' + p[0] +
        '" aria-pressed="' + (g === p[0]) + '" title="' + p[0] + '">' + p[1] + "</button>";
    }).join("");
    var note = e && e.note ? '<div class="note cut" title="' + esc(e.note) + '">' + esc(e.note) + "</div>" : "";
    return '<span class="rating" data-rating="' + g + '">' + b + "</span>" + note;
  }

  function statushtml(r) {
    var s = r.ok ? "ok" : 'failed at <b>' + esc(r.step) + '</b><div class="line cut" title="' +
      esc(r.line) + '">' + esc(r.line || "(no line)") + "</div>";
    // The import's warnings (no usable orientation: l and r are then not
    // the patient's sides).
    if (r.warnings) s += '<div class="warn cut" title="' + esc(r.warnings) + '">' + esc(r.warnings) + "</div>";
    if (r.tcorrected) s += '<div class="corr">set by hand; found ' + esc(r.tcorrected) + "</div>";
    var m = moved(r);
    if (m && !(r.tcorrected && m.x === r.x && m.y === r.y && m.z === r.z)) {
      s += '<div class="moved">moved to ' + m.x + ", " + m.y + ", " + m.z + "</div>";
    }
    return s;
  }

  function badges(r) {
    return flagnames(r.flags).map(function (n) {
      return '<span class="badge flag-' + n + '">' + esc(flaginfo[n][1]) + "</span>";
    }).join("");
  }

  function coords(r) {
    var m = moved(r);
    var p = m || r;
    return ["x", "y", "z"].map(function (a) {
      return '<td class="num ' + a + (m && m[a] !== r[a] ? ' moved" title="found: ' + r[a] : "") + '">' +
        (r.ok ? p[a] : "") + "</td>";
    }).join("");
  }

  function scancell(scan, flagged) {
    return '<th scope="row" class="scan' + (flagged ? " flagged" : "") + '"><div class="cut3" title="' +
      esc(scan) + '">' + esc(scan) + "</div></th>";
  }

  function seedrow(r) {
    var names = flagnames(r.flags);
    var centre = r.cx === null ? "" : r.cx + ", " + r.cy + ", " + r.cz;
    var sizes = r.columns === null ? "" : r.columns + "&#215;" + r.rows + "&#215;" + r.slices;
    return '<tr tabindex="-1" data-i="' + r.i + '" data-scan="' + esc(r.scan) + '" data-side="' + r.side +
      '" data-flags="' + names.join(" ") + '" data-rating="' + rating(r) + '"' +
      (r.flags ? ' class="flagged"' : "") + ">" + scancell(r.scan, r.flags) +
      '<td class="side">' + r.side + "</td>" +
      '<td class="pic">' + thumb(r) + "</td>" + coords(r) +
      '<td class="num meas">' + esc(r.meastext) + "</td>" +
      '<td class="flagcell">' + badges(r) + "</td>" +
      '<td class="ratecell" data-i="' + r.i + '">' + ratebuttons(r) + "</td>" +
      '<td class="status">' + statushtml(r) + "</td>" +
      '<td class="num centre">' + centre + "</td>" +
      '<td class="num sizes">' + sizes + "</td></tr>";
  }

  function sidecell(r) {
    if (!r) return '<td class="sidecell"></td>';
    var m = moved(r), p = m || r;
    var seed = r.ok ? '<span class="seedat' + (m ? " moved" : "") + '">' + p.x + ", " + p.y + ", " + p.z +
      "</span> meas " + esc(r.meastext) : "";
    return '<td class="sidecell" data-i="' + r.i + '" data-side="' + r.side + '" data-rating="' + rating(r) +
      '"><div class="seedbox">' + thumb(r) + '<div class="seedinfo">' + seed + '<div class="flagcell">' +
      badges(r) + '</div><div class="ratecell" data-i="' + r.i + '">' + ratebuttons(r) + "</div>" +
      '<div class="status">' + statushtml(r) + "</div></div></div></td>";
  }

  function scanrow(l) {
    var by = {};
    l.forEach(function (r) { by[r.side] = r; });
    var f = l.some(function (r) { return r.flags; });
    return '<tr tabindex="-1" data-i="' + l[0].i + '" data-scan="' + esc(l[0].scan) + '"' +
      (f ? ' class="flagged"' : "") + ">" + scancell(l[0].scan, f) + sidecell(by.l) + sidecell(by.r) + "</tr>";
  }

  function render() {
    var pages = Math.max(1, Math.ceil(lines.length / state.size));
    if (state.page >= pages) state.page = pages - 1;
    var from = state.page * state.size;
    var part = lines.slice(from, from + state.size);
    tbody.innerHTML = part.map(state.layout === "scan" ? scanrow : function (l) { return seedrow(l[0]); }).join("");
    document.getElementById("seeds").className = "layout-" + state.layout;
    document.getElementById("empty").hidden = lines.length !== 0;
    var what = state.layout === "scan" ? "scans " : "seeds ";
    var all = state.layout === "scan" ? scancount : rows.length;
    pageinfo.textContent = lines.length ?
      what + (from + 1) + "\u2013" + (from + part.length) + " of " + lines.length +
      (lines.length !== all ? " (of " + all + ")" : "") +
      ", page " + (state.page + 1) + " of " + pages : "no " + what.trim();
    document.getElementById("prev").disabled = state.page === 0;
    document.getElementById("next").disabled = state.page >= pages - 1;
    var buttons = document.querySelectorAll("button.badge[data-flag]");
    for (var k = 0; k < buttons.length; k++) {
      buttons[k].classList.toggle("active", buttons[k].dataset.flag === state.flag);
    }
  }
  var scancount = Object.keys(rows.reduce(function (a, r) { a[r.scan] = 1; return a; }, {})).length;

  function update() {
    order();
    render();
  }

  // The page that holds seed i, drawn; false when no line shows it.
  function showpage(i) {
    for (var n = 0; n < lines.length; n++) {
      if (lines[n].some(function (r) { return r.i === i; })) {
        var p = Math.floor(n / state.size);
        if (p !== state.page) { state.page = p; render(); }
        return true;
      }
    }
    return false;
  }

  // Focus on seed i's row (its picture's button), drawing its page.
  function focusrow(i) {
    if (!showpage(i)) return;
    var b = tbody.querySelector('button.open[data-i="' + i + '"]');
    if (b) b.focus();
  }

  // --- Controls ---

  var select = document.getElementById("filter-flag");
  flagorder.forEach(function (n) {
    var o = document.createElement("option");
    o.value = n;
    o.textContent = flaginfo[n][1];
    select.appendChild(o);
  });
  select.addEventListener("change", function () {
    state.flag = select.value;
    state.page = 0;
    update();
  });
  var ratingsel = document.getElementById("filter-rating");
  ratingsel.addEventListener("change", function () {
    state.rating = ratingsel.value;
    state.page = 0;
    update();
  });
  var layoutsel = document.getElementById("layout");
  layoutsel.addEventListener("change", function () {
    state.layout = layoutsel.value === "scan" ? "scan" : "seed";
    state.page = 0;
    drawhead();
    update();
  });

  var text = document.getElementById("filter-scan");
  var timer = 0;
  text.addEventListener("input", function () {
    clearTimeout(timer);
    timer = setTimeout(function () {
      state.text = text.value.trim().toLowerCase();
      state.page = 0;
      update();
    }, 120);
  });

  document.getElementById("pagesize").addEventListener("change", function (e) {
    state.size = parseInt(e.target.value, 10);
    state.page = 0;
    render();
  });
  document.getElementById("prev").addEventListener("click", function () {
    state.page--;
    render();
  });
  document.getElementById("next").addEventListener("click", function () {
    state.page++;
    render();
  });

  // Column heads sort by click, Enter or Space.
  function sortby(th) {
    var key = th.dataset.key;
    state.dir = state.key === key ? -state.dir : 1;
    state.key = key;
    state.page = 0;
    drawhead();
    update();
    var again = thead.querySelector('th[data-key="' + key + '"]');
    if (again) again.focus();
  }
  thead.addEventListener("click", function (e) {
    var th = e.target.closest("th.sortable");
    if (th) sortby(th);
  });
  thead.addEventListener("keydown", function (e) {
    var th = e.target.closest("th.sortable");
    if (th && (e.key === "Enter" || e.key === " ")) {
      e.preventDefault();
      sortby(th);
    }
  });

  // Flag buttons in the explanations filter the table too.
  Array.prototype.forEach.call(document.querySelectorAll("button.badge[data-flag]"), function (b) {
    b.addEventListener("click", function () {
      select.value = state.flag === b.dataset.flag ? "" : b.dataset.flag;
      select.dispatchEvent(new Event("change"));
      document.getElementById("table-section").scrollIntoView();
    });
  });

  // A view that fails to load (moved or deleted since) shows a placeholder.
  document.addEventListener("error", function (e) {
    var t = e.target;
    if (t && t.classList && t.classList.contains("thumb")) {
      var s = document.createElement("span");
      s.className = "nopic missing";
      s.textContent = "view missing: " + rows[+t.dataset.i].viewpath;
      t.closest("button").classList.add("nothumb");
      t.replaceWith(s);
    }
  }, true);

  // Rating from the table: the buttons, or keys on a focused row.
  var rkeys = { "1": "pass", "2": "fail", "3": "unsure", "0": "" };
  function rate(r, g) {
    change(r, { rating: g });
    if (viewer.open) return;
    var focused = document.activeElement && document.activeElement.closest &&
      document.activeElement.closest("#seeds") ? r.i : null;
    update();
    if (focused !== null) {
      if (!showpage(focused)) {
        // Rated out of the filter: on to the line that took its place.
        var b = tbody.querySelector("button.open");
        if (b) b.focus();
      } else focusrow(focused);
    }
  }
  tbody.addEventListener("click", function (e) {
    var b = e.target.closest("button[data-rate]");
    if (b) {
      var r = rows[+b.closest(".ratecell").dataset.i];
      rate(r, rating(r) === b.dataset.rate ? "" : b.dataset.rate);
      return;
    }
    var o = e.target.closest("button.open");
    if (o) openview(+o.dataset.i);
  });
  tbody.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.altKey || e.metaKey || !(e.key in rkeys)) return;
    var at = e.target.closest("[data-i]");
    if (!at || e.target.closest("input, textarea, select")) return;
    e.preventDefault();
    rate(rows[+at.dataset.i], rkeys[e.key]);
  });
  tbody.addEventListener("keydown", function (e) {
    if (e.key === "Enter" && e.target.tagName === "TR") {
      e.preventDefault();
      openview(+e.target.dataset.i);
    }
  });

  // --- The plots, linked to the table ---

  var marks = null;   // seed -> its marks in the plots, made when first wanted
  var plotmarks = document.querySelectorAll("#plots [data-rows]");
  var hot = [];
  function mark(i) {
    if (!marks) {
      marks = {};
      Array.prototype.forEach.call(plotmarks, function (el) {
        el.dataset.rows.split(",").forEach(function (s) {
          (marks[s] = marks[s] || []).push(el);
        });
      });
    }
    hot.forEach(function (el) { el.classList.remove("hot"); });
    hot = i === null ? [] : marks[i] || [];
    hot.forEach(function (el) { el.classList.add("hot"); });
  }
  tbody.addEventListener("mouseover", function (e) {
    var at = e.target.closest("[data-i]");
    mark(at ? at.dataset.i : null);
  });
  tbody.addEventListener("mouseleave", function () { mark(null); });
  tbody.addEventListener("focusin", function (e) {
    var at = e.target.closest("[data-i]");
    if (at) mark(at.dataset.i);
  });
  var plotfilter = document.getElementById("plotfilter");
  function plotpick(el) {
    var t = el.querySelector("title");
    state.only = new Set(el.dataset.rows.split(",").map(Number));
    document.getElementById("plotfilter-what").textContent = t ? t.textContent : "a plot's seeds";
    plotfilter.hidden = false;
    Array.prototype.forEach.call(plotmarks, function (m) { m.classList.toggle("picked", m === el); });
    state.page = 0;
    update();
    document.getElementById("table-section").scrollIntoView();
  }
  Array.prototype.forEach.call(plotmarks, function (el) {
    el.addEventListener("click", function () { plotpick(el); });
    el.addEventListener("keydown", function (e) {
      if (e.key === "Enter" || e.key === " ") { e.preventDefault(); plotpick(el); }
    });
  });
  document.getElementById("plotfilter-clear").addEventListener("click", function () {
    state.only = null;
    plotfilter.hidden = true;
    Array.prototype.forEach.call(plotmarks, function (m) { m.classList.remove("picked"); });
    state.page = 0;
    update();
  });

  // --- The enlarged view: a modal dialog ---

  var viewer = document.getElementById("viewer");
  var big = document.getElementById("viewer-img");
  var stage = document.getElementById("viewer-stage");
  var picbox = document.getElementById("viewer-pic");
  var note = document.getElementById("viewer-note");
  var found = stage.querySelectorAll(".mark.found");
  var movedmarks = stage.querySelectorAll(".mark.moved");
  var seq = [], cur = null, zoom = 0;
  picbox.tabIndex = 0;

  // The picture's layout (geometry: zoom, skip, the panels' first pixel
  // columns, width, height): voxel of pixel p = floor(p * skip / zoom);
  // panel 0 shows columns x across and rows y down, panel 1 x across and
  // slices down, panel 2 rows y across and slices down, both head up
  // (pixel row 0 is slice `slices`).
  function voxelof(g, p) { return Math.floor(p * g[1] / g[0]); }
  // The pixels of voxel v: from the first p with voxelof(p) = v to the
  // first of v + 1; its middle.
  function pixelof(g, v) {
    var a = Math.ceil(v * g[0] / g[1]), b = Math.ceil((v + 1) * g[0] / g[1]);
    return (a + Math.max(b, a + 1)) / 2;
  }
  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }

  // Where a seed shows in each panel, in picture pixels.
  function placesof(r, p) {
    var g = r.geo;
    var x = clamp(p.x, 0, r.columns - 1), y = clamp(p.y, 0, r.rows - 1),
      u = r.slices - clamp(p.z, 1, r.slices);
    return [[g[2] + pixelof(g, x), pixelof(g, y)], [g[3] + pixelof(g, x), pixelof(g, u)],
      [g[4] + pixelof(g, y), pixelof(g, u)]];
  }

  // The seed a click at picture pixel (px, py) asks for: the two
  // coordinates its panel shows, the third kept; null off the panels.
  function pointat(r, base, px, py) {
    var g = r.geo;
    var k = px >= g[4] ? 2 : px >= g[3] ? 1 : px >= g[2] ? 0 : -1;
    if (k < 0) return null;
    var h = voxelof(g, px - g[2 + k]), v = voxelof(g, py);
    var p = { x: base.x, y: base.y, z: base.z };
    if (k === 0) { p.x = h; p.y = v; }
    if (k === 1) { p.x = h; p.z = r.slices - v; }
    if (k === 2) { p.y = h; p.z = r.slices - v; }
    if (p.x < 0 || p.x >= r.columns || p.y < 0 || p.y >= r.rows || p.z < 1 || p.z > r.slices) return null;
    return p;
  }

  // Only where the picture is the one the geometry describes (a picture
  // drawn again since would put the clicks elsewhere).
  function canmove(r) {
    return r.ok && r.pic && r.geo && r.columns !== null && r.rows !== null && r.slices !== null &&
      (!big.naturalWidth || (big.naturalWidth === r.geo[5] && big.naturalHeight === r.geo[6]));
  }

  function placemarks(r) {
    var m = moved(r);
    var on = canmove(r) && big.naturalWidth > 0;
    var f = on ? placesof(r, r) : [], n = on && m ? placesof(r, m) : [];
    var w = r.geo ? r.geo[5] : 1, h = r.geo ? r.geo[6] : 1;
    for (var k = 0; k < 3; k++) {
      [[found[k], f[k]], [movedmarks[k], n[k]]].forEach(function (p) {
        p[0].hidden = !p[1];
        if (p[1]) {
          p[0].style.left = (100 * p[1][0] / w) + "%";
          p[0].style.top = (100 * p[1][1] / h) + "%";
        }
      });
    }
  }

  // The picture's size on screen: fit shows it whole (scaled smoothly,
  // or at the largest whole zoom when it is smaller than the window);
  // 1x and 2x show every pixel whole, the box scrolling to pan.
  function layoutpic() {
    var w = big.naturalWidth, h = big.naturalHeight;
    if (!w || !h) { stage.style.width = stage.style.height = ""; return; }
    var s = zoom, smooth = false;
    if (!s) {
      s = Math.min(picbox.clientWidth / w, picbox.clientHeight / h);
      if (s >= 1) s = Math.floor(s); else smooth = true;
    }
    stage.style.width = w * s + "px";
    stage.style.height = h * s + "px";
    stage.classList.toggle("smooth", smooth);
  }

  function caption(r) {
    var m = moved(r);
    var t = r.scan + " (" + r.side + ")";
    if (r.ok) t += ": found x=" + r.x + " y=" + r.y + " z=" + r.z + " meas=" + r.meastext;
    if (r.tcorrected) t += " (set by hand; found " + r.tcorrected + ")";
    if (m && !(r.tcorrected && m.x === r.x && m.y === r.y && m.z === r.z)) {
      t += "; moved to x=" + m.x + " y=" + m.y + " z=" + m.z;
    }
    if (!r.ok) t += ": failed at " + r.step + ": " + r.line;
    var names = flagnames(r.flags).map(function (n) { return flaginfo[n][1]; });
    if (names.length) t += " \u2014 flags: " + names.join(", ");
    return t + (r.picpath ? " \u2014 " + r.picpath : "");
  }

  function drawreview(r) {
    var g = rating(r), e = entry(r);
    Array.prototype.forEach.call(viewer.querySelectorAll("[data-rate]"), function (b) {
      b.setAttribute("aria-pressed", String(b.dataset.rate === g));
    });
    if (document.activeElement !== note) note.value = e && e.note ? e.note : "";
    var m = moved(r);
    document.getElementById("viewer-undo").hidden = !m;
    document.getElementById("viewer-corr").textContent = !canmove(r) ? "" :
      m ? "moved to " + m.x + ", " + m.y + ", " + m.z : "click a panel to move the seed";
    document.getElementById("viewer-caption").textContent = caption(r);
    viewer.dataset.rating = g;
    placemarks(r);
  }

  function show(i) {
    cur = i;
    var r = rows[i];
    var pos = seq.indexOf(i);
    document.getElementById("viewer-title").textContent = r.scan + " " + r.side;
    document.getElementById("viewer-pos").textContent = pos < 0 ? "" : (pos + 1) + " of " + seq.length;
    document.getElementById("viewer-prev").disabled = pos <= 0;
    document.getElementById("viewer-next").disabled = pos < 0 || pos >= seq.length - 1;
    viewer.dataset.i = i;
    big.alt = "seed picture of " + r.scan + " " + r.side;
    big.removeAttribute("src");
    stage.classList.toggle("nopicture", !r.pic);
    stage.dataset.none = r.pic ? "" : r.picpath ? "picture missing: " + r.picpath : "no picture";
    if (r.pic) big.src = r.pic;
    layoutpic();
    drawreview(r);
  }

  big.addEventListener("load", function () {
    layoutpic();
    if (cur !== null) {
      drawreview(rows[cur]);
      // Zoomed in, the seed comes into view.
      if (zoom && canmove(rows[cur])) {
        var p = placesof(rows[cur], moved(rows[cur]) || rows[cur])[0];
        picbox.scrollLeft = p[0] * zoom - picbox.clientWidth / 2;
        picbox.scrollTop = p[1] * zoom - picbox.clientHeight / 2;
      }
    }
  });
  big.addEventListener("error", function () {
    stage.classList.add("nopicture");
    stage.dataset.none = "picture missing: " + rows[cur].picpath;
  });
  window.addEventListener("resize", function () { if (viewer.open) layoutpic(); });

  function openview(i) {
    seq = sequence();
    if (!viewer.open) viewer.showModal();
    show(i);
    picbox.focus();
  }

  // Back to the table at once (the dialog's close event comes later):
  // drawn with what the dialog changed, the focus on the seed's row.
  function closed() {
    if (cur === null) return;
    big.removeAttribute("src");
    var i = cur;
    cur = null;
    update();
    focusrow(i);
  }
  function closeview() {
    if (viewer.open) viewer.close();
    closed();
  }
  viewer.addEventListener("close", closed);
  viewer.addEventListener("cancel", function (e) {
    e.preventDefault();
    closeview();
  });
  function step(d) {
    var pos = seq.indexOf(cur);
    if (pos >= 0 && pos + d >= 0 && pos + d < seq.length) show(seq[pos + d]);
  }
  document.getElementById("viewer-prev").addEventListener("click", function () { step(-1); });
  document.getElementById("viewer-next").addEventListener("click", function () { step(1); });
  document.getElementById("viewer-close").addEventListener("click", closeview);
  Array.prototype.forEach.call(viewer.querySelectorAll("[data-zoom]"), function (b) {
    b.addEventListener("click", function () {
      zoom = +b.dataset.zoom;
      Array.prototype.forEach.call(viewer.querySelectorAll("[data-zoom]"), function (o) {
        o.setAttribute("aria-pressed", String(o === b));
      });
      big.dispatchEvent(new Event("load"));
    });
  });
  Array.prototype.forEach.call(viewer.querySelectorAll("[data-rate]"), function (b) {
    b.addEventListener("click", function () {
      change(rows[cur], { rating: b.dataset.rate });
      drawreview(rows[cur]);
    });
  });
  note.addEventListener("input", function () {
    if (cur !== null) change(rows[cur], { note: clean(note.value) });
  });
  document.getElementById("viewer-undo").addEventListener("click", function () {
    change(rows[cur], { x: null });
    drawreview(rows[cur]);
  });

  // A click on a panel moves the seed there.
  big.addEventListener("click", function (e) {
    var r = rows[cur];
    if (!canmove(r)) return;
    var b = big.getBoundingClientRect();
    var px = Math.floor((e.clientX - b.left) * big.naturalWidth / b.width);
    var py = Math.floor((e.clientY - b.top) * big.naturalHeight / b.height);
    var p = pointat(r, moved(r) || r, px, py);
    if (!p) return;
    if (p.x === r.x && p.y === r.y && p.z === r.z && !r.tcorrected) change(r, { x: null });
    else change(r, p);
    drawreview(r);
  });

  viewer.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    var typing = e.target === note;
    if (e.key === "Tab") {
      // Focus stays in the dialog.
      var f = Array.prototype.filter.call(viewer.querySelectorAll("button, input, [tabindex='0']"),
        function (el) { return !el.disabled && !el.hidden && el.offsetParent !== null; });
      var first = f[0], last = f[f.length - 1];
      if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
      else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
      return;
    }
    if (typing) return;
    if (e.key === "ArrowRight" || e.key === "ArrowDown") { e.preventDefault(); step(1); }
    else if (e.key === "ArrowLeft" || e.key === "ArrowUp") { e.preventDefault(); step(-1); }
    else if (e.key in rkeys) {
      e.preventDefault();
      change(rows[cur], { rating: rkeys[e.key] });
      drawreview(rows[cur]);
    }
  });

  // --- review.tsv: out and in ---

  var revhead = "scan\tside\trating\tnote\tx\ty\tz\trater\ttime";
  var ratings = { pass: 1, fail: 1, unsure: 1, "": 1 };

  function reviewtext() {
    var out = [revhead];
    rows.forEach(function (r) {
      var e = entry(r);
      if (!e || empty(e)) return;
      var m = moved(r);
      out.push([r.scan, r.side, e.rating || "", clean(e.note || ""), m ? m.x : "", m ? m.y : "",
        m ? m.z : "", clean(e.rater || ""), e.time || now()].join("\t"));
    });
    return out.join("\n") + "\n";
  }

  document.getElementById("export").addEventListener("click", function () {
    var blob = new Blob([reviewtext()], { type: "text/tab-separated-values;charset=utf-8" });
    var a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = "review.tsv";
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(a.href); }, 10000);
  });

  var whole = /^-?[0-9]+$/;
  var isotime = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?Z$/;

  // Reads a review file whole: {rows: [...]} or {error: one line}.
  function readreview(text, name) {
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    var ls = text.split("\n");
    if (ls.length && ls[ls.length - 1] === "") ls.pop();
    if (!ls.length || ls[0].replace(/\r$/, "") !== revhead) {
      return { error: name + ": line 1: not a review file (the header must be " + revhead.replace(/\t/g, " ") + ")" };
    }
    var out = [], seen = {};
    for (var n = 1; n < ls.length; n++) {
      var f = ls[n].replace(/\r$/, "").split("\t"), at = name + ": line " + (n + 1) + ": ";
      if (f.length !== 9) return { error: at + f.length + " fields, expecting 9 separated by tabs" };
      if (!f[0] || (f[1] !== "l" && f[1] !== "r")) return { error: at + "no scan, or a side other than l or r" };
      if (!(f[2] in ratings)) return { error: at + "rating must be pass, fail, unsure or empty, not '" + f[2] + "'" };
      var xyz = f.slice(4, 7);
      var some = xyz.filter(function (v) { return v !== ""; }).length;
      if (some && (some !== 3 || !xyz.every(function (v) { return whole.test(v); }))) {
        return { error: at + "x y z must be three whole numbers or all empty" };
      }
      if (!isotime.test(f[8])) return { error: at + "time must be a UTC time such as 2026-12-12T14:00:00Z, not '" + f[8] + "'" };
      var k = f[0] + "\t" + f[1];
      if (seen[k]) return { error: at + "scan " + f[0] + " side " + f[1] + " again (first on line " + seen[k] + ")" };
      seen[k] = n + 1;
      var e = { key: k, rating: f[2], note: f[3], rater: f[7], time: f[8] };
      if (some) {
        e.x = +xyz[0]; e.y = +xyz[1]; e.z = +xyz[2];
        var r = bykey[k];
        if (r && r.columns !== null && (e.x < 0 || e.x >= r.columns || e.y < 0 || e.y >= r.rows ||
            e.z < 1 || e.z > r.slices)) {
          return { error: at + e.x + " " + e.y + " " + e.z + " lies outside " + f[0] + " (" + r.columns +
            " x " + r.rows + " x " + r.slices + ")" };
        }
      }
      out.push(e);
    }
    return { rows: out };
  }

  // Merges a file's rows: a seed's newer review wins (a continued review
  // replaces the older state; a second rater's adds what this page lacks).
  function merge(list, name) {
    var took = 0, kept = 0, differ = 0, unknown = [];
    list.forEach(function (e) {
      if (!bykey[e.key]) { unknown.push(e.key.replace("\t", " ")); return; }
      var have = rev[e.key];
      if (have && have.rating && e.rating && have.rating !== e.rating) differ++;
      if (have && (have.time || "") > (e.time || "")) { kept++; return; }
      var n = { rating: e.rating, note: e.note, rater: e.rater, time: e.time };
      if (e.x !== undefined) { n.x = e.x; n.y = e.y; n.z = e.z; }
      if (empty(n)) delete rev[e.key]; else rev[e.key] = n;
      took++;
    });
    save();
    var t = name + ": " + list.length + " rows read, " + took + " taken";
    if (kept) t += ", " + kept + " older than this page's review of the seed and left out";
    if (differ) t += "; " + differ + " ratings differ from this page's";
    if (unknown.length) {
      t += ". " + unknown.length + (unknown.length === 1 ? " row names a seed" : " rows name seeds") +
        " not in this table: " + unknown.slice(0, 20).join(", ") + (unknown.length > 20 ? ", \u2026" : "");
    }
    return t + ".";
  }

  function report(t, bad) {
    var p = document.getElementById("importreport");
    p.textContent = t;
    p.hidden = false;
    p.classList.toggle("bad", !!bad);
  }

  var load = document.getElementById("import");
  load.addEventListener("change", function () {
    var file = load.files && load.files[0];
    if (!file) return;
    var fr = new FileReader();
    fr.onload = function () {
      var got = readreview(String(fr.result), file.name);
      if (got.error) report(got.error + "; nothing taken.", true);
      else report(merge(got.rows, file.name));
      counts();
      update();
      load.value = "";
    };
    fr.onerror = function () { report(file.name + ": can't read the file; nothing taken.", true); };
    fr.readAsText(file, "utf-8");
  });

  // --- The print layout's list: flagged and failed seeds with their views ---
  (function () {
    var box = document.getElementById("printlist-items");
    var h = [];
    rows.forEach(function (r) {
      if (!r.flags) return;
      var names = flagnames(r.flags).map(function (n) { return flaginfo[n][1]; }).join(", ");
      var pic = r.view ? '<img loading="lazy" src="' + esc(r.view) + '" alt="">' : '<span class="nopic none">no view</span>';
      h.push('<figure data-i="' + r.i + '">' + pic + "<figcaption><b>" + esc(r.scan) + " " + r.side +
        "</b>: " + esc(names) + (r.ok ? "; " + r.x + ", " + r.y + ", " + r.z + ", meas " + esc(r.meastext) :
        "; " + esc(r.step) + ": " + esc(r.line)) + "</figcaption></figure>");
    });
    box.innerHTML = h.join("") || "<p>None.</p>";
  })();

  // A reload may bring back the controls' last values: start from them.
  state.flag = flaginfo[select.value] || select.value === "any" || select.value === "none" ?
    select.value : "";
  state.rating = ratingsel.value;
  state.layout = layoutsel.value === "scan" ? "scan" : "seed";
  state.text = text.value.trim().toLowerCase();
  state.size = parseInt(document.getElementById("pagesize").value, 10) || 100;
  drawhead();
  counts();
  update();
  // The tests and the benchmark wait for this mark.
  window.reportready = performance.now();
  document.documentElement.dataset.ready = "1";
})();
