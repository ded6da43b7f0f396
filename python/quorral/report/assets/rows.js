// The seed table: the rows, read by their fields' names; sorting,
// filters, pages, and the keyboard in the table (the lines themselves:
// lines.js).  Only one page of lines is in the document; each line's
// element is made once and kept, so that a sort or a filter moves elements
// rather than making them, and a changed review redraws its seed's parts
// alone.
//
// seedreport.rows(data) -> the rows; seedreport.table(app) -> the table.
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

  function table(app) {
    var rows = app.rows, flaginfo = app.flaginfo;
    var state = { key: null, dir: 1, flag: "", rating: "", text: "", page: 0, size: 100,
      layout: "seed", only: null };
    var lines = [];                            // the lines that match, in order: lists of seeds
    var at = new Int32Array(rows.length);      // seed -> its line, -1 when not shown
    var thead = document.querySelector("#seeds thead");
    var tbody = document.querySelector("#seeds tbody");
    var pageinfo = document.getElementById("pageinfo");
    var empty = document.getElementById("empty");
    var nodes = new Map();                     // a line's key -> its element, once made
    var pagenodes = [];                        // the elements of the page shown, in order
    var tabbed = null;                         // the one seed the Tab key reaches
    var current = rows.length ? 0 : -1;        // the seed last in focus
    // A scan's seeds in the order of its line (l, r), so that their key is the line's.
    function bysides(a, b) { return a.side < b.side ? -1 : 1; }
    var byscan = new Map();                    // scan -> its seeds
    rows.forEach(function (r) {
      var s = byscan.get(r.scan);
      if (s) s.push(r); else byscan.set(r.scan, [r]);
    });
    byscan.forEach(function (s) { s.sort(bysides); });
    var scancount = byscan.size;

    var look = root.seedreport.lines(app);
    var flagnames = look.flagnames;

    // --- Order and filters ---

    var names = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
    var ratingorder = { pass: 1, unsure: 2, fail: 3, "": 4 };
    var regionbits = 0;
    Object.keys(flaginfo).forEach(function (n) { if (n.indexOf("region") === 0) regionbits |= flaginfo[n][0]; });
    // Sort keys; null (a failed run has no seed) always sorts last.
    var keyfn = {
      scan: function (r) { return r.scan; },
      side: function (r) { return r.side; },
      x: function (r) { return r.x; },
      y: function (r) { return r.y; },
      z: function (r) { return r.z; },
      meas: function (r) { return r.meas; },
      flags: function (r) { return r.flags ? [flagnames(r.flags).length, r.flags] : [0, 0]; },
      rating: function (r) { return ratingorder[app.rating(r)]; },
      status: function (r) { return r.ok ? "" : r.step; },
      centre: function (r) { return r.cx === null ? null : [r.cx, r.cy, r.cz]; },
      sizes: function (r) { return r.columns === null ? null : [r.columns, r.rows, r.slices]; },
      region: function (r) { return r.region ? parseInt(r.region, 10) : null; },
      // Look here first: seeds with a region flag, then with another
      // flag, then the rest, by scan and side within each.
      triage: function (r) { return [r.flags & regionbits ? 0 : r.flags ? 1 : 2, r.scan, r.side]; }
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

    function reviewmatch(r) {
      var g = app.rating(r);
      if (state.rating === "unrated") return !g;
      if (state.rating === "corrected") return !!app.moved(r);
      if (state.rating === "disputed") return app.disputed(r);
      return !state.rating || g === state.rating;
    }

    function match(r) {
      if (state.only && !state.only.has(r.i)) return false;
      if (state.text && r.lscan.indexOf(state.text) < 0) return false;
      if (!reviewmatch(r)) return false;
      if (state.flag === "any") return r.flags !== 0;
      if (state.flag === "none") return r.flags === 0;
      if (state.flag) return (r.flags & flaginfo[state.flag][0]) !== 0;
      return true;
    }

    function index() {
      at.fill(-1);
      for (var n = 0; n < lines.length; n++) for (var k = 0; k < lines[n].length; k++) at[lines[n][k].i] = n;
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
      // One line a scan: its seeds that match, where the first of them
      // falls in the order.
      if (state.layout === "scan") {
        var pos = {};
        lines = [];
        list.forEach(function (r) {
          if (!(r.scan in pos)) { pos[r.scan] = lines.length; lines.push([]); }
          lines[pos[r.scan]].push(r);
        });
        lines.forEach(function (l) { l.sort(bysides); });
      } else {
        lines = list.map(function (r) { return [r]; });
      }
      index();
    }

    // The seed d seeds after seed i in the table's order (d = 1 or -1), or null.
    function neighbour(i, d) {
      var n = at[i];
      if (n < 0) return null;
      var l = lines[n], k = l.indexOf(rows[i]) + d;
      if (k >= 0 && k < l.length) return l[k];
      var m = lines[n + d];
      return m ? m[d > 0 ? 0 : m.length - 1] : null;
    }

    // The seeds in the table's order, as the enlarged view steps through them.
    function sequence() {
      var s = [];
      lines.forEach(function (l) { l.forEach(function (r) { s.push(r.i); }); });
      return s;
    }

    // --- The lines' elements ---

    var heads = {
      seed: [["scan", "scan", "scan"], ["side", "side", "side"], ["", "view", "pic"],
        ["x", "x", "num"], ["y", "y", "num"], ["z", "z", "num"], ["meas", "meas", "num"],
        ["flags", "flags", "flagcell"], ["rating", "rating", "ratecell"], ["status", "status", "status"],
        ["centre", "centre", "num"], ["sizes", "sizes", "num"], ["region", "region", "num"]],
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

    // The key of line l's element in a layout; linekey, in the one shown.
    function keyin(layout, l) {
      return (layout === "scan" ? "c" : "s") + l.map(function (r) { return r.i; }).join(",");
    }
    function linekey(l) { return keyin(state.layout, l); }

    // The elements of lines, made at once where they were never made.
    function elements(ls) {
      var keys = ls.map(linekey), want = [], html = [];
      ls.forEach(function (l, k) {
        if (!nodes.has(keys[k])) {
          want.push(keys[k]);
          html.push(state.layout === "scan" ? look.scanrow(l) : look.seedrow(l[0]));
        }
      });
      if (want.length) {
        var t = document.createElement("tbody");
        t.innerHTML = html.join("");
        for (var k = 0; k < want.length; k++) nodes.set(want[k], t.children[k]);
      }
      return keys.map(function (key) { return nodes.get(key); });
    }

    function pages() { return Math.max(1, Math.ceil(lines.length / state.size)); }
    function pagefrom() { return state.page * state.size; }
    function pageend() { return Math.min(lines.length, pagefrom() + state.size); }

    function pagecount() {
      var p = pages();
      var from = pagefrom(), n = pageend() - from;
      var what = state.layout === "scan" ? "scans " : "seeds ";
      var all = state.layout === "scan" ? scancount : rows.length;
      pageinfo.textContent = lines.length ?
        what + (from + 1) + "\u2013" + (from + n) + " of " + lines.length +
        (lines.length !== all ? " (of " + all + ")" : "") +
        ", page " + (state.page + 1) + " of " + p : "no " + what.trim();
      var prev = document.getElementById("prev"), next = document.getElementById("next");
      var had = document.activeElement;
      prev.disabled = state.page === 0;
      next.disabled = state.page >= p - 1;
      // A button in focus that no longer goes anywhere hands the focus on.
      if (had === prev && prev.disabled && !next.disabled) next.focus();
      if (had === next && next.disabled && !prev.disabled) prev.focus();
      empty.hidden = lines.length !== 0;
    }

    // A page's first lines are made at once, the rest a part a task after
    // the page is drawn, before anyone can scroll to them: a sort at 1,000
    // lines a page shows at the speed of a page of 200.  Each part gives
    // way to the keys; a seed wanted before its part is made at once.
    var first = 200, part = 100, filling = 0;
    function fillto(n) {
      var from = pagefrom(), have = pagenodes.length, want = Math.min(n, pageend() - from);
      if (want <= have) return;
      var more = elements(lines.slice(from + have, from + want));
      tbody.append.apply(tbody, more);
      pagenodes.push.apply(pagenodes, more);
    }
    function fill() {
      clearTimeout(filling);
      var left = pagenodes.length < pageend() - pagefrom();
      if (left) tbody.dataset.filling = "1"; else delete tbody.dataset.filling;
      if (left) filling = setTimeout(function () { fillto(pagenodes.length + part); fill(); }, 0);
    }

    function render() {
      if (state.page >= pages()) state.page = pages() - 1;
      var from = pagefrom();
      pagenodes = elements(lines.slice(from, Math.min(pageend(), from + first)));
      tbody.replaceChildren.apply(tbody, pagenodes);
      fill();
      document.getElementById("seeds").className = "layout-" + state.layout;
      pagecount();
      var buttons = document.querySelectorAll("button.badge[data-flag]");
      for (var k = 0; k < buttons.length; k++) {
        buttons[k].classList.toggle("active", buttons[k].dataset.flag === state.flag);
      }
      rove(current >= 0 && onpage(current) ? current : firstonpage());
    }

    function update() {
      order();
      render();
    }

    function onpage(i) {
      var n = at[i];
      return n >= 0 && Math.floor(n / state.size) === state.page;
    }
    function firstonpage() {
      var l = lines[pagefrom()];
      return l ? l[0].i : -1;
    }
    function button(i) {
      if (!onpage(i)) return null;
      fillto(at[i] - pagefrom() + 1);
      return tbody.querySelector('button.open[data-i="' + i + '"]');
    }

    // The one seed the Tab key reaches in the table.
    function rove(i) {
      var b = i >= 0 ? button(i) : null;
      if (tabbed && tabbed !== b) tabbed.tabIndex = -1;
      tabbed = b;
      if (b) b.tabIndex = 0;
      return b;
    }

    // The page that holds seed i, drawn; false when no line shows it.
    function showpage(i) {
      var n = at[i];
      if (n < 0) return false;
      var p = Math.floor(n / state.size);
      if (p !== state.page) { state.page = p; render(); }
      return true;
    }

    // Focus on seed i (its picture's button), drawing its page; with no
    // seed, on the line that says that none matches.
    function focusseed(i) {
      if (i === null || i < 0 || !showpage(i)) {
        if (!lines.length) { empty.focus(); return; }
        i = firstonpage();
      }
      current = i;
      var b = rove(i);
      if (b) b.focus();
    }

    // Seed r's review changed: its parts redrawn, or its line gone where
    // the rating filter no longer takes it.  The order stays (sorted by
    // rating, until the next sort), so that the seed in focus stays put.
    function redraw(r) {
      var sides = byscan.get(r.scan);
      sides.forEach(function (o) {
        nodes.delete(keyin("seed", [o]));
        nodes.delete(keyin("scan", [o]));
      });
      if (sides.length > 1) nodes.delete(keyin("scan", sides));
      var n = at[r.i];
      if (n < 0) return;
      var from = pagefrom();
      var el = n >= from && n - from < pagenodes.length ? pagenodes[n - from] : null;
      if (!state.rating || reviewmatch(r)) {
        if (el) {
          look.patch(el, r, state.layout);
          nodes.set(linekey(lines[n]), el);
        }
        return;
      }
      var l = lines[n].filter(function (o) { return o !== r; });
      if (l.length) {
        lines[n] = l;
        at[r.i] = -1;
        if (el) {
          var again = elements([l])[0];
          el.replaceWith(again);
          pagenodes[n - from] = again;
        }
        return;
      }
      lines.splice(n, 1);
      index();
      // A line gone from an earlier page moves this page's lines.
      if (n < from) { render(); return; }
      if (el) {
        el.remove();
        pagenodes.splice(n - from, 1);
        // The line that comes onto the page, when the page is made whole.
        if (!tbody.dataset.filling) fillto(pageend() - from);
      }
      if (state.page >= pages()) { state.page = pages() - 1; render(); } else pagecount();
    }

    // --- Controls ---

    var select = document.getElementById("filter-flag");
    app.flagorder.forEach(function (n) {
      var o = document.createElement("option");
      o.value = n;
      o.textContent = flaginfo[n][1];
      select.appendChild(o);
    });
    // A new order or filter starts from its first seed.
    function refilter() {
      state.page = 0;
      current = -1;
      update();
    }
    select.addEventListener("change", function () {
      state.flag = select.value;
      refilter();
    });
    var ratingsel = document.getElementById("filter-rating");
    ratingsel.addEventListener("change", function () {
      state.rating = ratingsel.value;
      refilter();
    });
    var ordersel = document.getElementById("order");
    ordersel.addEventListener("change", function () {
      state.key = ordersel.value || null;
      state.dir = 1;
      drawhead();
      refilter();
    });
    var layoutsel = document.getElementById("layout");
    layoutsel.addEventListener("change", function () {
      state.layout = layoutsel.value === "scan" ? "scan" : "seed";
      drawhead();
      refilter();
    });
    var text = document.getElementById("filter-scan");
    var timer = 0;
    text.addEventListener("input", function () {
      clearTimeout(timer);
      timer = setTimeout(function () {
        state.text = text.value.trim().toLowerCase();
        refilter();
      }, 120);
    });
    var sizesel = document.getElementById("pagesize");
    sizesel.addEventListener("change", function () {
      state.size = parseInt(sizesel.value, 10) || 100;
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
      document.getElementById("order").value = "";
      drawhead();
      refilter();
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

    // Rating from the table: the buttons, or a key on the seed in focus,
    // which then moves on to the next seed.
    var rkeys = app.ratingkeys;
    function rate(r, g, advance) {
      var next = advance ? neighbour(r.i, 1) : null, prev = neighbour(r.i, -1);
      var focused = document.activeElement && document.activeElement.closest &&
        !!document.activeElement.closest("#seeds tbody");
      app.change(r, { rating: g });
      if (!focused) return;
      if (next) focusseed(next.i);
      else if (at[r.i] >= 0) focusseed(r.i);
      else focusseed(prev ? prev.i : null);
    }
    tbody.addEventListener("click", function (e) {
      var b = e.target.closest("button[data-rate]");
      if (b) {
        var r = rows[+b.closest(".ratecell").dataset.i];
        rate(r, app.rating(r) === b.dataset.rate ? "" : b.dataset.rate, false);
        return;
      }
      var o = e.target.closest("button.open");
      if (o) {
        current = +o.dataset.i;
        rove(current);
        app.openview(current);
      }
    });
    tbody.addEventListener("focusin", function (e) {
      if (e.target.matches("button.open")) {
        current = +e.target.dataset.i;
        rove(current);
      }
    });
    var moves = { ArrowDown: 1, ArrowUp: -1 };
    tbody.addEventListener("keydown", function (e) {
      if (e.ctrlKey || e.altKey || e.metaKey || e.target.closest("input, textarea, select")) return;
      var cell = e.target.closest("[data-i]");
      if (!cell) return;
      var i = +(e.target.closest("button.open, .ratecell, td.sidecell, tr") || cell).dataset.i;
      var d = moves[e.key] || (state.layout === "scan" ? { ArrowRight: 1, ArrowLeft: -1 }[e.key] : 0);
      if (d) {
        e.preventDefault();
        var n = neighbour(i, d);
        if (n) focusseed(n.i);
      } else if (e.key === "Home" || e.key === "End") {
        e.preventDefault();
        var l = lines[e.key === "Home" ? 0 : lines.length - 1];
        if (l) focusseed(l[e.key === "Home" ? 0 : l.length - 1].i);
      } else if (e.key in rkeys && !e.shiftKey) {
        e.preventDefault();
        rate(rows[i], rkeys[e.key], rkeys[e.key] !== "");
      }
    });

    // A reload may bring back the controls' last values: start from them.
    state.flag = flaginfo[select.value] || select.value === "any" || select.value === "none" ?
      select.value : "";
    state.rating = ratingsel.value;
    state.layout = layoutsel.value === "scan" ? "scan" : "seed";
    state.text = text.value.trim().toLowerCase();
    state.size = parseInt(sizesel.value, 10) || 100;
    drawhead();

    return {
      state: state,
      // Reviews changed from elsewhere (a file): every line made anew.
      update: function () { nodes.clear(); update(); },
      refilter: refilter,
      redraw: redraw,
      focusseed: focusseed,
      sequence: sequence,
      flaglabels: look.flaglabels,
      ratershtml: look.ratershtml,
      current: function () { return current; },
      // The seed of the view closed, or the nearest shown after it in the
      // view's order, for the focus.
      nearest: function (seq, i) {
        var k = seq.indexOf(i);
        for (var d = 0; k >= 0 && (k + d < seq.length || k - d >= 0); d++) {
          if (k + d < seq.length && at[seq[k + d]] >= 0) return seq[k + d];
          if (k - d >= 0 && at[seq[k - d]] >= 0) return seq[k - d];
        }
        return lines.length ? lines[0][0].i : null;
      }
    };
  }

  var ns = root.seedreport = root.seedreport || {};
  ns.rows = readrows;
  ns.table = table;
})(this);
