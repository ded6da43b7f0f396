// The enlarged view's rules (assets/seedview.js), in node: the picture's
// scale on screen, and nudges that stop at the image's edges (the keys
// themselves, the caption and the rings are checked in the browser).
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const S = require(path.join(__dirname, "..", "..", "python", "quorral", "report", "assets", "seedview.js"));

test("the picture's scale: whole zooms up to the box, smooth below it, as asked zoomed in", () => {
  // [picture, box, zoom, scale and smooth, or null]
  for (const [pic, box, zoom, want] of [
    [[776, 256], [1200, 700], 0, { scale: 1, smooth: false }],
    [[300, 100], [1200, 700], 0, { scale: 4, smooth: false }],
    [[3080, 1024], [1232, 600], 0, { scale: 0.4, smooth: true }],
    [[3080, 1024], [1232, 600], 2, { scale: 2, smooth: false }],
    [[0, 0], [1232, 600], 0, null],
  ]) {
    assert.deepEqual(S.fit({ width: pic[0], height: pic[1] }, { width: box[0], height: box[1] }, zoom), want,
      pic + " in " + box + " at " + zoom);
  }
});

test("nudges move a voxel and stop at the image's edges", () => {
  const r = { columns: 64, rows: 48, slices: 20 };
  // [from, key, to or null]
  for (const [from, key, want] of [
    [[10, 10, 10], "ArrowLeft", [9, 10, 10]], [[10, 10, 10], "ArrowDown", [10, 11, 10]],
    [[10, 10, 10], "PageUp", [10, 10, 11]], [[10, 10, 10], "PageDown", [10, 10, 9]],
    [[0, 10, 10], "ArrowLeft", null], [[63, 10, 10], "ArrowRight", null], [[10, 0, 10], "ArrowUp", null],
    [[10, 47, 10], "ArrowDown", null], [[10, 10, 20], "PageUp", null], [[10, 10, 1], "PageDown", null],
  ]) {
    const p = S.nudged(r, { x: from[0], y: from[1], z: from[2] }, key);
    assert.deepEqual(p && [p.x, p.y, p.z], want, from + " " + key);
  }
});
