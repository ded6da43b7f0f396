// The picture's layout rule (assets/geometry.js), in node: the geometry
// column's 11 numbers (the table's reader converts an earlier release's
// 7; here they are no layout), pictures drawn at full, double and half
// size and with thick slices; every voxel reachable by a point in its
// pixels, and its middle back on it.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const geo = require(path.join(__dirname, "..", "..", "python", "quorral", "report", "assets", "geometry.js"));

// [what, geometry, size, a seed, its pixels in the three panels]
const cases = [
  ["skip 2 on every axis", [0, 36, 72, 104, 32, 2, 1, 2, 1, 2, 1], [64, 64, 32], { x: 41, y: 33, z: 16 },
    [[20.75, 16.75], [56.75, 8.25], [88.75, 8.25]]],
  ["zoom 4 on every axis", [0, 260, 520, 776, 256, 1, 4, 1, 4, 1, 4], [64, 64, 32], { x: 40, y: 33, z: 16 },
    [[162, 134], [422, 66], [654, 66]]],
  ["half size", [0, 260, 520, 776, 256, 2, 1, 2, 1, 2, 1], [512, 512, 300], { x: 265, y: 251, z: 147 },
    [[132.75, 125.75], [392.75, 76.75], [645.75, 76.75]]],
  ["0.5 x 0.5 x 5 mm", [0, 132, 264, 392, 240, 1, 2, 1, 2, 1, 20], [64, 64, 12], { x: 40, y: 33, z: 6 },
    [[81, 67], [213, 130], [331, 130]]],
];

test("layout: the 11 numbers, and what is no layout", () => {
  assert.deepEqual(geo.layout([0, 260, 520, 776, 256, 1, 4, 1, 4, 1, 4]),
    { x0: [0, 260, 520], width: 776, height: 256, axes: { x: { n: 1, d: 4 }, y: { n: 1, d: 4 }, z: { n: 1, d: 4 } } });
  assert.deepEqual(geo.layout([0, 132, 264, 392, 240, 1, 2, 3, 4, 5, 6]).axes,
    { x: { n: 1, d: 2 }, y: { n: 3, d: 4 }, z: { n: 5, d: 6 } });
  for (const g of [null, [], [1, 2, 3], [4, 1, 0, 260, 520, 776, 256], [4, 1, 0, 1, 2, 3, 4, 5],
    [0, 1, 2, 3, 4, 1, 0, 1, 1, 1, 1], [0, 1, 2, 3, 4, 1, 1, 1, 1, 0, 1], [0, 1, 2, 3.5, 4, 1, 1, 1, 1, 1, 1],
    [0, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1]]) {
    assert.equal(geo.layout(g), null, JSON.stringify(g));
  }
});

for (const [what, g, s, seed, want] of cases) {
  test(what, () => {
    const L = geo.layout(g);
    const size = { columns: s[0], rows: s[1], slices: s[2] };
    assert.deepEqual(geo.places(L, size, seed), want);
    // A point at a seed's ring asks for the seed, in every panel.
    for (const [k, p] of geo.places(L, size, seed).entries()) {
      assert.deepEqual(geo.pointat(L, size, { x: 0, y: 0, z: 1 }, p[0], p[1]),
        { x: k === 2 ? 0 : seed.x, y: k === 1 ? 0 : seed.y, z: k === 0 ? 1 : seed.z }, "panel " + k);
    }
    // Every voxel along each axis is reached by points in its pixels
    // (quarters of a pixel, as a click at 2x gives), and each point asks
    // for the voxel whose pixels hold it.
    for (const [k, axis, across] of [[0, "x", true], [0, "y", false], [1, "z", false], [2, "y", true]]) {
      const n = { x: s[0], y: s[1], z: s[2] }[axis];
      const a = L.axes[axis];
      const got = new Set();
      const ext = Math.ceil(n * a.d / a.n);
      for (let q = 0; q < ext * 4; q++) {
        const f = q / 4 + 0.125;
        const base = { x: 0, y: 0, z: 1 };
        const p = across ? geo.pointat(L, size, base, L.x0[k] + f, 0.5) : geo.pointat(L, size, base, L.x0[k] + 0.5, f);
        assert.ok(p, `${axis} at ${f}`);
        const v = axis === "z" ? s[2] - p.z : p[axis];
        assert.equal(v, Math.floor(f * a.n / a.d));
        got.add(v);
      }
      assert.equal(got.size, n, `${axis}: every voxel`);
    }
    // Off the panels: left of the first, in a gap, below the image.
    assert.equal(geo.pointat(L, size, seed, -0.5, 1), null);
    assert.equal(geo.pointat(L, size, seed, L.x0[1] - 0.5, 1), null);
    assert.equal(geo.pointat(L, size, seed, 1, L.height + 1000), null);
  });
}

test("a seed outside the image is marked at its edge", () => {
  const L = geo.layout([0, 260, 520, 776, 256, 1, 4, 1, 4, 1, 4]);
  const size = { columns: 64, rows: 64, slices: 32 };
  assert.deepEqual(geo.places(L, size, { x: -1, y: 70, z: 40 }), geo.places(L, size, { x: 0, y: 63, z: 32 }));
});
