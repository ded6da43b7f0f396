// The big picture's layout: which voxel each pixel shows, and where a
// voxel's middle lies, from the table's geometry column.  Pure: node's
// tests load it as a module.
//
// geometry is 11 whole numbers, x0 x1 x2 width height xn xd yn yd zn zd
// (the table's reader converts the 7 of earlier releases to them).
// Panel k starts at pixel column xk: panel 0 shows columns x across
// and rows y down, panel 1 x across and slices down, panel 2 rows y
// across and slices down; the slice panels head up (pixel row 0 shows slice `slices`).  Along an axis with
// the numbers (n, d), the picture's pixel p (counted from the panel's
// first column, or from row 0) shows voxel floor(p × n / d); a point at a
// fractional pixel position f asks for voxel floor(f × n / d); voxel v's
// middle lies at pixel (v + 0.5) × d / n.
"use strict";
(function (root) {
  // The axes each panel shows, across and down.
  var panels = [["x", "y"], ["x", "z"], ["y", "z"]];

  // {x0: [three first columns], width, height, axes: {x, y, z: {n, d}}},
  // or null when g is no layout.
  function layout(g) {
    if (!Array.isArray(g) || g.length !== 11) return null;
    if (!g.every(function (v) { return Number.isInteger(v) && v >= 0; })) return null;
    var ax = g.slice(5);
    if (ax.some(function (v) { return v < 1; })) return null;
    return { x0: g.slice(0, 3), width: g[3], height: g[4],
      axes: { x: { n: ax[0], d: ax[1] }, y: { n: ax[2], d: ax[3] }, z: { n: ax[4], d: ax[5] } } };
  }

  function voxel(f, a) { return Math.floor(f * a.n / a.d); }
  function middle(v, a) { return (v + 0.5) * a.d / a.n; }

  // A voxel's index along an axis as a panel counts it: slices from the
  // top (head up), columns and rows as they are.
  function index(axis, p, size) { return axis === "z" ? size.slices - p.z : p[axis]; }
  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }

  // Where seed p ({x, y, z}, slices from 1) shows in each panel, in the
  // picture's pixels: [[across, down] × 3]; a seed outside the image at
  // the image's edge.  size: {columns, rows, slices}.
  function places(L, size, p) {
    var q = { x: clamp(p.x, 0, size.columns - 1), y: clamp(p.y, 0, size.rows - 1),
      z: clamp(p.z, 1, size.slices) };
    return panels.map(function (pn, k) {
      return [L.x0[k] + middle(index(pn[0], q, size), L.axes[pn[0]]),
        middle(index(pn[1], q, size), L.axes[pn[1]])];
    });
  }

  // The panel under the picture's column f, or -1.
  function panelat(L, f) { return f >= L.x0[2] ? 2 : f >= L.x0[1] ? 1 : f >= L.x0[0] ? 0 : -1; }

  // The seed that a point at (fx, fy), in the picture's (fractional)
  // pixels, asks for: the two coordinates its panel shows, the third of
  // base kept; null off the panels or outside the image.
  function pointat(L, size, base, fx, fy) {
    var k = panelat(L, fx);
    if (k < 0 || fy < 0) return null;
    var pn = panels[k];
    var p = { x: base.x, y: base.y, z: base.z };
    [[pn[0], fx - L.x0[k]], [pn[1], fy]].forEach(function (a) {
      var v = voxel(a[1], L.axes[a[0]]);
      p[a[0]] = a[0] === "z" ? size.slices - v : v;
    });
    if (p.x < 0 || p.x >= size.columns || p.y < 0 || p.y >= size.rows || p.z < 1 || p.z > size.slices) return null;
    return p;
  }

  var api = { layout: layout, places: places, pointat: pointat };
  if (typeof module === "object" && module.exports) module.exports = api;
  else (root.seedreport = root.seedreport || {}).geometry = api;
})(this);
