// The enlarged view: a modal dialog with a seed's whole picture (the
// windowed one, or the full range where the row has it), rings on the
// seed, the rating and the note; a click on a panel, or a nudge with the
// keys, moves the seed, as the picture's layout (geometry.js) says.  Its
// rules without the document: seedview.js.
//
// seedreport.viewer(app) -> {open(i), redraw(r)}.  The view's parts
// below share one plain object v (viewparts()).
"use strict";
(function (root) {
  // v: the rows, the dialog's elements, the seeds it steps through, the
  // seed shown and how (zoom, full range, outline).
  function viewparts(app) {
    var stage = document.getElementById("viewer-stage"), box = document.getElementById("viewer");
    return {
      app: app, rows: app.rows, geo: root.seedreport.geometry, S: root.seedreport.seedview,
      el: { box: box, big: document.getElementById("viewer-img"), stage: stage,
        picbox: document.getElementById("viewer-pic"), note: document.getElementById("viewer-note"),
        fullbutton: document.getElementById("viewer-full"), region: document.getElementById("viewer-region"),
        outlinebutton: document.getElementById("viewer-outline"),
        found: stage.querySelectorAll(".mark.found"), moved: stage.querySelectorAll(".mark.moved"),
        zooms: box.querySelectorAll("[data-zoom]"), rates: box.querySelectorAll("[data-rate]") },
      seq: [], cur: null, zoom: 0, full: false, outline: true,
      layouts: []   // each row's picture layout, read when first wanted
    };
  }

  function layoutof(v, r) {
    if (v.layouts[r.i] === undefined) v.layouts[r.i] = v.geo.layout(r.geometry);
    return v.layouts[r.i];
  }
  function natural(v) { return { width: v.el.big.naturalWidth, height: v.el.big.naturalHeight }; }
  function canmove(v, r) { return v.S.canmove(r, layoutof(v, r), natural(v)); }
  function showfull(v, r) { return v.full && !!r.full; }

  // --- Drawing ---

  function placemarks(v, r) {
    var on = canmove(v, r) && v.el.big.naturalWidth > 0;
    var g = on ? v.S.rings(v.geo, layoutof(v, r), r, v.app.moved(r)) : { found: [], moved: [] };
    for (var k = 0; k < 3; k++) {
      [[v.el.found[k], g.found[k]], [v.el.moved[k], g.moved[k]]].forEach(function (p) {
        p[0].hidden = !p[1];
        if (p[1]) {
          p[0].style.left = p[1][0];
          p[0].style.top = p[1][1];
        }
      });
    }
  }

  // The picture's size on screen (seedview.fit), the box scrolling to pan.
  function layoutpic(v) {
    var stage = v.el.stage;
    var f = v.S.fit(natural(v), { width: v.el.picbox.clientWidth, height: v.el.picbox.clientHeight }, v.zoom);
    if (!f) { stage.style.width = stage.style.height = ""; return; }
    stage.style.width = v.el.big.naturalWidth * f.scale + "px";
    stage.style.height = v.el.big.naturalHeight * f.scale + "px";
    stage.classList.toggle("smooth", f.smooth);
  }

  function caption(v, r) {
    return v.S.caption(r, { moved: v.app.movedto(r), blinded: !!(r.corrected && v.app.blinded(r)),
      flags: v.app.table.flaglabels(r.flags), full: showfull(v, r) });
  }

  // Seed r's review and marks, its caption and the buttons' states.
  function draw(v, r) {
    var app = v.app, el = v.el, g = app.rating(r), e = app.entry(r);
    Array.prototype.forEach.call(el.rates, function (b) {
      b.setAttribute("aria-pressed", String(b.dataset.rate === g));
    });
    if (document.activeElement !== el.note) el.note.value = e && e.note ? e.note : "";
    var m = app.moved(r);
    document.getElementById("viewer-undo").hidden = !m;
    document.getElementById("viewer-corr").textContent = !canmove(v, r) ? "" :
      m ? "moved to " + m.x + ", " + m.y + ", " + m.z : "click a panel to move the seed";
    document.getElementById("viewer-caption").textContent = caption(v, r);
    document.getElementById("viewer-raters").innerHTML = app.ratershtml(r);
    el.fullbutton.hidden = !r.full;
    el.fullbutton.setAttribute("aria-pressed", String(showfull(v, r)));
    el.outlinebutton.hidden = !r.outline;
    el.outlinebutton.setAttribute("aria-pressed", String(v.outline));
    el.region.hidden = !r.outline || !v.outline;
    el.box.dataset.rating = g;
    placemarks(v, r);
  }

  // Seed i in the view: its place in the sequence, its picture, drawn.
  function show(v, i) {
    var el = v.el, r = v.rows[i], pos = v.seq.indexOf(i);
    v.cur = i;
    document.getElementById("viewer-title").textContent = r.scan + " " + r.side;
    document.getElementById("viewer-pos").textContent = pos < 0 ? "" : (pos + 1) + " of " + v.seq.length;
    document.getElementById("viewer-prev").disabled = pos <= 0;
    document.getElementById("viewer-next").disabled = pos < 0 || pos >= v.seq.length - 1;
    el.box.dataset.i = i;
    el.big.alt = "seed picture of " + r.scan + " " + r.side;
    el.big.removeAttribute("src");
    var src = showfull(v, r) ? r.full : r.pic, path = showfull(v, r) ? r.fullpath : r.picpath;
    el.stage.classList.toggle("nopicture", !src);
    el.stage.dataset.none = src ? "" : path ? "picture missing: " + path : "no picture";
    if (src) el.big.src = src;
    el.region.removeAttribute("src");
    if (r.outline) el.region.src = r.outline;
    layoutpic(v);
    draw(v, r);
  }

  // Zoomed in, the seed in view.
  function centre(v) {
    var r = v.rows[v.cur], picbox = v.el.picbox;
    if (!v.zoom || !canmove(v, r) || !v.el.big.naturalWidth) return;
    var p = v.geo.places(layoutof(v, r), v.S.size(r), v.app.moved(r) || r)[0];
    picbox.scrollLeft = p[0] * v.zoom - picbox.clientWidth / 2;
    picbox.scrollTop = p[1] * v.zoom - picbox.clientHeight / 2;
  }

  // --- Opening, stepping, closing ---

  function open(v, i) {
    v.seq = v.app.table.sequence();
    if (!v.el.box.open) v.el.box.showModal();
    show(v, i);
    v.el.picbox.focus();
  }

  // Back to the table at once (the dialog's close event comes later),
  // the focus on the seed's row, or the nearest one the filter still shows.
  function closed(v) {
    if (v.cur === null) return;
    v.el.big.removeAttribute("src");
    var i = v.cur;
    v.cur = null;
    v.app.table.focusseed(v.app.table.nearest(v.seq, i));
  }
  function close(v) {
    if (v.el.box.open) v.el.box.close();
    closed(v);
  }

  // Shows the seed d after the one shown in the view's order; false when there is none.
  function step(v, d) {
    var pos = v.seq.indexOf(v.cur);
    if (pos < 0 || pos + d < 0 || pos + d >= v.seq.length) return false;
    show(v, v.seq[pos + d]);
    return true;
  }

  function setzoom(v, z) {
    v.zoom = z;
    Array.prototype.forEach.call(v.el.zooms, function (o) { o.setAttribute("aria-pressed", String(+o.dataset.zoom === z)); });
    layoutpic(v);
    centre(v);
  }
  function togglefull(v) {
    if (!v.rows[v.cur].full) return;
    v.full = !v.full;
    show(v, v.cur);
  }
  // The region's outline shown or hidden, for every seed alike.
  function toggleoutline(v) {
    if (!v.rows[v.cur].outline) return;
    v.outline = !v.outline;
    draw(v, v.rows[v.cur]);
  }

  // --- The review ---

  function rate(v, g) {
    v.app.change(v.rows[v.cur], { rating: g });
    // One key a seed: a rating moves on to the next (drawn whole there);
    // at the last seed, or with the rating cleared, this one is drawn again.
    if (!g || !step(v, 1)) draw(v, v.rows[v.cur]);
  }

  // Moves the seed to p; back to the found seed, the correction goes.
  function moveto(v, r, p) {
    if (p.x === r.x && p.y === r.y && p.z === r.z && !r.corrected) v.app.change(r, { x: null });
    else v.app.change(r, { x: p.x, y: p.y, z: p.z });
    draw(v, r);
  }

  // A click on a panel moves the seed there: the point's fractional
  // position in the picture's pixels, so that at 2x a picture drawn at
  // half size reaches every voxel.
  function clickmove(v, e) {
    var r = v.rows[v.cur], big = v.el.big;
    if (!canmove(v, r)) return;
    var b = big.getBoundingClientRect();
    var fx = (e.clientX - b.left) * big.naturalWidth / b.width;
    var fy = (e.clientY - b.top) * big.naturalHeight / b.height;
    var p = v.geo.pointat(layoutof(v, r), v.S.size(r), v.app.moved(r) || r, fx, fy);
    if (p) moveto(v, r, p);
  }

  function nudge(v, key) {
    var r = v.rows[v.cur];
    if (!canmove(v, r)) return;
    var p = v.S.nudged(r, v.app.moved(r) || r, key);
    if (p) moveto(v, r, p);
  }

  // --- Events ---

  function picture(v) {
    var big = v.el.big;
    big.addEventListener("load", function () {
      layoutpic(v);
      if (v.cur !== null) {
        draw(v, v.rows[v.cur]);
        centre(v);
      }
    });
    big.addEventListener("error", function () {
      v.el.stage.classList.add("nopicture");
      var r = v.rows[v.cur];
      v.el.stage.dataset.none = "picture missing: " + (showfull(v, r) ? r.fullpath : r.picpath);
    });
    window.addEventListener("resize", function () { if (v.el.box.open) layoutpic(v); });
    big.addEventListener("click", function (e) { clickmove(v, e); });
  }

  function buttons(v) {
    var el = v.el, app = v.app;
    el.box.addEventListener("close", function () { closed(v); });
    el.box.addEventListener("cancel", function (e) {
      e.preventDefault();
      close(v);
    });
    document.getElementById("viewer-prev").addEventListener("click", function () { step(v, -1); });
    document.getElementById("viewer-next").addEventListener("click", function () { step(v, 1); });
    document.getElementById("viewer-close").addEventListener("click", function () { close(v); });
    Array.prototype.forEach.call(el.zooms, function (b) {
      b.addEventListener("click", function () { setzoom(v, +b.dataset.zoom); });
    });
    el.fullbutton.addEventListener("click", function () { togglefull(v); });
    el.outlinebutton.addEventListener("click", function () { toggleoutline(v); });
    Array.prototype.forEach.call(el.rates, function (b) {
      b.addEventListener("click", function () { rate(v, b.dataset.rate); });
    });
    el.note.addEventListener("input", function () {
      if (v.cur !== null) app.change(v.rows[v.cur], { note: app.blank(el.note.value) });
    });
    document.getElementById("viewer-undo").addEventListener("click", function () {
      app.change(v.rows[v.cur], { x: null });
      draw(v, v.rows[v.cur]);
    });
  }

  // Tab keeps the focus in the dialog.
  function trapfocus(v, e) {
    var f = Array.prototype.filter.call(v.el.box.querySelectorAll("button, input, [tabindex='0']"),
      function (el) { return !el.disabled && !el.hidden && el.offsetParent !== null; });
    var first = f[0], last = f[f.length - 1];
    if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  }

  // Each key's act (seedview.keyact) done.
  function keys(v) {
    var picbox = v.el.picbox;
    var acts = {
      nudge: function (a) { nudge(v, a.key); },
      step: function (a) { step(v, a.d); },
      pan: function (a) { picbox.scrollBy(a.x * picbox.clientWidth / 5, a.y * picbox.clientHeight / 5); },
      rate: function (a) { rate(v, a.rating); },
      full: function () { togglefull(v); },
      outline: function () { toggleoutline(v); },
      zoom: function (a) { setzoom(v, a.zoom); }
    };
    v.el.box.addEventListener("keydown", function (e) {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      if (e.key === "Tab") { trapfocus(v, e); return; }
      if (e.target === v.el.note) return;
      var a = v.S.keyact(e, v.zoom, v.app.ratingkeys);
      if (!a) return;
      acts[a.act](a);
      e.preventDefault();
    });
  }

  function viewer(app) {
    var v = viewparts(app);
    v.el.picbox.tabIndex = 0;
    picture(v);
    buttons(v);
    keys(v);
    return {
      open: function (i) { open(v, i); },
      // A seed's review changed from elsewhere (a file): drawn again when shown.
      redraw: function (r) { if (v.el.box.open && (r === null || v.cur === r.i)) draw(v, v.rows[v.cur]); }
    };
  }

  (root.seedreport = root.seedreport || {}).viewer = viewer;
})(this);
