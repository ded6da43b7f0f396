// The seed table in the document: its lines' elements, pages, controls,
// column heads and keys (the order itself: order.js; the lines' HTML:
// lines.js).  Only one page of lines is in the document; each line's
// element is made once and kept, so that a sort or a filter moves elements
// rather than making them, and a changed review redraws its seed's parts
// alone.
//
// seedreport.rows(data) -> the rows; seedreport.table(app) -> the table.
// The table's parts below share one plain object t (tableparts()).
"use strict";
(function (root) {
  // The rows, each read by the names of its fields that the page's data
  // gives (page.py's ROWFIELDS): r.scan, r.meas, ...; i, its index, keeps
  // sorting stable.  A row holds its array; the names are read through
  // its prototype, so that 10,000 rows cost no more than their arrays.
  function readrows(data) {
    function Row(a, i) {
      this.a = a;
      this.i = i;
      this.lscan = "";
    }
    data.fields.forEach(function (name, k) {
      Object.defineProperty(Row.prototype, name, { get: function () { return this.a[k]; } });
    });
    return data.rows.map(function (a, i) {
      var r = new Row(a, i);
      r.lscan = r.scan.toLowerCase();
      return r;
    });
  }

  // --- What the parts share ---

  // t: the rows and what the order reads of them, the state q, the lines
  // shown and where each seed is among them, the elements made, the page
  // in the document and the seeds in focus.
  function tableparts(app) {
    var O = root.seedreport.order, rows = app.rows, look = root.seedreport.lines(app);
    var review = { flaginfo: app.flaginfo, flagnames: look.flagnames, rating: app.rating, moved: app.moved,
      disputed: app.disputed };
    var byscan = new Map();                    // scan -> its seeds, in the order of its line
    rows.forEach(function (r) {
      var s = byscan.get(r.scan);
      if (s) s.push(r); else byscan.set(r.scan, [r]);
    });
    byscan.forEach(function (s) { s.sort(O.bysides); });
    return {
      app: app, O: O, rows: rows, look: look, review: review, keys: O.sortkeys(review),
      byscan: byscan, scancount: byscan.size,
      q: { key: null, dir: 1, flag: "", rating: "", text: "", page: 0, size: 100, layout: "seed", only: null },
      lines: [],                               // the lines that match, in order: lists of seeds
      at: new Int32Array(rows.length),         // seed -> its line, -1 when not shown
      el: { seeds: document.getElementById("seeds"), thead: document.querySelector("#seeds thead"),
        tbody: document.querySelector("#seeds tbody"), pageinfo: document.getElementById("pageinfo"),
        empty: document.getElementById("empty"), prev: document.getElementById("prev"),
        next: document.getElementById("next") },
      nodes: new Map(),                        // a line's key -> its element, once made
      pagenodes: [],                           // the elements of the page shown, in order
      filling: 0,                              // the timer that makes the page's other lines
      tabbed: null,                            // the one seed the Tab key reaches
      current: rows.length ? 0 : -1            // the seed last in focus
    };
  }

  function arrange(t) {
    t.lines = t.O.arrange(t.rows, t.q, t.review, t.keys);
    t.O.place(t.lines, t.at);
  }
  function span(t) { return t.O.span(t.q, t.lines.length); }

  // --- The lines' elements ---

  var heads = {
    seed: [["scan", "scan", "scan"], ["side", "side", "side"], ["", "view", "pic"],
      ["x", "x", "num"], ["y", "y", "num"], ["z", "z", "num"], ["meas", "meas", "num"],
      ["flags", "flags", "flagcell"], ["rating", "rating", "ratecell"], ["status", "status", "status"],
      ["centre", "centre", "num"], ["sizes", "sizes", "num"], ["region", "region", "num"]],
    scan: [["scan", "scan", "scan"], ["", "l", "sidecell"], ["", "r", "sidecell"]]
  };

  function drawhead(t) {
    var q = t.q;
    t.el.thead.innerHTML = "<tr>" + heads[q.layout].map(function (h) {
      var cls = "col-" + h[1] + (h[0] ? " sortable" : "");
      var sort = h[0] && h[0] === q.key ?
        ' aria-sort="' + (q.dir > 0 ? "ascending" : "descending") + '"' : "";
      return '<th scope="col" class="' + cls + '"' + (h[0] ? ' data-key="' + h[0] +
        '" tabindex="0" title="sort by ' + h[1] + ' (Enter)"' : "") + sort + ">" + h[1] + "</th>";
    }).join("") + "</tr>";
  }

  // The key of line l's element in a layout; linekey, in the one shown.
  function keyin(layout, l) {
    return (layout === "scan" ? "c" : "s") + l.map(function (r) { return r.i; }).join(",");
  }
  function linekey(t, l) { return keyin(t.q.layout, l); }

  // The elements of lines, made at once where they were never made.
  function elements(t, ls) {
    var keys = ls.map(function (l) { return linekey(t, l); }), want = [], html = [];
    ls.forEach(function (l, k) {
      if (!t.nodes.has(keys[k])) {
        want.push(keys[k]);
        html.push(t.q.layout === "scan" ? t.look.scanrow(l) : t.look.seedrow(l[0]));
      }
    });
    if (want.length) {
      var b = document.createElement("tbody");
      b.innerHTML = html.join("");
      for (var k = 0; k < want.length; k++) t.nodes.set(want[k], b.children[k]);
    }
    return keys.map(function (key) { return t.nodes.get(key); });
  }

  // --- The page ---

  function pagecount(t) {
    var q = t.q, s = span(t), el = t.el;
    el.pageinfo.textContent = t.O.pagetext(q, t.lines.length, q.layout === "scan" ? t.scancount : t.rows.length);
    var had = document.activeElement;
    el.prev.disabled = q.page === 0;
    el.next.disabled = q.page >= s.pages - 1;
    // A button in focus that no longer goes anywhere hands the focus on.
    if (had === el.prev && el.prev.disabled && !el.next.disabled) el.next.focus();
    if (had === el.next && el.next.disabled && !el.prev.disabled) el.prev.focus();
    el.empty.hidden = t.lines.length !== 0;
  }

  // A page's first lines are made at once, the rest a part a task after
  // the page is drawn, before anyone can scroll to them: a sort at 1,000
  // lines a page shows at the speed of a page of 200.  Each part gives
  // way to the keys; a seed wanted before its part is made at once.
  var first = 200, part = 100;
  function fillto(t, n) {
    var s = span(t), have = t.pagenodes.length, want = Math.min(n, s.end - s.from);
    if (want <= have) return;
    var more = elements(t, t.lines.slice(s.from + have, s.from + want));
    t.el.tbody.append.apply(t.el.tbody, more);
    t.pagenodes.push.apply(t.pagenodes, more);
  }
  function fill(t) {
    clearTimeout(t.filling);
    var s = span(t), tbody = t.el.tbody;
    var left = t.pagenodes.length < s.end - s.from;
    if (left) tbody.dataset.filling = "1"; else delete tbody.dataset.filling;
    if (left) t.filling = setTimeout(function () { fillto(t, t.pagenodes.length + part); fill(t); }, 0);
  }

  function render(t) {
    var q = t.q;
    if (q.page >= span(t).pages) q.page = span(t).pages - 1;
    var s = span(t);
    t.pagenodes = elements(t, t.lines.slice(s.from, Math.min(s.end, s.from + first)));
    t.el.tbody.replaceChildren.apply(t.el.tbody, t.pagenodes);
    fill(t);
    t.el.seeds.className = "layout-" + q.layout;
    pagecount(t);
    var buttons = document.querySelectorAll("button.badge[data-flag]");
    for (var k = 0; k < buttons.length; k++) {
      buttons[k].classList.toggle("active", buttons[k].dataset.flag === q.flag);
    }
    rove(t, t.current >= 0 && onpage(t, t.current) ? t.current : firstonpage(t));
  }

  function update(t) {
    arrange(t);
    render(t);
  }

  // A new order or filter starts from its first seed.
  function refilter(t) {
    t.q.page = 0;
    t.current = -1;
    update(t);
  }

  // --- Focus ---

  function onpage(t, i) {
    var n = t.at[i];
    return n >= 0 && Math.floor(n / t.q.size) === t.q.page;
  }
  function firstonpage(t) {
    var l = t.lines[span(t).from];
    return l ? l[0].i : -1;
  }
  function button(t, i) {
    if (!onpage(t, i)) return null;
    fillto(t, t.at[i] - span(t).from + 1);
    return t.el.tbody.querySelector('button.open[data-i="' + i + '"]');
  }

  // The one seed the Tab key reaches in the table.
  function rove(t, i) {
    var b = i >= 0 ? button(t, i) : null;
    if (t.tabbed && t.tabbed !== b) t.tabbed.tabIndex = -1;
    t.tabbed = b;
    if (b) b.tabIndex = 0;
    return b;
  }

  // The page that holds seed i, drawn; false when no line shows it.
  function showpage(t, i) {
    var n = t.at[i];
    if (n < 0) return false;
    var p = Math.floor(n / t.q.size);
    if (p !== t.q.page) { t.q.page = p; render(t); }
    return true;
  }

  // Focus on seed i (its picture's button), drawing its page; with no
  // seed, on the line that says that none matches.
  function focusseed(t, i) {
    if (i === null || i < 0 || !showpage(t, i)) {
      if (!t.lines.length) { t.el.empty.focus(); return; }
      i = firstonpage(t);
    }
    t.current = i;
    var b = rove(t, i);
    if (b) b.focus();
  }

  // --- A seed's review changed ---

  // The elements of seed r's lines, in either layout, made anew when next wanted.
  function forget(t, r) {
    var sides = t.byscan.get(r.scan);
    sides.forEach(function (o) {
      t.nodes.delete(keyin("seed", [o]));
      t.nodes.delete(keyin("scan", [o]));
    });
    if (sides.length > 1) t.nodes.delete(keyin("scan", sides));
  }

  // Line n, that lost its only seed, gone from the lines and the page (el,
  // its element there, or null).
  function dropline(t, n, el) {
    var from = span(t).from;
    t.lines.splice(n, 1);
    t.O.place(t.lines, t.at);
    // A line gone from an earlier page moves this page's lines.
    if (n < from) { render(t); return; }
    if (el) {
      el.remove();
      t.pagenodes.splice(n - from, 1);
      // The line that comes onto the page, when the page is made whole.
      if (!t.el.tbody.dataset.filling) fillto(t, span(t).end - from);
    }
    if (t.q.page >= span(t).pages) { t.q.page = span(t).pages - 1; render(t); } else pagecount(t);
  }

  // Seed r's review changed: its parts redrawn, or its line gone where
  // the rating filter no longer takes it.  The order stays (sorted by
  // rating, until the next sort), so that the seed in focus stays put.
  function redraw(t, r) {
    forget(t, r);
    var n = t.at[r.i];
    if (n < 0) return;
    var from = span(t).from;
    var el = n >= from && n - from < t.pagenodes.length ? t.pagenodes[n - from] : null;
    if (!t.q.rating || t.O.reviewmatch(t.q, t.review, r)) {
      if (el) {
        t.look.patch(el, r, t.q.layout);
        t.nodes.set(linekey(t, t.lines[n]), el);
      }
      return;
    }
    var l = t.lines[n].filter(function (o) { return o !== r; });
    if (!l.length) { dropline(t, n, el); return; }
    t.lines[n] = l;
    t.at[r.i] = -1;
    if (el) {
      var again = elements(t, [l])[0];
      el.replaceWith(again);
      t.pagenodes[n - from] = again;
    }
  }

  // --- Controls ---

  // The filters, the order, the layout and the pages: each control sets
  // its part of the state and draws the table again.  Returns the
  // controls whose values a reload may bring back.
  function controls(t) {
    var q = t.q, c = { flag: document.getElementById("filter-flag"),
      rating: document.getElementById("filter-rating"), order: document.getElementById("order"),
      layout: document.getElementById("layout"), text: document.getElementById("filter-scan"),
      size: document.getElementById("pagesize") };
    t.app.flagorder.forEach(function (n) {
      var o = document.createElement("option");
      o.value = n;
      o.textContent = t.app.flaginfo[n][1];
      c.flag.appendChild(o);
    });
    c.flag.addEventListener("change", function () {
      q.flag = c.flag.value;
      refilter(t);
    });
    c.rating.addEventListener("change", function () {
      q.rating = c.rating.value;
      refilter(t);
    });
    c.order.addEventListener("change", function () {
      q.key = c.order.value || null;
      q.dir = 1;
      drawhead(t);
      refilter(t);
    });
    c.layout.addEventListener("change", function () {
      q.layout = c.layout.value === "scan" ? "scan" : "seed";
      drawhead(t);
      refilter(t);
    });
    var timer = 0;
    c.text.addEventListener("input", function () {
      clearTimeout(timer);
      timer = setTimeout(function () {
        q.text = c.text.value.trim().toLowerCase();
        refilter(t);
      }, 120);
    });
    c.size.addEventListener("change", function () {
      q.size = parseInt(c.size.value, 10) || 100;
      q.page = 0;
      render(t);
    });
    t.el.prev.addEventListener("click", function () {
      q.page--;
      render(t);
    });
    t.el.next.addEventListener("click", function () {
      q.page++;
      render(t);
    });
    return c;
  }

  // A reload may bring back the controls' last values: start from them.
  function restore(t, c) {
    var q = t.q;
    q.flag = t.app.flaginfo[c.flag.value] || c.flag.value === "any" || c.flag.value === "none" ? c.flag.value : "";
    q.rating = c.rating.value;
    q.layout = c.layout.value === "scan" ? "scan" : "seed";
    q.text = c.text.value.trim().toLowerCase();
    q.size = parseInt(c.size.value, 10) || 100;
  }

  // Column heads sort by click, Enter or Space.
  function headsort(t) {
    var thead = t.el.thead;
    function sortby(th) {
      var key = th.dataset.key;
      t.q.dir = t.q.key === key ? -t.q.dir : 1;
      t.q.key = key;
      document.getElementById("order").value = "";
      drawhead(t);
      refilter(t);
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
  }

  // Flag buttons in the explanations filter the table too.
  function flagbuttons(t, c) {
    Array.prototype.forEach.call(document.querySelectorAll("button.badge[data-flag]"), function (b) {
      b.addEventListener("click", function () {
        c.flag.value = t.q.flag === b.dataset.flag ? "" : b.dataset.flag;
        c.flag.dispatchEvent(new Event("change"));
        document.getElementById("table-section").scrollIntoView();
      });
    });
  }

  // A view that fails to load (moved or deleted since) shows a placeholder.
  function missingviews(t) {
    document.addEventListener("error", function (e) {
      var v = e.target;
      if (v && v.classList && v.classList.contains("thumb")) {
        var s = document.createElement("span");
        s.className = "nopic missing";
        s.textContent = "view missing: " + t.rows[+v.dataset.i].viewpath;
        v.closest("button").classList.add("nothumb");
        v.replaceWith(s);
      }
    }, true);
  }

  // --- Rating and moving in the table ---

  // Rates seed r g; with the focus in the table, the focus then on the
  // next seed (advance), or on r, or, where r's line went, the seed before.
  function rate(t, r, g, advance) {
    var next = advance ? t.O.neighbour(t, r.i, 1) : null, prev = t.O.neighbour(t, r.i, -1);
    var focused = document.activeElement && document.activeElement.closest &&
      !!document.activeElement.closest("#seeds tbody");
    t.app.change(r, { rating: g });
    if (!focused) return;
    if (next) focusseed(t, next.i);
    else if (t.at[r.i] >= 0) focusseed(t, r.i);
    else focusseed(t, prev ? prev.i : null);
  }

  // The rating buttons, and a seed's button that enlarges it.
  function lineclicks(t) {
    var tbody = t.el.tbody;
    tbody.addEventListener("click", function (e) {
      var b = e.target.closest("button[data-rate]");
      if (b) {
        var r = t.rows[+b.closest(".ratecell").dataset.i];
        rate(t, r, t.app.rating(r) === b.dataset.rate ? "" : b.dataset.rate, false);
        return;
      }
      var o = e.target.closest("button.open");
      if (o) {
        t.current = +o.dataset.i;
        rove(t, t.current);
        t.app.openview(t.current);
      }
    });
    tbody.addEventListener("focusin", function (e) {
      if (e.target.matches("button.open")) {
        t.current = +e.target.dataset.i;
        rove(t, t.current);
      }
    });
  }

  // The keys on a seed in focus: the arrows to the seed before or after,
  // Home and End to the first and last, a rating key that rates it and
  // moves on.
  var moves = { ArrowDown: 1, ArrowUp: -1 };
  function linekeys(t) {
    var rkeys = t.app.ratingkeys;
    t.el.tbody.addEventListener("keydown", function (e) {
      if (e.ctrlKey || e.altKey || e.metaKey || e.target.closest("input, textarea, select")) return;
      var cell = e.target.closest("[data-i]");
      if (!cell) return;
      var i = +(e.target.closest("button.open, .ratecell, td.sidecell, tr") || cell).dataset.i;
      var d = moves[e.key] || (t.q.layout === "scan" ? { ArrowRight: 1, ArrowLeft: -1 }[e.key] : 0);
      if (d) {
        e.preventDefault();
        var n = t.O.neighbour(t, i, d);
        if (n) focusseed(t, n.i);
      } else if (e.key === "Home" || e.key === "End") {
        e.preventDefault();
        var l = t.lines[e.key === "Home" ? 0 : t.lines.length - 1];
        if (l) focusseed(t, l[e.key === "Home" ? 0 : l.length - 1].i);
      } else if (e.key in rkeys && !e.shiftKey) {
        e.preventDefault();
        rate(t, t.rows[i], rkeys[e.key], rkeys[e.key] !== "");
      }
    });
  }

  // --- The table ---

  function table(app) {
    var t = tableparts(app);
    var c = controls(t);
    headsort(t);
    flagbuttons(t, c);
    missingviews(t);
    lineclicks(t);
    linekeys(t);
    restore(t, c);
    drawhead(t);
    return {
      state: t.q,
      // Reviews changed from elsewhere (a file): every line made anew.
      update: function () { t.nodes.clear(); update(t); },
      refilter: function () { refilter(t); },
      redraw: function (r) { redraw(t, r); },
      focusseed: function (i) { focusseed(t, i); },
      sequence: function () { return t.O.sequence(t.lines); },
      flaglabels: t.look.flaglabels,
      ratershtml: t.look.ratershtml,
      current: function () { return t.current; },
      // The seed of the view closed, or the nearest shown after it in the
      // view's order, for the focus.
      nearest: function (seq, i) { return t.O.nearest(t, seq, i); }
    };
  }

  var ns = root.seedreport = root.seedreport || {};
  ns.rows = readrows;
  ns.table = table;
})(this);
