// The enlarged view's rules, without the document: the caption, the
// picture's scale on screen, whether a click may move the seed, where
// the rings go, where a nudge takes the seed and what each key does.
// Pure: node's tests load it as a module.
"use strict";
(function (root) {
  // A row's image sizes, as geometry.js takes them.
  function size(r) { return { columns: r.columns, rows: r.rows, slices: r.slices }; }

  // Everything the import said and what the picture shows, in words.  o:
  // {moved (where this review moved the seed, or null), blinded (the
  // correction hidden), flags (the labels of r's flags), full (the full
  // range shown)}.
  function caption(r, o) {
    var m = o.moved;
    var t = r.scan + " (" + r.side + ")";
    if (r.ok) t += ": found x=" + r.x + " y=" + r.y + " z=" + r.z + " meas=" + r.meastext;
    if (r.corrected && !o.blinded) t += " (set by hand; found " + r.corrected + ")";
    if (m) t += "; moved to x=" + m.x + " y=" + m.y + " z=" + m.z;
    if (!r.ok) t += ": failed at " + r.step + ": " + r.line;
    var imp = [];
    if (r.add !== "" && r.add !== undefined) imp.push("add " + r.add);
    if (r.voxel) imp.push("voxel " + r.voxel.split(" ").join(" \u00d7 ") + " mm");
    if (r.window) {
      var w = r.window.split(" ");
      imp.push("window centre " + w[0] + ", width " + w[1] + (o.full ? " (full range shown)" : ""));
    }
    if (imp.length) t += " \u2014 " + imp.join("; ");
    if (r.warnings) t += " \u2014 warnings: " + r.warnings;
    if (o.flags.length) t += " \u2014 flags: " + o.flags.join(", ");
    var path = o.full ? r.fullpath : r.picpath;
    return t + (path ? " \u2014 " + path : "");
  }

  // The picture's scale on screen ({scale, smooth}), or null before it is
  // loaded: fit (zoom 0) shows it whole in the box (scaled smoothly, or at
  // the largest whole zoom when it is smaller than the box); zoom 1 and 2
  // show every pixel whole.  pic and box: {width, height}.
  function fit(pic, box, zoom) {
    if (!pic.width || !pic.height) return null;
    var s = zoom, smooth = false;
    if (!s) {
      s = Math.min(box.width / pic.width, box.height / pic.height);
      if (s >= 1) s = Math.floor(s); else smooth = true;
    }
    return { scale: s, smooth: smooth };
  }

  // Whether a click or a nudge may move seed r: only where the picture is
  // the one the layout L describes (a picture drawn again since would put
  // the clicks elsewhere).  pic: the picture's natural {width, height}, 0
  // while it loads.
  function canmove(r, L, pic) {
    return r.ok && !!r.pic && !!L && r.columns !== null && r.rows !== null && r.slices !== null &&
      (!pic.width || (pic.width === L.width && pic.height === L.height));
  }

  // The rings in the three panels, as percentages of the picture:
  // {found: [[left, top] or null × 3], moved: alike}; seed r's found seed,
  // and m, where it was moved (or null).
  function rings(geo, L, r, m) {
    function at(p) { return p ? [(100 * p[0] / L.width) + "%", (100 * p[1] / L.height) + "%"] : null; }
    var f = geo.places(L, size(r), r), n = m ? geo.places(L, size(r), m) : [];
    return { found: [0, 1, 2].map(function (k) { return at(f[k]); }),
      moved: [0, 1, 2].map(function (k) { return at(n[k]); }) };
  }

  // Shift with the arrows moves the seed a column (left, right) or a
  // row (up, down), with Page Up and Page Down a slice.
  var nudges = { ArrowLeft: ["x", -1], ArrowRight: ["x", 1], ArrowUp: ["y", -1], ArrowDown: ["y", 1],
    PageUp: ["z", 1], PageDown: ["z", -1] };

  // Where a nudge by key takes the seed from base, or null outside r's image.
  function nudged(r, base, key) {
    var a = nudges[key], p = { x: base.x, y: base.y, z: base.z };
    p[a[0]] += a[1];
    if (p.x < 0 || p.x >= r.columns || p.y < 0 || p.y >= r.rows || p.z < 1 || p.z > r.slices) return null;
    return p;
  }

  // What a key (k: {key, shiftKey}) does in the view at zoom, rkeys the
  // rating keys: {act: "nudge", key}, {act: "step", d}, {act: "pan", x, y}
  // (fifths of the box), {act: "rate", rating}, {act: "full"}, {act:
  // "outline"}, {act: "zoom", zoom}; or null.  Zoomed in, the arrows pan
  // (the seed stays); at fit, they step.
  var pans = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  function keyact(k, zoom, rkeys) {
    var key = k.key;
    if (k.shiftKey && key in nudges) return { act: "nudge", key: key };
    if (key === "PageDown") return { act: "step", d: 1 };
    if (key === "PageUp") return { act: "step", d: -1 };
    if (key in pans) {
      var p = pans[key];
      return zoom ? { act: "pan", x: p[0], y: p[1] } : { act: "step", d: p[0] + p[1] > 0 ? 1 : -1 };
    }
    if (key in rkeys) return { act: "rate", rating: rkeys[key] };
    if (key === "f" || key === "F") return { act: "full" };
    if (key === "o" || key === "O") return { act: "outline" };
    if (key === "z" || key === "Z") return { act: "zoom", zoom: (zoom + 1) % 3 };
    return null;
  }

  var api = { size: size, caption: caption, fit: fit, canmove: canmove, rings: rings, nudged: nudged,
    keyact: keyact };
  if (typeof module === "object" && module.exports) module.exports = api;
  else (root.seedreport = root.seedreport || {}).seedview = api;
})(this);
