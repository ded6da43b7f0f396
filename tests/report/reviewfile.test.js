// The review file's one contract, in node: the same generated files, good
// and bad, through the command's reader (quorral.cohort.review, Python)
// and the page's (assets/reviewfile.js, with the rules the page embeds),
// checked alone and against a results table; both must take the same
// rows or say the same line.  And every file the page writes, from any
// review it may hold, is one the command takes.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const top = path.join(__dirname, "..", "..");
const rf = require(path.join(top, "python", "quorral", "report", "assets", "reviewfile.js"));
const rules = JSON.parse(fs.readFileSync(path.join(top, "python", "quorral", "cohort", "review.json"), "utf8"));
// The built quorral-scan, whose contract the table's reader reads.
const scanprog = path.join(process.env.BUILD_DIR || path.join(top, "build", "release"), "quorral-scan");
const tmp = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "reviewfile-test-"));
process.on("exit", () => fs.rmSync(tmp, { recursive: true, force: true }));

// A results table: a.nii 64 x 48 x 20, both sides ok; b.nii's left side
// failed with its sizes known, its right side failed in the import; c.nii
// ok on the left with no sizes (a table of an odd making).
const TABLE = ["scan\tside\tx\ty\tz\tmeas\tstatus\tstep\tline\tpicture\tcolumns\trows\tslices\tcx\tcy\tcz\twarnings",
  "a.nii\tl\t40\t24\t10\t0.5\tok\t\t\tscans/a.nii/l.png\t64\t48\t20\t32\t24\t10\t",
  "a.nii\tr\t24\t24\t10\t0.6\tok\t\t\tscans/a.nii/r.png\t64\t48\t20\t32\t24\t10\t",
  "b.nii\tl\t\t\t\t\tfailed\tquorral\tquorral: empty ROI\t\t64\t48\t20\t\t\t\t",
  "b.nii\tr\t\t\t\t\tfailed\tnii2im\tnii2im: can't read\t\t\t\t\t\t\t\t",
  "c.nii\tl\t3\t4\t5\t0.5\tok\t\t\t\t\t\t\t\t\t\t"].join("\n") + "\n";

// The Python side: each file's bytes checked alone and against the table,
// as the command checks them; and the page's rows of the table, as
// page.py gives them to the page.
const PY = `
import base64, json, os, sys
from quorral.cohort import contract, results, review
from quorral.report import page
contract.load(os.environ["QUORRAL_SCAN"])
rows, meta, err = results.parse(open(sys.argv[1], "rb").read(), 0)
assert err is None, err
table = {(r.scan, r.side): r for r in rows}
page.pictures(rows, "/nonexistent", "/nonexistent")
def out(data, t):
    rs, err = review.parse(data, t)
    if err:
        return {"error": err}
    return {"rows": [[r.num, r.scan, r.side, r.rating, r.note, r.x, r.y, r.z, r.rater, r.time] for r in rs]}
got = [[out(base64.b64decode(b), None), out(base64.b64decode(b), table)] for b in json.load(sys.stdin)]
json.dump({"got": got, "page": json.loads(page.rowjson(rows, [""] * len(rows)))}, sys.stdout)
`;

function python(files) {
  fs.writeFileSync(path.join(tmp, "results.tsv"), TABLE);
  const out = execFileSync("/usr/bin/python3", ["-B", "-c", PY, path.join(tmp, "results.tsv")], {
    input: JSON.stringify(files.map((b) => Buffer.from(b).toString("base64"))),
    env: { ...process.env, PYTHONPATH: path.join(top, "python"), QUORRAL_SCAN: scanprog },
    maxBuffer: 1 << 28,
  });
  return JSON.parse(out.toString("utf8"));
}

function lookup(page) {
  const f = page.fields;
  const by = new Map(page.rows.map((a) => {
    const r = Object.fromEntries(f.map((n, k) => [n, a[k]]));
    return [r.scan + "\t" + r.side, r];
  }));
  return (scan, side) => {
    const r = by.get(scan + "\t" + side);
    return r ? { ok: r.ok, columns: r.columns, rows: r.rows, slices: r.slices } : null;
  };
}

function js(bytes, table) {
  const c = rf.check(rules, bytes, table);
  if (c.error) return { error: c.error };
  return { rows: c.rows.map((e) => [e.line, e.scan, e.side, e.rating, e.note,
    e.x === undefined ? null : e.x, e.y === undefined ? null : e.y, e.z === undefined ? null : e.z, e.rater, e.time]) };
}

// A small seeded generator, so that a failure can be run again.
function prng(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const enc = (s) => Buffer.from(s, "utf8");
const HEAD = rules.columns.join("\t");
// Values of each column, good and bad, the first ones good.
const PICK = {
  scan: ["a.nii", "a.nii", "b.nii", "c.nii", "d.nii", "", " a.nii", "a.nii\u00a0"],
  side: ["l", "r", "l", "r", "", "left", "L", " l"],
  rating: ["pass", "fail", "unsure", "", "Pass", "maybe", " pass"],
  note: ["", "ça va", "look again", "x'y\"z", "a\u0001b", "\u{1f9e0} brain", "tab\\tlike"],
  seed: [["", "", ""], ["", "", ""], ["0", "0", "1"], ["63", "47", "20"], ["10", "20", "5"], ["007", "-0", "3"],
    ["64", "0", "1"], ["0", "48", "1"], ["0", "0", "0"], ["0", "0", "21"], ["-1", "0", "1"],
    ["1", "2", ""], ["", "", "3"], ["1", "2.5", "3"], ["+1", "2", "3"], ["1e3", "2", "3"], ["99999999999999999999", "1", "1"],
    ["one", "2", "3"], ["1 ", "2", "3"]],
  rater: ["ann", "", "Zoë", "bo b"],
  time: ["2026-12-12T14:00:00Z", "2026-12-12T14:00:00.123Z", "2024-02-29T23:59:59Z", "2000-02-29T00:00:00Z",
    "2026-12-12T14:00:00.123456789Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.5Z",
    "2026-13-45T10:00:00Z", "2026-02-30T14:00:00Z", "2100-02-29T00:00:00Z", "2026-12-12T14:00:00.1234567890Z",
    "2026-12-12T24:00:00Z", "2026-12-12T14:60:00Z", "2026-12-12T14:00:60Z", "0000-01-01T00:00:00Z",
    "2026-00-10T00:00:00Z", "2026-04-31T00:00:00Z", "2026-12-12t14:00:00z", "2026-12-12T14:00:00+01:00",
    "2026-12-12 14:00:00Z", "2026-12-12T14:00:00.Z", "yesterday", "", "\u0662026-12-12T14:00:00Z"],
};

function pick(rnd, list, good) {
  // Mostly good values, so that a file reaches its later rows and checks.
  return good || rnd() < 0.8 ? list[Math.floor(rnd() * Math.min(list.length, 3))] : list[Math.floor(rnd() * list.length)];
}

function makefile(rnd) {
  const n = Math.floor(rnd() * 5);
  const ls = [HEAD];
  for (let k = 0; k < n; k++) {
    const seed = pick(rnd, PICK.seed);
    let f = [pick(rnd, PICK.scan), pick(rnd, PICK.side), pick(rnd, PICK.rating), pick(rnd, PICK.note),
      ...seed, pick(rnd, PICK.rater), pick(rnd, PICK.time)];
    if (rnd() < 0.05) f = f.slice(0, 8);
    if (rnd() < 0.05) f.push("");
    ls.push(f.join("\t"));
  }
  if (rnd() < 0.1 && ls.length > 1) ls.push(ls[1 + Math.floor(rnd() * (ls.length - 1))]);
  let text = ls.join("\n") + (rnd() < 0.9 ? "\n" : "");
  const form = rnd();
  if (form < 0.05) text = text.replace(/\n/g, "\r\n");
  else if (form < 0.08) text = "\ufeff" + text;
  else if (form < 0.1) text = text.replace(HEAD, HEAD.replace("rater", "reader"));
  else if (form < 0.12) text = "";
  else if (form < 0.14) text = text.replace(/\n/, "\r\r\n");
  let bytes = enc(text);
  // Bytes no UTF-8 text holds, or holds only whole.
  const bad = [[0xe9], [0xc0, 0xaf], [0xed, 0xa0, 0x80], [0xf0, 0x9f], [0xf5, 0x80, 0x80, 0x80], [0xe2, 0x82],
    [0xf4, 0x90, 0x80, 0x80], [0xe0, 0x80, 0xaf], [0xf0, 0x9f, 0xa7, 0xa0]];
  if (rnd() < 0.15 && bytes.length) {
    const at = Math.floor(rnd() * bytes.length);
    const b = bad[Math.floor(rnd() * bad.length)];
    bytes = Buffer.concat([bytes.subarray(0, at), Buffer.from(b), bytes.subarray(at)]);
  }
  return new Uint8Array(bytes);
}

// The files that once got past the page, and the corner cases of the encoding.
function named() {
  const row = (o) => Object.assign({ scan: "a.nii", side: "l", rating: "pass", note: "", x: "", y: "", z: "",
    rater: "ann", time: "2026-12-12T14:00:00Z" }, o);
  const file = (...rs) => enc(HEAD + "\n" + rs.map((r) => rules.columns.map((c) => row(r)[c]).join("\t")).join("\n") + "\n");
  return [
    Buffer.concat([enc(HEAD + "\na.nii\tl\tpass\tcaf"), Buffer.from([0xe9]), enc("\t\t\t\tann\t2026-12-12T14:00:00Z\n")]),
    file({ time: "2026-13-45T10:00:00Z" }),
    file({ time: "2026-02-30T14:00:00Z" }),
    file({ time: "2026-12-12T14:00:00.1234567890Z" }),
    file({ scan: "b.nii", side: "l", x: "1", y: "1", z: "1" }),
    file({}, { side: "r", note: "\u00e7a va" }),
  ].map((b) => new Uint8Array(b));
}

test("the command and the page take the same files and refuse the same, with the same line", () => {
  const rnd = prng(21);
  const files = named();
  for (let k = 0; k < 600; k++) files.push(makefile(rnd));
  const py = python(files);
  const table = lookup(py.page);
  let good = 0, bad = 0;
  files.forEach((b, k) => {
    const [alone, against] = py.got[k];
    const what = `file ${k}: ${JSON.stringify(Buffer.from(b).toString("latin1"))}`;
    assert.deepEqual(js(b, null), alone, what + " (alone)");
    assert.deepEqual(js(b, table), against, what + " (against the table)");
    if (against.error) bad++; else good++;
  });
  // Both kinds, in number.
  assert.ok(good > 100 && bad > 100, `${good} good, ${bad} bad`);
  // Those files: refused by both, each for its own reason.
  assert.deepEqual(py.got.slice(0, 6).map((g) => g[1].error || "taken"), [
    "line 2: not UTF-8 text",
    "line 2: time names no real date and time: '2026-13-45T10:00:00Z'",
    "line 2: time names no real date and time: '2026-02-30T14:00:00Z'",
    "line 2: time must be a UTC time such as 2026-12-12T14:00:00Z, not '2026-12-12T14:00:00.1234567890Z'",
    "line 2: scan b.nii side l has no seed to correct (its run failed)",
    "taken",
  ]);
});

test("every file the page writes is taken by the command, its rows as they were", () => {
  const rnd = prng(7);
  const seeds = [["a.nii", "l", 64, 48, 20], ["a.nii", "r", 64, 48, 20], ["b.nii", "l", 0], ["b.nii", "r", 0], ["c.nii", "l", 0]];
  const reviews = [];
  const files = [];
  for (let k = 0; k < 200; k++) {
    const list = seeds.filter(() => rnd() < 0.7).map(([scan, side, c, r, s]) => {
      const e = { scan, side, rating: ["pass", "fail", "unsure", ""][Math.floor(rnd() * 4)],
        note: ["", "ça\tva", "a\nb\r", "\u{1f9e0}", "'quoted'"][Math.floor(rnd() * 5)],
        rater: ["", "ann\tx", "Zoë"][Math.floor(rnd() * 3)],
        time: new Date(Date.UTC(2000 + Math.floor(rnd() * 50), 0, 1) + Math.floor(rnd() * 3e10)).toISOString() };
      // The page moves only seeds that ran, inside the image.
      if (c && rnd() < 0.4) { e.x = Math.floor(rnd() * c); e.y = Math.floor(rnd() * r); e.z = 1 + Math.floor(rnd() * s); }
      return e;
    });
    reviews.push(list);
    files.push(new Uint8Array(enc(rf.text(rules, list))));
  }
  const py = python(files);
  files.forEach((b, k) => {
    const got = py.got[k][1];
    assert.equal(got.error, undefined, `file ${k}: ${got.error}`);
    assert.deepEqual(got.rows.map((r) => r.slice(1)), reviews[k].map((e) => [e.scan, e.side, e.rating,
      e.note.replace(/[\t\r\n]/g, " "), e.x === undefined ? null : e.x, e.x === undefined ? null : e.y,
      e.x === undefined ? null : e.z, e.rater.replace(/\t/g, " "), e.time]));
  });
});

test("times compare as the instants they name", () => {
  const order = ["2026-12-12T14:00:00Z", "2026-12-12T14:00:00.000000001Z", "2026-12-12T14:00:00.1Z",
    "2026-12-12T14:00:00.5Z", "2026-12-12T14:00:00.500000001Z", "2026-12-12T14:00:01Z", "2027-01-01T00:00:00Z"];
  const keys = order.map((t) => rf.timekey(rules, t));
  assert.deepEqual([...keys].sort(), keys);
  assert.equal(rf.timekey(rules, "2026-12-12T14:00:00.50Z"), rf.timekey(rules, "2026-12-12T14:00:00.5Z"));
  const py = execFileSync("/usr/bin/python3", ["-B", "-c",
    "import json,sys\nfrom quorral.cohort import review\nprint(json.dumps([review.timekey(t) for t in json.loads(sys.argv[1])]))",
    JSON.stringify(order)], { env: { ...process.env, PYTHONPATH: path.join(top, "python") } });
  assert.deepEqual(JSON.parse(py), keys);
  // Not a time: older than any.
  assert.equal(rf.timekey(rules, "2026-02-30T14:00:00Z"), "");
});

// A seed's standing: the page's rule (reviewfile.js) and the table's
// (quorral.cohort.review.standing) on the same decisions, raters and
// found seed, generated; the same state, rating and standing decision.
test("the page and the table give a seed the same standing", () => {
  const rnd = prng(27);
  const one = (list) => list[Math.floor(rnd() * list.length)];
  const times = ["2026-12-12T14:00:00Z", "2026-12-12T14:00:00.5Z", "2026-12-12T15:00:00Z", "2026-12-12T14:00:00.500Z"];
  const names = ["ann", "bo", "", "Zoë", "\u{1f9e0}", "\uffee"];
  const cases = [];
  for (let k = 0; k < 3000; k++) {
    const ds = [];
    const who = names.filter(() => rnd() < 0.3);
    for (const rater of who) ds.push({ rater });
    if (rnd() < 0.4) ds.push({ rater: one(names), earlier: true });
    if (rnd() < 0.1) ds.push({ rater: one(names), final: true });
    for (const d of ds) {
      d.rating = one(["pass", "pass", "fail", "unsure", ""]);
      d.time = one(times);
      // Moves: mostly none, some to where the seed was found.
      const m = rnd();
      if (m < 0.15) { d.x = 40; d.y = 24; d.z = 10; } else if (m < 0.25) { d.x = 1; d.y = 2; d.z = 3; }
    }
    // The raters who reviewed: those deciding here, some others, or
    // (the page's view of a table of its own) fewer.
    let raters = names.filter((n) => ds.some((d) => !d.final && !d.earlier && d.rater === n) || rnd() < 0.15);
    if (rnd() < 0.1) raters = raters.slice(1);
    const found = rnd() < 0.1 ? null : [40, 24, 10];
    for (let i = ds.length - 1; i > 0; i--) {
      const j = Math.floor(rnd() * (i + 1));
      [ds[i], ds[j]] = [ds[j], ds[i]];
    }
    cases.push({ ds, raters, found });
  }
  const PYST = `
import json, sys
from quorral.cohort import review
out = []
for c in json.load(sys.stdin):
    ds = []
    for d in c["ds"]:
        r = review.Review()
        r.rater, r.rating, r.time = d["rater"], d["rating"], d["time"]
        r.final, r.earlier = d.get("final", False), d.get("earlier", False)
        r.x, r.y, r.z = d.get("x"), d.get("y"), d.get("z")
        ds.append(r)
    rating, dec = review.standing(ds, c["raters"], tuple(c["found"]) if c["found"] else None)
    out.append([rating, None if dec is None else ds.index(dec)])
json.dump(out, sys.stdout)
`;
  const py = JSON.parse(execFileSync("/usr/bin/python3", ["-B", "-c", PYST], {
    input: JSON.stringify(cases), env: { ...process.env, PYTHONPATH: path.join(top, "python") }, maxBuffer: 1 << 28,
  }).toString("utf8"));
  const states = {};
  cases.forEach((c, k) => {
    const s = rf.standing(rules, c.ds, c.raters, c.found);
    states[s.state] = (states[s.state] || 0) + 1;
    assert.deepEqual([s.rating, s.decision === null ? null : c.ds.indexOf(s.decision)], py[k], JSON.stringify(c));
    if (s.state === "disputed") assert.equal(s.rating, rules.disputed);
  });
  // Every state, in number.
  for (const st of ["final", "earlier", "open", "disputed", "agreed"]) assert.ok(states[st] > 50, JSON.stringify(states));
});
