// The enlarged view: a modal dialog with a seed's whole picture (the
// windowed one, or the full range where the row has it), rings on the
// seed, the rating and the note; a click on a panel, or a nudge with the
// keys, moves the seed, as the picture's layout (geometry.js) says.
//
// seedreport.viewer(app) -> {open(i), redraw(r)}
"use strict";
(function (root) {
  function viewer(app) {
    var geo = root.seedreport.geometry;
    var rows = app.rows;
    var box = document.getElementById("viewer");
    var big = document.getElementById("viewer-img");
    var stage = document.getElementById("viewer-stage");
    var picbox = document.getElementById("viewer-pic");
    var note = document.getElementById("viewer-note");
    var fullbutton = document.getElementById("viewer-full");
    var region = document.getElementById("viewer-region");
    var outlinebutton = document.getElementById("viewer-outline");
    var outline = true;
    var found = stage.querySelectorAll(".mark.found");
    var movedmarks = stage.querySelectorAll(".mark.moved");
    var seq = [], cur = null, zoom = 0, full = false;
    var layouts = [];   // each row's picture layout, read when first wanted
    function layoutof(r) {
      if (layouts[r.i] === undefined) layouts[r.i] = geo.layout(r.geometry);
      return layouts[r.i];
    }
    picbox.tabIndex = 0;

    function size(r) { return { columns: r.columns, rows: r.rows, slices: r.slices }; }

    // Only where the picture is the one the geometry describes (a picture
    // drawn again since would put the clicks elsewhere).
    function canmove(r) {
      var L = layoutof(r);
      return r.ok && !!r.pic && !!L && r.columns !== null && r.rows !== null && r.slices !== null &&
        (!big.naturalWidth || (big.naturalWidth === L.width && big.naturalHeight === L.height));
    }

    function placemarks(r) {
      var m = app.moved(r), L = layoutof(r);
      var on = canmove(r) && big.naturalWidth > 0;
      var f = on ? geo.places(L, size(r), r) : [], n = on && m ? geo.places(L, size(r), m) : [];
      for (var k = 0; k < 3; k++) {
        [[found[k], f[k]], [movedmarks[k], n[k]]].forEach(function (p) {
          p[0].hidden = !p[1];
          if (p[1]) {
            p[0].style.left = (100 * p[1][0] / L.width) + "%";
            p[0].style.top = (100 * p[1][1] / L.height) + "%";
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

    function showfull(r) { return full && !!r.full; }

    // Everything the import said and what the picture shows, in words.
    function caption(r) {
      var m = app.movedto(r);
      var t = r.scan + " (" + r.side + ")";
      if (r.ok) t += ": found x=" + r.x + " y=" + r.y + " z=" + r.z + " meas=" + r.meastext;
      if (r.corrected && !app.blinded(r)) t += " (set by hand; found " + r.corrected + ")";
      if (m) t += "; moved to x=" + m.x + " y=" + m.y + " z=" + m.z;
      if (!r.ok) t += ": failed at " + r.step + ": " + r.line;
      var imp = [];
      if (r.add !== "" && r.add !== undefined) imp.push("add " + r.add);
      if (r.voxel) imp.push("voxel " + r.voxel.split(" ").join(" \u00d7 ") + " mm");
      if (r.window) {
        var w = r.window.split(" ");
        imp.push("window centre " + w[0] + ", width " + w[1] + (showfull(r) ? " (full range shown)" : ""));
      }
      if (imp.length) t += " \u2014 " + imp.join("; ");
      if (r.warnings) t += " \u2014 warnings: " + r.warnings;
      var names = app.table.flaglabels(r.flags);
      if (names.length) t += " \u2014 flags: " + names.join(", ");
      var path = showfull(r) ? r.fullpath : r.picpath;
      return t + (path ? " \u2014 " + path : "");
    }

    function draw(r) {
      var g = app.rating(r), e = app.entry(r);
      Array.prototype.forEach.call(box.querySelectorAll("[data-rate]"), function (b) {
        b.setAttribute("aria-pressed", String(b.dataset.rate === g));
      });
      if (document.activeElement !== note) note.value = e && e.note ? e.note : "";
      var m = app.moved(r);
      document.getElementById("viewer-undo").hidden = !m;
      document.getElementById("viewer-corr").textContent = !canmove(r) ? "" :
        m ? "moved to " + m.x + ", " + m.y + ", " + m.z : "click a panel to move the seed";
      document.getElementById("viewer-caption").textContent = caption(r);
      document.getElementById("viewer-raters").innerHTML = app.ratershtml(r);
      fullbutton.hidden = !r.full;
      fullbutton.setAttribute("aria-pressed", String(showfull(r)));
      outlinebutton.hidden = !r.outline;
      outlinebutton.setAttribute("aria-pressed", String(outline));
      region.hidden = !r.outline || !outline;
      box.dataset.rating = g;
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
      box.dataset.i = i;
      big.alt = "seed picture of " + r.scan + " " + r.side;
      big.removeAttribute("src");
      var src = showfull(r) ? r.full : r.pic, path = showfull(r) ? r.fullpath : r.picpath;
      stage.classList.toggle("nopicture", !src);
      stage.dataset.none = src ? "" : path ? "picture missing: " + path : "no picture";
      if (src) big.src = src;
      region.removeAttribute("src");
      if (r.outline) region.src = r.outline;
      layoutpic();
      draw(r);
    }

    // Zoomed in, the seed in view.
    function centre() {
      var r = rows[cur];
      if (!zoom || !canmove(r) || !big.naturalWidth) return;
      var p = geo.places(layoutof(r), size(r), app.moved(r) || r)[0];
      picbox.scrollLeft = p[0] * zoom - picbox.clientWidth / 2;
      picbox.scrollTop = p[1] * zoom - picbox.clientHeight / 2;
    }

    big.addEventListener("load", function () {
      layoutpic();
      if (cur !== null) {
        draw(rows[cur]);
        centre();
      }
    });
    big.addEventListener("error", function () {
      stage.classList.add("nopicture");
      var r = rows[cur];
      stage.dataset.none = "picture missing: " + (showfull(r) ? r.fullpath : r.picpath);
    });
    window.addEventListener("resize", function () { if (box.open) layoutpic(); });

    function open(i) {
      seq = app.table.sequence();
      if (!box.open) box.showModal();
      show(i);
      picbox.focus();
    }

    // Back to the table at once (the dialog's close event comes later),
    // the focus on the seed's row, or the nearest one the filter still shows.
    function closed() {
      if (cur === null) return;
      big.removeAttribute("src");
      var i = cur;
      cur = null;
      app.table.focusseed(app.table.nearest(seq, i));
    }
    function close() {
      if (box.open) box.close();
      closed();
    }
    box.addEventListener("close", closed);
    box.addEventListener("cancel", function (e) {
      e.preventDefault();
      close();
    });
    // Shows the seed d after the one shown in the view's order; false when there is none.
    function step(d) {
      var pos = seq.indexOf(cur);
      if (pos < 0 || pos + d < 0 || pos + d >= seq.length) return false;
      show(seq[pos + d]);
      return true;
    }
    document.getElementById("viewer-prev").addEventListener("click", function () { step(-1); });
    document.getElementById("viewer-next").addEventListener("click", function () { step(1); });
    document.getElementById("viewer-close").addEventListener("click", close);
    var zooms = box.querySelectorAll("[data-zoom]");
    function setzoom(z) {
      zoom = z;
      Array.prototype.forEach.call(zooms, function (o) { o.setAttribute("aria-pressed", String(+o.dataset.zoom === z)); });
      layoutpic();
      centre();
    }
    Array.prototype.forEach.call(zooms, function (b) {
      b.addEventListener("click", function () { setzoom(+b.dataset.zoom); });
    });
    function togglefull() {
      if (!rows[cur].full) return;
      full = !full;
      show(cur);
    }
    fullbutton.addEventListener("click", togglefull);
    // The region's outline shown or hidden, for every seed alike.
    function toggleoutline() {
      if (!rows[cur].outline) return;
      outline = !outline;
      draw(rows[cur]);
    }
    outlinebutton.addEventListener("click", toggleoutline);

    function rate(g) {
      app.change(rows[cur], { rating: g });
      // One key a seed: a rating moves on to the next (drawn whole there);
      // at the last seed, or with the rating cleared, this one is drawn again.
      if (!g || !step(1)) draw(rows[cur]);
    }
    Array.prototype.forEach.call(box.querySelectorAll("[data-rate]"), function (b) {
      b.addEventListener("click", function () { rate(b.dataset.rate); });
    });
    note.addEventListener("input", function () {
      if (cur !== null) app.change(rows[cur], { note: app.clean(note.value) });
    });
    document.getElementById("viewer-undo").addEventListener("click", function () {
      app.change(rows[cur], { x: null });
      draw(rows[cur]);
    });

    // Moves the seed to p; back to the found seed, the correction goes.
    function moveto(r, p) {
      if (p.x === r.x && p.y === r.y && p.z === r.z && !r.corrected) app.change(r, { x: null });
      else app.change(r, { x: p.x, y: p.y, z: p.z });
      draw(r);
    }

    // A click on a panel moves the seed there: the point's fractional
    // position in the picture's pixels, so that at 2x a picture drawn at
    // half size reaches every voxel.
    big.addEventListener("click", function (e) {
      var r = rows[cur];
      if (!canmove(r)) return;
      var b = big.getBoundingClientRect();
      var fx = (e.clientX - b.left) * big.naturalWidth / b.width;
      var fy = (e.clientY - b.top) * big.naturalHeight / b.height;
      var p = geo.pointat(layoutof(r), size(r), app.moved(r) || r, fx, fy);
      if (p) moveto(r, p);
    });

    // Shift with the arrows moves the seed a column (left, right) or a
    // row (up, down), with Page Up and Page Down a slice.
    var nudges = { ArrowLeft: ["x", -1], ArrowRight: ["x", 1], ArrowUp: ["y", -1], ArrowDown: ["y", 1],
      PageUp: ["z", 1], PageDown: ["z", -1] };
    function nudge(key) {
      var r = rows[cur];
      if (!canmove(r)) return;
      var base = app.moved(r) || r, a = nudges[key];
      var p = { x: base.x, y: base.y, z: base.z };
      p[a[0]] += a[1];
      if (p.x < 0 || p.x >= r.columns || p.y < 0 || p.y >= r.rows || p.z < 1 || p.z > r.slices) return;
      moveto(r, p);
    }

    var rkeys = app.ratingkeys;
    var pans = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    box.addEventListener("keydown", function (e) {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      if (e.key === "Tab") {
        // Focus stays in the dialog.
        var f = Array.prototype.filter.call(box.querySelectorAll("button, input, [tabindex='0']"),
          function (el) { return !el.disabled && !el.hidden && el.offsetParent !== null; });
        var first = f[0], last = f[f.length - 1];
        if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
        else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
        return;
      }
      if (e.target === note) return;
      var used = true;
      if (e.shiftKey && e.key in nudges) nudge(e.key);
      else if (e.key === "PageDown") step(1);
      else if (e.key === "PageUp") step(-1);
      else if (e.key in pans) {
        // Zoomed in, the arrows pan (the seed stays); at fit, they step.
        if (zoom) picbox.scrollBy(pans[e.key][0] * picbox.clientWidth / 5, pans[e.key][1] * picbox.clientHeight / 5);
        else step(pans[e.key][0] + pans[e.key][1] > 0 ? 1 : -1);
      } else if (e.key in rkeys) rate(rkeys[e.key]);
      else if (e.key === "f" || e.key === "F") togglefull();
      else if (e.key === "o" || e.key === "O") toggleoutline();
      else if (e.key === "z" || e.key === "Z") setzoom((zoom + 1) % 3);
      else used = false;
      if (used) e.preventDefault();
    });

    return {
      open: open,
      // A seed's review changed from elsewhere (a file): drawn again when shown.
      redraw: function (r) { if (box.open && (r === null || cur === r.i)) draw(rows[cur]); }
    };
  }

  (root.seedreport = root.seedreport || {}).viewer = viewer;
})(this);
