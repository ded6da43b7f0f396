// The table's order (assets/order.js), in node: sorting with seeds that
// have no value and seeds that tie, the filters, one line a scan, the
// moves between seeds along the lines, and the page's count.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const O = require(path.join(__dirname, "..", "..", "python", "quorral", "report", "assets", "order.js"));

// Seeds in the rows' order: [scan, side, meas (null: failed), flags, rating, moved].
const ROWS = [
  ["b.nii", "r", 0.5, 0, "pass", false],
  ["b.nii", "l", null, 1, "", false],
  ["a.nii", "l", 0.7, 2, "fail", true],
  ["C.nii", "l", 0.5, 0, "", false],
  ["a.nii", "r", 0.2, 4, "", false],
].map(([scan, side, meas, flags, rating, moved], i) =>
  ({ i, scan, side, lscan: scan.toLowerCase(), meas, flags, rating, moved }));
const flaginfo = { failed: [1, "failed"], outlier: [2, "outlier"], regionleak: [4, "leak"] };
const review = {
  flaginfo,
  flagnames: (f) => Object.keys(flaginfo).filter((n) => f & flaginfo[n][0]),
  rating: (r) => r.rating,
  moved: (r) => r.moved,
  disputed: () => false,
};
const keys = O.sortkeys(review);
const Q = { key: null, dir: 1, flag: "", rating: "", text: "", only: null, layout: "seed", page: 0, size: 100 };
const show = (lines) => lines.map((l) => l.map((r) => r.scan + " " + r.side).join(" + "));

// [what, the state's changes, the lines]
const cases = [
  ["the rows' order", {}, ["b.nii r", "b.nii l", "a.nii l", "C.nii l", "a.nii r"]],
  ["meas up: ties in the rows' order, no value last", { key: "meas" },
    ["a.nii r", "b.nii r", "C.nii l", "a.nii l", "b.nii l"]],
  ["meas down: ties still in the rows' order, no value still last", { key: "meas", dir: -1 },
    ["a.nii l", "b.nii r", "C.nii l", "a.nii r", "b.nii l"]],
  ["scan names case-blind", { key: "scan" }, ["a.nii l", "a.nii r", "b.nii r", "b.nii l", "C.nii l"]],
  ["region flags first", { key: "triage" }, ["a.nii r", "a.nii l", "b.nii l", "b.nii r", "C.nii l"]],
  ["one line a scan, l before r, where its first seed falls", { layout: "scan", key: "meas" },
    ["a.nii l + a.nii r", "b.nii l + b.nii r", "C.nii l"]],
  ["one line a scan, only the seeds that match", { layout: "scan", flag: "any" },
    ["b.nii l", "a.nii l + a.nii r"]],
  ["no flag", { flag: "none" }, ["b.nii r", "C.nii l"]],
  ["a flag", { flag: "outlier" }, ["a.nii l"]],
  ["unrated", { rating: "unrated" }, ["b.nii l", "C.nii l", "a.nii r"]],
  ["corrected", { rating: "corrected" }, ["a.nii l"]],
  ["rated pass", { rating: "pass" }, ["b.nii r"]],
  ["by name", { text: "c." }, ["C.nii l"]],
  ["the plots' choice", { only: new Set([0, 4]) }, ["b.nii r", "a.nii r"]],
];
test("lines: sorting, filters and layouts", () => {
  for (const [what, q, want] of cases) {
    assert.deepEqual(show(O.arrange(ROWS, { ...Q, ...q }, review, keys)), want, what);
  }
});

test("moves along the lines, the seed nearest a closed view's, the page's count", () => {
  const q = { ...Q, layout: "scan", key: "meas", size: 2 };
  const lines = O.arrange(ROWS, q, review, keys);
  const at = new Int32Array(ROWS.length);
  O.place(lines, at);
  const view = { rows: ROWS, lines, at };
  const name = (r) => r && r.scan + " " + r.side;
  // Within a line, across lines, and off either end.
  assert.deepEqual([[2, 1], [4, 1], [4, -1], [2, -1], [3, 1]].map(([i, d]) => name(O.neighbour(view, i, d))),
    ["a.nii r", "b.nii l", "a.nii l", null, null]);
  assert.deepEqual(O.sequence(lines), [2, 4, 1, 0, 3]);
  // A filter that shows seeds 0 and 3 alone: the one closed, or the
  // nearest in the view's order, after it before before it; or the first.
  const left = O.arrange(ROWS, { ...Q, flag: "none" }, review, keys);
  const at2 = new Int32Array(ROWS.length);
  O.place(left, at2);
  const view2 = { rows: ROWS, lines: left, at: at2 };
  assert.deepEqual([0, 4, 1, 2].map((i) => O.nearest(view2, [2, 0, 4, 3, 1], i)), [0, 3, 3, 0]);
  assert.equal(O.nearest(view2, [1], 1), 0);
  assert.equal(O.nearest({ rows: ROWS, lines: [], at: new Int32Array(5).fill(-1) }, [1], 1), null);
  assert.equal(O.pagetext(q, lines.length, 3), "scans 1\u20132 of 3, page 1 of 2");
  assert.equal(O.pagetext({ ...q, page: 1 }, lines.length, 3), "scans 3\u20133 of 3, page 2 of 2");
  assert.equal(O.pagetext({ ...Q, flag: "none" }, 2, 5), "seeds 1\u20132 of 2 (of 5), page 1 of 1");
  assert.equal(O.pagetext(Q, 0, 5), "no seeds");
});
