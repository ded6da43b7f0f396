// seedreport in a real browser (Debian's chromium, headless) on a made-up
// cohort of 40 scans with every flag, a review through quorral-cohort on
// a cohort it runs, and seedreport's command line on bad input.
// Environment: SEEDREPORT (the program, beside quorral-scan),
// REPORT_NODE_DIR (puppeteer-core, see npmdeps.sh), BUILD_DIR (optional:
// the cohort's review runs the programs there, and the install test
// installs them).
"use strict";
const { test, describe, before, after, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync, execFileSync } = require("node:child_process");
const { pathToFileURL } = require("node:url");
const { launch } = require("./browser.js");

const prog = process.env.SEEDREPORT;
const python = "/usr/bin/python3";
const tmp = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "seedreport-test-"));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function run(args, opts = {}) {
  const r = spawnSync(prog, args, { encoding: "utf8", ...opts });
  return { status: r.status, out: r.stdout, err: r.stderr };
}

function cohort(name) {
  const dir = path.join(tmp, name);
  execFileSync(python, [path.join(__dirname, "makecohort.py"), dir]);
  return dir;
}

// Every file below a folder with its bytes, to see that nothing changed.
function snapshot(dir) {
  const out = {};
  for (const n of fs.readdirSync(dir, { recursive: true }).sort()) {
    const p = path.join(dir, n);
    out[n] = fs.statSync(p).isFile() ? fs.readFileSync(p, "latin1") : "<dir>";
  }
  return out;
}

// A path's kind and content: a link's target, a file's bytes, a folder's files.
function state(p) {
  const st = fs.lstatSync(p);
  if (st.isSymbolicLink()) return "link to " + fs.readlinkSync(p);
  return st.isDirectory() ? snapshot(p) : fs.readFileSync(p, "latin1");
}

// A screenshot's pixels, decoded in a blank page of the same browser (the
// report's own page may not read them): counts of the pixels each test
// function accepts, in each of the given column ranges.
async function pixelcounts(browser, png, ranges, kinds) {
  const q = await browser.newPage();
  try {
    return await q.evaluate(async (b64, ranges, kinds) => {
      const img = new Image();
      img.src = "data:image/png;base64," + b64;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const test = {
        green: (r, gr, b) => gr > 180 && r < 90 && b < 90,
        red: (r, gr, b) => r > 150 && gr < 110 && b < 110,
      };
      const out = ranges.map(() => Object.fromEntries(kinds.map((k) => [k, 0])));
      for (let i = 0; i < d.length; i += 4) {
        const x = (i / 4) % c.width;
        const k = ranges.findIndex(([a, b]) => x >= a && x < b);
        if (k < 0) continue;
        for (const kind of kinds) if (test[kind](d[i], d[i + 1], d[i + 2])) out[k][kind]++;
      }
      return out;
    }, png.toString("base64"), ranges, kinds);
  } finally {
    await q.close();
  }
}

// review.tsv as the page downloads it (through chromium's own download).
// (Or the file another button downloads.)
async function download(page, dir, click = () => page.click("#export"), name = "review.tsv") {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  fs.rmSync(file, { force: true });
  const s = await page.createCDPSession();
  await s.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir });
  await click();
  for (let n = 0; n < 200 && !fs.existsSync(file); n++) await new Promise((r) => setTimeout(r, 50));
  await s.detach();
  return fs.readFileSync(file, "utf8");
}

async function load(page, file) {
  await page.$eval("#importreport", (e) => { e.hidden = true; e.textContent = ""; });
  const input = await page.$("#import");
  await input.uploadFile(file);
  await page.waitForFunction(() => !document.getElementById("importreport").hidden);
  return page.$eval("#importreport", (e) => ({ text: e.textContent, bad: e.classList.contains("bad") }));
}

const HEAD = "scan\tside\trating\tnote\tx\ty\tz\trater\ttime\n";

// What quorral-cohort review says of each review file, checked against a
// results table as the command checks it (null: taken).
function commandsays(table, files) {
  const py = "import json, os, sys\nfrom quorral.cohort import contract, results, review\n" +
    "contract.load(os.environ['QUORRAL_SCAN'])\n" +
    "rows, meta, err = results.parse(open(sys.argv[1], 'rb').read(), 0)\n" +
    "t = {(r.scan, r.side): r for r in rows}\n" +
    "print(json.dumps([review.parse(open(f, 'rb').read(), t)[1] for f in sys.argv[2:]]))";
  return JSON.parse(execFileSync(python, ["-B", "-c", py, table, ...files],
    { env: { ...process.env, PYTHONPATH: path.join(__dirname, "..", "..", "python"),
      QUORRAL_SCAN: path.join(path.dirname(prog), "quorral-scan") } }).toString());
}

const rowsel = (scan, side) => `tr[data-scan="${scan.replace(/"/g, '\\"')}"][data-side="${side}"]`;

// A row's part, in view: rows out of view are not laid out until they
// come into it (a frame later).
async function inview(page, sel) {
  await page.$eval(sel, (e) => e.scrollIntoView({ block: "center" }));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return sel;
}
async function clickrow(page, sel) { await page.click(await inview(page, sel)); }

async function openpage(browser, index, w = 1280, h = 900) {
  const page = await browser.newPage();
  await page.setViewport({ width: w, height: h });
  await page.goto(pathToFileURL(index).href, { waitUntil: "load" });
  await page.waitForSelector("html[data-ready='1']");
  return page;
}

describe("the page", () => {
  let browser, page, dir, expect;
  const requests = [];

  before(async () => {
    dir = cohort("page");
    expect = JSON.parse(fs.readFileSync(path.join(dir, "expected.json"), "utf8"));
    const r = run([path.join(dir, "results.tsv"), path.join(dir, "report")]);
    assert.equal(r.status, 0, r.out);
    fs.rmSync(path.join(dir, "pics", "ct02-l-view.png"));
    browser = await launch();
    page = await browser.newPage();
    page.on("request", (q) => requests.push(q.url()));
    page.on("pageerror", (e) => requests.push("pageerror: " + e.message));
    await page.goto(pathToFileURL(path.join(dir, "report", "index.html")).href, { waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
  });
  after(async () => { if (browser) await browser.close(); });
  // Each test starts from the page as it opens, with no review kept.
  afterEach(async () => {
    await page.emulateMediaType(null);
    await page.setViewport({ width: 1280, height: 900 });
    await page.evaluate(() => localStorage.clear());
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
  });

  const rowsshown = () => page.$$eval("#seeds tbody tr", (trs) => trs.map((t) => ({
    key: t.dataset.scan + "\t" + t.dataset.side,
    flags: t.dataset.flags ? t.dataset.flags.split(" ").sort() : [],
    meas: t.querySelector("td.meas").textContent,
    scantext: t.querySelector("th.scan").textContent,
    rating: t.dataset.rating,
  })));
  const keysof = (f) => Object.keys(expect.rows).filter(f).sort();

  test("the summary counts the scans, seeds, failures, flagged and clean seeds", async () => {
    const got = await page.$$eval(".summary .stat", (s) =>
      Object.fromEntries(s.map((d) => [d.id.slice(4), +d.querySelector("dd").textContent])));
    assert.deepEqual(got, expect.summary);
    const pct = await page.$eval("#sum-clean .pct", (e) => e.textContent);
    assert.match(pct, /^[0-9.]+% of seeds$/);
    assert.ok(Math.abs(parseFloat(pct) - 100 * expect.summary.clean / expect.summary.seeds) <= 0.05, pct);
    assert.equal(await page.$eval("#run-date", (e) => e.textContent), "2026-12-11T08:30:00Z");
    assert.equal(await page.$eval("#run-version", (e) => e.textContent), "1.1.0");
    // The run's options, and the adds where seeds were imported with others.
    assert.equal(await page.$eval("#run-options", (e) => e.textContent), "add=1024 mask= sides=l,r");
    assert.equal(await page.$eval("#run-adds", (e) => e.textContent),
      `1024 (${expect.summary.seeds - 2} seeds), 0 (2 seeds)`);
  });

  test("each flag shows on its rows and nowhere else", async () => {
    const got = await rowsshown();
    assert.equal(got.length, Object.keys(expect.rows).length);
    for (const r of got) assert.deepEqual(r.flags, expect.rows[r.key].flags, r.key);
    // Every flag occurs (meas 0 and the copies of one scan among them),
    // and the explanations count them.
    const counts = {};
    for (const v of Object.values(expect.rows)) for (const f of v.flags) counts[f] = (counts[f] || 0) + 1;
    assert.deepEqual(Object.keys(counts).sort(), ["addguessed", "clamped", "close", "duplicate", "failed",
      "firstvolume", "low", "negative", "nocand", "noorient", "other", "outlier", "outside", "tilt", "uneven",
      "zero"]);
    for (const [f, n] of Object.entries(counts)) {
      assert.equal(await page.$eval("#flag-" + f + " .count", (e) => +e.textContent), n, f);
    }
    assert.deepEqual(keysof((k) => expect.rows[k].flags.includes("duplicate")),
      ["dup/B.nii.gz\tl", "dup/B.nii.gz\tr", "dup/a.nii.gz\tl", "dup/a.nii.gz\tr"]);
    assert.match(await page.$eval("#flag-negative .why", (e) => e.textContent), /-a 1024/);
    assert.match(await page.$eval("#flag-outlier .why", (e) => e.textContent), /above the cohort's median/);
    assert.match(await page.$eval("#flag-low .why", (e) => e.textContent), /below the cohort's median/);
    // A failed run shows its step and line.
    const line = await page.$eval(rowsel("ct03.nii.gz", "r") + " td.status", (e) => e.textContent);
    assert.match(line, /failed at quorral.*can't read image ct03 slice: 5/);
  });

  test("the import's warnings share one colour, whatever their kind; noorient keeps its own", async () => {
    const bg = (sel) => page.$$eval(sel, (es) => [...new Set(es.map((e) => getComputedStyle(e).backgroundColor))]);
    const kinds = ["addguessed", "clamped", "firstvolume", "other", "tilt", "uneven"];
    const warn = await bg(kinds.map((k) => "#seeds .badge.flag-" + k + ", #flag-" + k + " button").join(", "));
    assert.equal(warn.length, 1, warn.join(" "));
    const plain = await bg("#seeds .badge.flag-failed");
    const noorient = await bg("#seeds .badge.flag-noorient, #flag-noorient button");
    assert.equal(noorient.length, 1);
    assert.notEqual(warn[0], "rgb(119, 119, 119)");
    assert.notEqual(warn[0], noorient[0]);
    assert.notEqual(warn[0], plain[0]);
  });

  test("table text is shown as text", async () => {
    const got = await rowsshown();
    assert.ok(got.some((r) => r.scantext === "ct 28 <b>&amp;.nii.gz"));
    assert.equal(await page.$$eval("#seeds tbody b", (b) => b.filter((e) => !e.closest(".status")).length), 0);
  });

  test("sorting: numbers, centres by cx, cy, cz, names case-blind and by number", async () => {
    const col = (sel) => page.$$eval("#seeds tbody tr", (trs, s) => trs.map((t) => t.querySelector(s).textContent), sel);
    const coll = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
    const triple = (t) => t.split(", ").map(Number);
    const lex = (a, b) => { for (let k = 0; k < 3; k++) if (a[k] !== b[k]) return a[k] - b[k]; return 0; };
    const cases = [
      ["meas", "td.meas", (v) => v.filter((x) => x !== "").map(Number), (a, b) => a - b],
      ["centre", "td.centre", (v) => v.filter((x) => x !== "").map(triple), lex],
      ["scan", "th.scan", (v) => v, (a, b) => coll.compare(a, b)],
    ];
    for (const [key, sel, values, order] of cases) {
      for (const dir of [1, -1]) {
        await page.click(`th[data-key='${key}']`);
        const got = values(await col(sel));
        assert.deepEqual(got, [...got].sort((a, b) => dir * order(a, b)), key + " " + dir);
        assert.equal(await page.$eval(`th[data-key='${key}']`, (e) => e.getAttribute("aria-sort")),
          dir > 0 ? "ascending" : "descending");
      }
      // Empty values (failed runs, unknown centres) last both ways.
      const all = await col(sel);
      assert.ok(all.indexOf("") < 0 || all.slice(all.indexOf("")).every((v) => v === ""), key);
    }
    // The cases the old order got wrong.
    await page.click("th[data-key='centre']");
    const centres = (await col("td.centre")).filter((v) => v);
    assert.ok(centres.indexOf("32, 32, 2") < centres.indexOf("32, 32, 16"));
    await page.click("th[data-key='scan']");
    const names = await col("th.scan");
    assert.ok(names.indexOf("sub-9.nii.gz") < names.indexOf("sub-10.nii.gz"));
    assert.ok(names.indexOf("dup/a.nii.gz") < names.indexOf("dup/B.nii.gz"));
  });

  test("filtering by a flag, by a flag's button and by scan name", async () => {
    const want = (f) => keysof((k) => expect.rows[k].flags.includes(f));
    for (const f of ["outlier", "low", "zero", "duplicate", "noorient", "close", "outside", "nocand",
      "clamped", "firstvolume", "tilt", "uneven", "addguessed", "other"]) {
      await page.select("#filter-flag", f);
      const got = (await rowsshown()).map((r) => r.key).sort();
      assert.deepEqual(got, want(f), f);
    }
    await page.select("#filter-flag", "any");
    assert.equal((await rowsshown()).length, keysof((k) => expect.rows[k].flags.length).length);
    await page.select("#filter-flag", "");
    await page.click("#flag-failed button");
    assert.deepEqual((await rowsshown()).map((r) => r.key).sort(), want("failed"));
    assert.equal(await page.$eval("#filter-flag", (e) => e.value), "failed");
    await page.select("#filter-flag", "");
    await page.type("#filter-scan", "CT2");
    await page.waitForFunction(() => document.querySelectorAll("#seeds tbody tr").length === 18);
    const keys = (await rowsshown()).map((r) => r.key);
    assert.ok(keys.every((k) => k.startsWith("ct2") || k.startsWith("dicom/ct27")), keys.join());
  });

  test("pages of lines, of seeds or of scans", async () => {
    const n = Object.keys(expect.rows).length;
    await page.select("#pagesize", "50");
    assert.equal((await rowsshown()).length, 50);
    assert.match(await page.$eval("#pageinfo", (e) => e.textContent), new RegExp(`1–50 of ${n}, page 1 of 2`));
    await page.click("#next");
    assert.equal((await rowsshown()).length, n - 50);
    assert.equal(await page.$eval("#next", (e) => e.disabled), true);
    // One line a scan, l and r side by side.
    await page.select("#layout", "scan");
    const lines = await page.$$eval("#seeds tbody tr", (trs) => trs.map((t) => [t.dataset.scan,
      [...t.querySelectorAll("td.sidecell")].map((c) => c.dataset.side || "")]));
    assert.equal(lines.length, expect.summary.scans);
    assert.match(await page.$eval("#pageinfo", (e) => e.textContent), new RegExp(`scans 1–${expect.summary.scans} of ${expect.summary.scans},`));
    assert.deepEqual(lines.find((l) => l[0] === "ct07.nii.gz")[1], ["l", "r"]);
    assert.ok(lines.every((l) => l[1].join() === "l,r"));
    await page.select("#filter-flag", "outlier");
    const only = await page.$$eval("#seeds tbody tr", (trs) => trs.map((t) => t.dataset.scan + ":" +
      [...t.querySelectorAll("td.sidecell[data-side]")].map((c) => c.dataset.side).join()));
    assert.deepEqual(only.sort(), ["ct21.nii.gz:l", "ct23.nii.gz:r"]);
  });

  test("a view enlarges to its row's picture", async () => {
    for (const key of ["ct21.nii.gz\tl", "dicom/ct27\tr", "ct 28 <b>&amp;.nii.gz\tl"]) {
      const [scan, side] = key.split("\t");
      const thumb = await page.$(rowsel(scan, side) + " img.thumb");
      assert.equal(decodeURIComponent(await thumb.evaluate((e) => e.src)),
        decodeURIComponent(pathToFileURL(path.join(dir, expect.rows[key].view)).href));
      await clickrow(page, rowsel(scan, side) + " button.open");
      await page.waitForFunction(() => {
        const b = document.getElementById("viewer-img");
        return document.getElementById("viewer").open && b.complete && b.naturalWidth > 0;
      });
      const big = await page.$eval("#viewer-img", (b) => decodeURIComponent(b.src));
      assert.equal(big, decodeURIComponent(pathToFileURL(path.join(dir, expect.rows[key].picture)).href));
      const cap = await page.$eval("#viewer-caption", (e) => e.textContent);
      assert.ok(cap.startsWith(scan + " (" + side + ")"), cap);
      await page.keyboard.press("Escape");
      assert.equal(await page.$eval("#viewer", (e) => e.open), false);
    }
  });

  test("missing views show a placeholder", async () => {
    const miss = await page.$eval(rowsel("ct25.nii.gz", "l") + " td.pic", (e) => e.textContent);
    assert.equal(miss, "view missing: pics/ct25-l-view.png");
    const none = await page.$eval(rowsel("ct03.nii.gz", "r") + " td.pic .nopic", (e) => e.textContent);
    assert.equal(none, "no view");
    // A view removed after the report was made: the page notices once
    // the lazy thumbnail comes into view.
    await page.$eval(rowsel("ct02.nii.gz", "l"), (e) => e.scrollIntoView());
    await page.waitForFunction((s) => document.querySelector(s + " td.pic").textContent ===
      "view missing: pics/ct02-l-view.png", {}, rowsel("ct02.nii.gz", "l"));
  });

  test("the plots mark the flagged measures and lead to their seeds", async () => {
    assert.equal(await page.$$eval("#histogram rect.flag-outlier", (r) => r.length), 3);
    assert.equal(await page.$$eval("#histogram rect.flag-nocand", (r) => r.length), 1);
    assert.ok(await page.$$eval("#offsets-y circle.side-l", (c) => c.length) > 3);
    // A click on a bar or a bubble shows its seeds, and only those.
    const cases = [
      ["#histogram rect.flag-nocand", keysof((k) => expect.rows[k].flags.includes("nocand"))],
      ["#histogram rect.flag-negative", keysof((k) => expect.rows[k].flags.includes("negative"))],
      ["#offsets-y circle[data-rows]:last-of-type", null],
    ];
    for (const [sel, want] of cases) {
      const rows = await page.$eval(sel, (e) => e.dataset.rows.split(",").map(Number));
      await page.$eval(sel, (e) => e.dispatchEvent(new MouseEvent("click", { bubbles: true })));
      const got = (await rowsshown()).map((r) => r.key).sort();
      if (want) assert.deepEqual(got, want, sel);
      assert.equal(got.length, rows.length, sel);
      assert.equal(await page.$eval("#plotfilter", (e) => e.hidden), false);
      await page.click("#plotfilter-clear");
      assert.equal((await rowsshown()).length, Object.keys(expect.rows).length);
    }
    // A row under the pointer marks its bar and its bubbles.
    await page.hover(await inview(page, rowsel("ct21.nii.gz", "l") + " td.meas"));
    const hot = await page.$$eval("#plots .hot", (e) => e.map((x) => x.closest("svg").id + " " + x.getAttribute("class")));
    assert.deepEqual(hot.sort(), ["histogram bar flag-outlier hot", "offsets-y side-l hot", "offsets-z side-l hot"]);
  });

  test("the print layout: summary, flags, plots, the flagged and failed seeds, no controls", async () => {
    await page.emulateMediaType("print");
    const vis = (sel) => page.$eval(sel, (e) => getComputedStyle(e).display !== "none" && e.getClientRects().length > 0);
    for (const sel of [".summary", "#flags-section", "#histogram", "#printlist"]) assert.equal(await vis(sel), true, sel);
    for (const sel of [".controls", ".review", "#tablebox", "#flags-section .hint"]) assert.equal(await vis(sel), false, sel);
    const listed = await page.$$eval("#printlist figure", (f) => f.map((e) => e.querySelector("b").textContent));
    const want = keysof((k) => expect.rows[k].flags.length).map((k) => k.replace("\t", " "));
    assert.deepEqual(listed.sort(), want);
    assert.ok(await page.$eval("#printlist figure img", (i) => i.getAttribute("src").endsWith("-view.png")));
  });

  test("the keyboard: column heads sort, Tab reaches one seed", async () => {
    // Tab from the hint above the table to the meas head; Enter and Space sort.
    await page.click("#table-section > p.hint");
    let n = 0;
    while (n++ < 20 && !(await page.evaluate(() => document.activeElement.matches("th[data-key='meas']")))) {
      await page.keyboard.press("Tab");
    }
    assert.ok(n < 20, "no column head reached with Tab");
    await page.keyboard.press("Enter");
    assert.equal(await page.$eval("th[data-key='meas']", (e) => e.getAttribute("aria-sort")), "ascending");
    await page.keyboard.press(" ");
    assert.equal(await page.$eval("th[data-key='meas']", (e) => e.getAttribute("aria-sort")), "descending");
    const order = (await rowsshown()).map((r) => r.key);
    // On to the new order's first seed; one more Tab leaves the table.
    n = 0;
    while (n++ < 20 && !(await page.evaluate(() => document.activeElement.matches("button.open")))) {
      await page.keyboard.press("Tab");
    }
    assert.equal(await focused(), order[0]);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => !!document.activeElement.closest("#seeds tbody")), false);
  });

  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    const c = a.closest("td.sidecell[data-i], tr[data-i]");
    if (!c) return a.id ? "#" + a.id : a.tagName;
    return c.dataset.scan ? c.dataset.scan + "\t" + c.dataset.side : c.closest("tr").dataset.scan + "\t" + c.dataset.side;
  });
  // The enlarged seed, as "scan\tside".
  const title = () => page.$eval("#viewer-title", (e) => e.textContent.replace(/ (l|r)$/, "\t$1"));
  const ratings = async () => Object.fromEntries((await rowsshown()).filter((r) => r.rating).map((r) => [r.key, r.rating]));

  // [how, lines a page, the keys before the ratings, after them]
  const reviews = [
    ["in the table, across pages", "50", ["Tab", "Enter"], []],
    ["in the enlarged view", "100", ["Tab", "Enter", "Enter"], ["Escape"]],
  ];
  for (const [how, size, head, tail] of reviews) {
    test(`a whole review from opening the page ${how}: one key a seed, at most 5 more`, async () => {
      const order = (await rowsshown()).map((r) => r.key);
      // The page as it opens, at this many lines a page.
      await page.select("#pagesize", size);
      await page.evaluate(() => {
        document.body.tabIndex = -1;
        document.body.focus();
        document.body.removeAttribute("tabindex");
      });
      const keys = Object.keys(expect.rows);
      assert.equal(order.length, keys.length);
      let pressed = 0;
      for (const k of head) { await page.keyboard.press(k); pressed++; }
      // Each seed in the table's order, rated 1, 2, 3 in turn.
      const want = {};
      for (let k = 0; k < keys.length; k++) {
        const at = await page.$eval("#viewer", (v) => v.open) ? await title() : await focused();
        assert.equal(at, order[k], "seed " + k);
        await page.keyboard.press("123"[k % 3]);
        pressed++;
        want[at] = ["pass", "fail", "unsure"][k % 3];
      }
      for (const k of tail) { await page.keyboard.press(k); pressed++; }
      assert.ok(pressed <= keys.length + 5, pressed + " keys");
      // The focus stayed on the last seed.
      assert.equal(await focused(), order[order.length - 1]);
      await page.select("#pagesize", "100");
      assert.deepEqual(await ratings(), want);
      assert.equal(Object.keys(want).length, keys.length);
    });
  }

  test("the keyboard's path: arrows, a rating that moves on, focus kept to the last seed of a filter", async () => {
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "skip");
    await page.keyboard.press("Enter");
    const order = (await rowsshown()).map((r) => r.key);
    assert.equal(await focused(), order[0]);
    for (const [key, want] of [["ArrowDown", 1], ["ArrowDown", 2], ["ArrowUp", 1], ["End", order.length - 1],
      ["ArrowDown", order.length - 1], ["Home", 0]]) {
      await page.keyboard.press(key);
      assert.equal(await focused(), order[want], key);
    }
    // Rated out of the filter "not yet rated": on to the next, and after
    // the last, the line that says no seed is left; never the page.
    await page.select("#filter-rating", "unrated");
    await page.type("#filter-scan", "ct0");
    await page.waitForFunction(() => document.querySelectorAll("#seeds tbody tr").length === 18);
    const left = (await rowsshown()).map((r) => r.key);
    await page.$eval("#skip", (e) => e.click());
    for (let k = 0; k < left.length; k++) {
      assert.equal(await focused(), left[k], "seed " + k);
      await page.keyboard.press(k % 2 ? "3" : "1");
      assert.equal((await rowsshown()).length, left.length - k - 1);
    }
    assert.equal(await focused(), "#empty");
    assert.equal(await page.$eval("#empty", (e) => e.hidden), false);
  });

  test("the enlarged view's keys: a rating moves on, Page Up back, panning at 2x keeps the seed, nudges", async () => {
    const order = (await rowsshown()).map((r) => r.key);
    const k = order.indexOf("big512.nii.gz\tl");
    await clickrow(page, rowsel("big512.nii.gz", "l") + " button.open");
    await page.keyboard.press("2");
    assert.equal(await title(), order[k + 1]);
    await page.keyboard.press("PageUp");
    assert.equal(await title(), order[k]);
    assert.equal(await page.$eval("#viewer", (e) => e.dataset.rating), "fail");
    await page.waitForFunction(() => document.getElementById("viewer-img").complete);
    // Z twice: 2x.  The arrows pan; the seed stays.
    await page.keyboard.press("z");
    await page.keyboard.press("z");
    assert.equal(await page.$eval("#viewer [data-zoom='2']", (e) => e.getAttribute("aria-pressed")), "true");
    const scroll = () => page.$eval("#viewer-pic", (e) => [e.scrollLeft, e.scrollTop]);
    const s0 = await scroll();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    const s1 = await scroll();
    assert.ok(s1[0] > s0[0] && s1[1] > s0[1], s0 + " to " + s1);
    assert.equal(await title(), order[k]);
    // Shift and the arrows or the page keys move the seed a voxel.
    for (const [key, want] of [["ArrowRight", "265, 251, 147"], ["ArrowUp", "265, 250, 147"],
      ["PageUp", "265, 250, 148"], ["PageDown", "265, 250, 147"]]) {
      await page.keyboard.down("Shift");
      await page.keyboard.press(key);
      await page.keyboard.up("Shift");
      assert.equal(await page.$eval("#viewer-corr", (e) => e.textContent), "moved to " + want, key);
    }
    assert.equal(await title(), order[k]);
    // Focus stays in the dialog.
    for (let t = 0; t < 14; t++) {
      await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(() => !!document.activeElement.closest("#viewer")), "Tab " + t);
    }
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval("#viewer", (e) => e.open), false);
    assert.equal(await focused(), order[k]);
    const cells = await page.$eval(rowsel("big512.nii.gz", "l"), (t) =>
      [t.dataset.rating, ...["x", "y", "z"].map((a) => t.querySelector("td." + a).textContent)]);
    assert.deepEqual(cells, ["fail", "265", "250", "147"]);
  });

  test("everything the import said: in the caption whole, the options of the picture, every number whole on hover", async () => {
    await clickrow(page, rowsel("warn01.nii.gz", "r") + " button.open");
    const cap = await page.$eval("#viewer-caption", (e) => e.textContent);
    assert.ok(cap.includes(" \u2014 add 1024; voxel 0.5 \u00d7 0.5 \u00d7 1 mm; window centre 1064, width 80 \u2014 " +
      "warnings: gantry tilt 18.5\u00b0 resliced; uneven slices (1.1\u20137.0 mm) resliced to 1.1 mm \u2014 " +
      "flags: gantry tilt, uneven slices \u2014 pics/warn01-r.png"), cap);
    await page.keyboard.press("Escape");
    const cells = await page.$$eval("#seeds tbody td.meas", (t) => t.map((e) => [e.textContent, e.title]));
    assert.ok(cells.length > 70);
    for (const [text, title] of cells) assert.equal(title, text);
  });

  test("a picture drawn at half size: every voxel a click at 2x away, the ring on the seed; the full range", async () => {
    await clickrow(page, rowsel("half512.nii.gz", "l") + " button.open");
    await page.waitForFunction(() => document.getElementById("viewer-img").complete);
    await page.keyboard.press("z");
    await page.keyboard.press("z");
    // Panel k's first column; at 2x a voxel is one pixel on screen.
    const x0 = [0, 260, 520];
    const at = (k, across, down) => page.evaluate((px, py) => {
      const box = document.getElementById("viewer-pic");
      box.scrollLeft = px - box.clientWidth / 2;
      box.scrollTop = py - box.clientHeight / 2;
      const r = document.getElementById("viewer-img").getBoundingClientRect();
      return [Math.ceil(r.left + px), Math.ceil(r.top + py), r.left, r.top];
    }, 2 * x0[k] + across, down);
    // The rings: voxel v's middle at (v + 0.5) / 2 of the picture's pixels.
    const seed = [[0, 265, 251], [1, 265, 300 - 147], [2, 251, 300 - 147]];
    for (const [k, h, v] of seed) {
      const p = await at(k, h, v);
      const m = await page.$$eval("#viewer-stage .mark.found", (e, k) => {
        const r = e[k].getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
      }, k);
      assert.ok(Math.abs(m[0] - (p[2] + 2 * x0[k] + h + 0.5)) < 0.6 && Math.abs(m[1] - (p[3] + v + 0.5)) < 0.6,
        `ring ${k}: ${m} for ${p}`);
    }
    // Odd and even voxels, each panel.
    const cases = [
      [0, 267, 253, "267, 253, 147"], [0, 266, 250, "266, 250, 147"],
      [1, 101, 300 - 149, "101, 250, 149"], [1, 100, 300 - 150, "100, 250, 150"],
      [2, 333, 300 - 7, "100, 333, 7"], [2, 0, 0, "100, 0, 300"],
    ];
    for (const [k, h, v, want] of cases) {
      const p = await at(k, h, v);
      await page.mouse.click(p[0], p[1]);
      assert.equal(await page.$eval("#viewer-corr", (e) => e.textContent), "moved to " + want, `panel ${k} ${h} ${v}`);
    }
    // F: the full range, and back.
    assert.equal(await page.$eval("#viewer-full", (e) => e.hidden), false);
    await page.keyboard.press("f");
    assert.match(await page.$eval("#viewer-img", (e) => e.src), /half512-l-full\.png$/);
    assert.match(await page.$eval("#viewer-caption", (e) => e.textContent), /width 80 \(full range shown\).*pics\/half512-l-full\.png$/);
    await page.keyboard.press("f");
    assert.match(await page.$eval("#viewer-img", (e) => e.src), /half512-l\.png$/);
    await page.keyboard.press("Escape");
  });

  test("the 3080 x 1024 picture enlarged at 1280 x 720: box and seed in all three panels", async () => {
    await page.setViewport({ width: 1280, height: 720 });
    const key = "big512.nii.gz\tl";
    assert.equal(expect.rows[key].geometry, "2 1 0 1028 2056 3080 1024");
    await clickrow(page, rowsel("big512.nii.gz", "l") + " button.open");
    await page.waitForFunction(() => document.getElementById("viewer-img").complete);
    await new Promise((r) => setTimeout(r, 200));
    const b = await page.$eval("#viewer-img", (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height, scrollX, scrollY]; });
    // The whole picture, in the window.
    assert.ok(b[0] >= 0 && b[1] >= 0 && b[0] + b[2] <= 1280 && b[1] + b[3] <= 720, b.join());
    assert.ok(Math.abs(b[2] / b[3] - 3080 / 1024) < 0.01, b.join());
    // (The clip is in the document's coordinates.)
    const shot = await page.screenshot({ type: "png", clip: { x: b[0] + b[4], y: b[1] + b[5], width: b[2], height: b[3] } });
    const s = b[2] / 3080;
    const panels = [[0, 1024], [1028, 2052], [2056, 3080]].map(([a, e]) => [Math.round(a * s) + 1, Math.round(e * s) - 1]);
    const got = await pixelcounts(browser, shot, panels, ["green", "red"]);
    got.forEach((c, k) => {
      assert.ok(c.green > 0, "no green in panel " + k);
      assert.ok(c.red > 0, "no red in panel " + k);
    });
    // The green marks sit on the seed (264, 251, 147) of each panel.
    // (panel's first pixel column, voxel across, voxel down; head up)
    const seed = [[0, 264, 251], [1028, 264, 300 - 147], [2056, 251, 300 - 147]];
    const marks = await page.$$eval("#viewer-stage .mark.found", (m) => m.map((e) => {
      const r = e.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    }));
    marks.forEach((m, k) => {
      const px = seed[k][0] + seed[k][1] * 2 + 1, py = seed[k][2] * 2 + 1;
      assert.ok(Math.abs(m[0] - (b[0] + px * s)) < 2 && Math.abs(m[1] - (b[1] + py * s)) < 2, "mark " + k + ": " + m);
    });
    // At 1x every pixel of the picture shows, the box scrolling.
    await page.click("#viewer [data-zoom='1']");
    assert.deepEqual(await page.$eval("#viewer-img", (e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]), [3080, 1024]);
  });

  test("a click on a panel moves the seed; the download holds the clicked voxel", async () => {
    await page.setViewport({ width: 1280, height: 720 });
    await clickrow(page, rowsel("big512.nii.gz", "l") + " button.open");
    await page.waitForFunction(() => document.getElementById("viewer-img").complete);
    // At 2x each voxel is 4 pixels on screen: a click at a voxel's middle.
    await page.click("#viewer [data-zoom='2']");
    // Panel k's first pixel column, zoom 2: (column, row) of the voxel
    // across and down; the seed each click gives, the third coordinate kept.
    const x0 = [0, 1028, 2056];
    const cases = [
      [0, 300, 200, [300, 200, 147]],
      [1, 310, 300 - 100, [310, 200, 100]],
      [2, 220, 300 - 120, [310, 220, 120]],
    ];
    for (const [k, h, v, want] of cases) {
      const at = await page.evaluate((px, py) => {
        const box = document.getElementById("viewer-pic");
        box.scrollLeft = px - box.clientWidth / 2;
        box.scrollTop = py - box.clientHeight / 2;
        const r = document.getElementById("viewer-img").getBoundingClientRect();
        return [r.left + px, r.top + py];
      }, (x0[k] + h * 2 + 1) * 2, (v * 2 + 1) * 2);
      await page.mouse.click(at[0], at[1]);
      assert.equal(await page.$eval("#viewer-corr", (e) => e.textContent), "moved to " + want.join(", "), "panel " + k);
      assert.equal(await page.$$eval("#viewer-stage .mark.moved:not([hidden])", (m) => m.length), 3);
    }
    await page.keyboard.press("3");
    await page.keyboard.press("Escape");
    const cells = await page.$eval(rowsel("big512.nii.gz", "l"), (t) =>
      ["x", "y", "z"].map((a) => t.querySelector("td." + a).textContent));
    assert.deepEqual(cells, ["310", "220", "120"]);
    const text = await download(page, path.join(dir, "dl-click"));
    const lines = text.split("\n");
    assert.equal(lines[0], "scan\tside\trating\tnote\tx\ty\tz\trater\ttime");
    const row = lines.find((l) => l.startsWith("big512.nii.gz\tl\t")).split("\t");
    assert.deepEqual(row.slice(0, 7), ["big512.nii.gz", "l", "unsure", "", "310", "220", "120"]);
    assert.match(row[8], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  test("ratings kept between visits; exported, loaded into a fresh browser, the same", async () => {
    await page.$eval("#rater", (e) => { e.value = "ann\tx"; e.dispatchEvent(new Event("change")); });
    await clickrow(page, rowsel("ct01.nii.gz", "l") + " button[data-rate='pass']");
    await clickrow(page, rowsel("ct01.nii.gz", "r") + " button[data-rate='fail']");
    await clickrow(page, rowsel("dup/a.nii.gz", "l") + " button[data-rate='unsure']");
    await clickrow(page, rowsel("ct29.nii.gz", "r") + " button.open");
    await page.$eval("#viewer-note", (e) => { e.value = "flat:\tlabel image?"; e.dispatchEvent(new Event("input")); });
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    const want = { "ct01.nii.gz\tl": "pass", "ct01.nii.gz\tr": "fail", "dup/a.nii.gz\tl": "unsure" };
    assert.deepEqual(await ratings(), want);
    // The filters by rating.
    for (const [f, n] of [["unrated", Object.keys(expect.rows).length - 3], ["pass", 1], ["fail", 1], ["unsure", 1]]) {
      await page.select("#filter-rating", f);
      assert.equal((await rowsshown()).length, n, f);
    }
    await page.select("#filter-rating", "");
    const first = await download(page, path.join(dir, "dl-a"));
    const lines = first.trimEnd().split("\n");
    assert.equal(lines.length, 5);
    assert.ok(lines.some((l) => /^ct29\.nii\.gz\tr\t\tflat: label image\?\t\t\t\tann x\t/.test(l)), first);
    // Kept by the browser for this run.
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
    assert.deepEqual(await ratings(), want);
    // A fresh browser: nothing, until the file is loaded; its decisions
    // are another rater's until this page's rater is named so.
    await page.evaluate(() => localStorage.clear());
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
    assert.deepEqual(await ratings(), {});
    assert.equal(await page.$eval("#raterask", (e) => e.hidden), false);
    const file = path.join(dir, "dl-a", "review.tsv");
    const got = await load(page, file);
    assert.equal(got.bad, false, got.text);
    assert.equal(got.text, "review.tsv: 4 rows read, 4 taken; decisions of ann x shown beside this rater's.");
    assert.deepEqual(await ratings(), {});
    assert.match(await page.$eval(rowsel("ct01.nii.gz", "l") + " .raters", (e) => e.textContent), /^ann x pass [0-9]/);
    await page.$eval("#rater", (e) => { e.value = "ann x"; e.dispatchEvent(new Event("change")); });
    assert.equal(await page.$eval("#raterask", (e) => e.hidden), true);
    assert.deepEqual(await ratings(), want);
    assert.equal(await download(page, path.join(dir, "dl-b")), first);
  });

  test("a second rater's file: shown beside this rater's; each rater's newer decision stands whole, at equal times the later", async () => {
    await clickrow(page, rowsel("ct01.nii.gz", "l") + " button[data-rate='pass']");
    await clickrow(page, rowsel("ct05.nii.gz", "l") + " button[data-rate='pass']");
    const d = fs.mkdtempSync(path.join(tmp, "review-"));
    const second = path.join(d, "second.tsv");
    fs.writeFileSync(second, HEAD +
      "ct01.nii.gz\tl\tfail\told\t\t\t\tbo\t2020-01-01T00:00:00Z\n" +
      "ct04.nii.gz\tr\tfail\tbox too low\t30\t31\t12\tbo\t2026-12-12T10:00:00Z\n" +
      "ct05.nii.gz\tl\tunsure\tbo's\t\t\t\tbo\t2099-01-01T00:00:00.5Z\n");
    const got = await load(page, second);
    assert.equal(got.bad, false);
    assert.equal(got.text, "second.tsv: 3 rows read, 3 taken; decisions of bo shown beside this rater's.");
    // This rater's (the unnamed one's) ratings stay; bo's are beside them.
    const state = async () => page.$$eval("#seeds tbody tr[data-rating]:not([data-rating=''])",
      (t) => t.map((e) => [e.dataset.scan, e.dataset.side, e.dataset.rating, e.querySelector("td.x").textContent].join(" ")));
    assert.deepEqual((await state()).sort(), ["ct01.nii.gz l pass 40", "ct05.nii.gz l pass 32"]);
    assert.match(await page.$eval(rowsel("ct05.nii.gz", "l") + " .raters", (e) => e.textContent),
      /^disputed \(no name\) pass [0-9-]+ [0-9:]+ bo unsure 2099-01-01 00:00$/);
    // bo's older decision leaves bo's newer one standing, and this rater's.
    fs.writeFileSync(path.join(d, "older.tsv"), HEAD + "ct05.nii.gz\tl\tfail\t\t\t\t\tbo\t2098-01-01T00:00:00Z\n");
    assert.equal((await load(page, path.join(d, "older.tsv"))).text,
      "older.tsv: 1 rows read, 0 taken, 1 older than this page's decision of the rater on the seed and left out.");
    // At equal times the file loaded later stands.
    for (const [name, g] of [["a", "pass"], ["b", "fail"]]) {
      fs.writeFileSync(path.join(d, name + ".tsv"), HEAD + `ct06.nii.gz\tr\t${g}\t\t\t\t\tcy\t2099-01-01T00:00:00Z\n`);
      assert.match((await load(page, path.join(d, name + ".tsv"))).text, /1 rows read, 1 taken/);
    }
    const text = await download(page, path.join(d, "dl"));
    const rows = text.trimEnd().split("\n").slice(1).map((l) => l.split("\t"));
    const byseed = Object.fromEntries(rows.map((f) => [f[0] + " " + f[1] + " " + f[7], f]));
    assert.deepEqual(Object.keys(byseed), ["ct01.nii.gz l ", "ct01.nii.gz l bo", "ct04.nii.gz r bo", "ct05.nii.gz l ",
      "ct05.nii.gz l bo", "ct06.nii.gz r cy"]);
    // The second rater's reviews keep their rater and time.
    assert.deepEqual(byseed["ct05.nii.gz l bo"], ["ct05.nii.gz", "l", "unsure", "bo's", "", "", "", "bo", "2099-01-01T00:00:00.5Z"]);
    assert.deepEqual(byseed["ct04.nii.gz r bo"], ["ct04.nii.gz", "r", "fail", "box too low", "30", "31", "12", "bo", "2026-12-12T10:00:00Z"]);
    assert.deepEqual(byseed["ct01.nii.gz l bo"].slice(2), ["fail", "old", "", "", "", "bo", "2020-01-01T00:00:00Z"]);
    assert.deepEqual(byseed["ct06.nii.gz r cy"].slice(2), ["fail", "", "", "", "", "cy", "2099-01-01T00:00:00Z"]);
  });

  // (The other bad files that once got past the page, through the command itself, below.)
  test("a file the command refuses, the page refuses with the same line, and takes nothing", async () => {
    await clickrow(page, rowsel("ct01.nii.gz", "l") + " button[data-rate='pass']");
    const d = fs.mkdtempSync(path.join(tmp, "refused-"));
    const row = (f) => HEAD + f.join("\t") + "\n";
    const ok = ["ct05.nii.gz", "l", "pass", "", "", "", "", "bo", "2026-12-12T10:00:00Z"];
    const cases = [
      ["a failed side corrected", row(["ct03.nii.gz", "r", "fail", "", "1", "2", "3", "bo", "2026-12-12T10:00:00Z"])],
      ["not in the table", row(["nosuch.nii.gz", "l", "pass", "", "", "", "", "bo", "2026-12-12T10:00:00Z"])],
      ["header", "scan side rating\n"],
      ["rating", row(ok) + row(ok.slice(0, 1).concat("r", "maybe", ok.slice(3))).slice(HEAD.length)],
    ];
    const files = cases.map(([name, text]) => {
      const f = path.join(d, name + ".tsv");
      fs.writeFileSync(f, text);
      return f;
    });
    const said = commandsays(path.join(dir, "results.tsv"), files);
    const before = await ratings();
    for (const [k, [name]] of cases.entries()) {
      assert.ok(said[k], name + ": the command took it");
      const r = await load(page, files[k]);
      assert.equal(r.bad, true, name);
      assert.equal(r.text, `${name}.tsv: ${said[k]}; nothing taken.`);
      assert.deepEqual(await ratings(), before, name);
    }
    assert.equal(said[0], "line 2: scan ct03.nii.gz side r has no seed to correct (its run failed)");
  });

  test("no request leaves file://", async () => {
    // Scroll the whole table so that every lazy thumbnail loads.
    await page.$eval("#tablebox", (e) => e.scrollTo(0, e.scrollHeight));
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(requests.length > 10);
    assert.deepEqual(requests.filter((u) => !u.startsWith("file://")), []);
  });
});

describe("a review through quorral-cohort, its reruns and a second rater", { skip: !process.env.BUILD_DIR }, () => {
  const bin = process.env.BUILD_DIR;
  let browser, dir, out, index;
  const cohort = (...args) => spawnSync(path.join(bin, "quorral-cohort"), [...args, "--bin", bin], { encoding: "utf8", cwd: dir });
  const table = (name) => fs.readFileSync(path.join(out, name), "utf8").split("\n").filter((l) => l && !l.startsWith("#"))
    .map((l) => l.split("\t"));
  // The review columns of the table's rows: scan side rating note rater time.
  const reviewed = () => {
    const t = table("results.tsv");
    const c = (n) => t[0].indexOf(n);
    return t.slice(1).filter((f) => f[c("time")]).map((f) => ["scan", "side", "rating", "note", "rater", "time"].map((n) => f[c(n)]));
  };
  const rows = (text) => text.trimEnd().split("\n").slice(1).map((l) => l.split("\t"));

  before(async () => {
    dir = fs.mkdtempSync(path.join(tmp, "cohort-"));
    out = path.join(dir, "out");
    fs.mkdirSync(path.join(dir, "scans"));
    for (const p of ["p1", "p2", "p3"]) execFileSync(path.join(bin, "phantom"), [path.join(dir, "scans", p), "64", "64", "32"]);
    const r = cohort("run", "scans", "out");
    assert.equal(r.status, 0, r.stdout);
    index = path.join(out, "report", "index.html");
    browser = await launch();
  });
  after(async () => { if (browser) await browser.close(); });

  test("rater and time travel unchanged through the page, the command, the table and back; a second rater's decisions stand beside the first's", async () => {
    const ann = await openpage(browser, index);
    await ann.$eval("#rater", (e) => { e.value = "ann"; e.dispatchEvent(new Event("change")); });
    await clickrow(ann, rowsel("p1.hd", "l") + " button[data-rate='pass']");
    await clickrow(ann, rowsel("p1.hd", "r") + " button.open");
    await ann.type("#viewer-note", "edge of the bone?");
    await ann.click("#viewer [data-rate='fail']");
    await ann.keyboard.press("Escape");
    // p2's left seed a column to the right, by the keys.
    await clickrow(ann, rowsel("p2.hd", "l") + " button.open");
    await ann.waitForFunction(() => document.getElementById("viewer-img").complete);
    await ann.keyboard.down("Shift");
    await ann.keyboard.press("ArrowRight");
    await ann.keyboard.up("Shift");
    await ann.keyboard.press("3");
    await ann.keyboard.press("Escape");
    const first = await download(ann, path.join(dir, "ann"));
    const dl = rows(first);
    assert.deepEqual(dl.map((f) => [f[0], f[1], f[2], f[3], f[7]]), [["p1.hd", "l", "pass", "", "ann"],
      ["p1.hd", "r", "fail", "edge of the bone?", "ann"], ["p2.hd", "l", "unsure", "", "ann"]]);
    assert.ok(dl[2][4] !== "", "p2.hd l not moved");
    let r = cohort("review", "out", "ann/review.tsv");
    assert.equal(r.status, 0, r.stdout);
    assert.match(r.stdout, /^quorral-cohort: ann\/review.tsv: 3 reviews applied, 1 corrected seed\n/);
    // The command keeps each row as the page wrote it, and shows its rater and time.
    assert.deepEqual(table("reviews.tsv").slice(1).map((f) => f.slice(0, 9)), dl);
    assert.deepEqual(reviewed(), dl.map((f) => [f[0], f[1], f[2], f[3], f[7], f[8]]));
    // A fresh browser on the new report downloads the same rows.
    const fresh = await launch();
    try {
      const p = await openpage(fresh, index);
      assert.equal(await download(p, path.join(dir, "again")), first);
    } finally {
      await fresh.close();
    }

    // A second rater, later, in a browser of their own: fail where ann
    // passed.  The page shows ann's decisions beside bo's; bo's file holds
    // both raters' decisions, each whole.
    const other = await launch();
    let second;
    try {
      const bo = await openpage(other, index);
      await bo.$eval("#rater", (e) => { e.value = "bo"; e.dispatchEvent(new Event("change")); });
      await clickrow(bo, rowsel("p1.hd", "l") + " button[data-rate='fail']");
      second = rows(await download(bo, path.join(dir, "bo")));
    } finally {
      await other.close();
    }
    assert.deepEqual(second.map((f) => f.slice(0, 3).concat(f[7])), [["p1.hd", "l", "pass", "ann"],
      ["p1.hd", "l", "fail", "bo"], ["p1.hd", "r", "fail", "ann"], ["p2.hd", "l", "unsure", "ann"]]);
    assert.deepEqual([second[0], second[2], second[3]], dl);
    r = cohort("review", "out", "bo/review.tsv");
    assert.equal(r.status, 0, r.stdout);
    assert.match(r.stdout, /^quorral-cohort: bo\/review.tsv: 4 reviews applied, 1 corrected seed\n/);
    assert.match(r.stdout, /\nquorral-cohort: out\/agreement.tsv: 2 raters, 1 seed disputed\n/);
    // bo's decision is added beside ann's, never replacing it: p1 l is
    // disputed; ann's other seeds wait for bo's (and p2 l's correction
    // with them).
    const bo1 = second[1];
    assert.deepEqual(table("reviews.tsv").slice(1).map((f) => f.slice(0, 9)), second);
    assert.deepEqual(reviewed(), []);
    const t = table("results.tsv");
    const c = (n) => t[0].indexOf(n);
    assert.deepEqual(t.slice(1, 4).map((f) => [f[c("scan")], f[c("side")], f[c("rating")], f[c("corrected")], f[c("ratings")]]), [
      ["p1.hd", "l", "disputed", "", "ann=pass bo=fail"], ["p1.hd", "r", "", "", "ann=fail"], ["p2.hd", "l", "", "", "ann=unsure"]]);
    assert.equal(fs.readFileSync(path.join(out, "agreement.tsv"), "utf8"),
      "rater1\trater2\tseeds\tagree\tkappa\nann\tbo\t1\t0\t0.000\n");
    // ann's file again: nothing changes, no row logged.
    r = cohort("review", "out", "ann/review.tsv");
    assert.equal(r.status, 0, r.stdout);
    assert.match(r.stdout, /^quorral-cohort: ann\/review.tsv: 3 reviews applied, 1 corrected seed\n/);
    // Every decision applied, once, with what it replaced (of its rater).
    const log = table("reviews-log.tsv");
    const lc = (n) => log[0].indexOf(n);
    assert.deepEqual(log.slice(1).map((f) => [f[lc("file")], f[lc("scan")], f[lc("side")], f[lc("rating")], f[lc("rater")],
      f[lc("time")], f[lc("oldrating")], f[lc("oldrater")], f[lc("oldtime")]]), [
      ["ann/review.tsv", "p1.hd", "l", "pass", "ann", dl[0][8], "", "", ""],
      ["ann/review.tsv", "p1.hd", "r", "fail", "ann", dl[1][8], "", "", ""],
      ["ann/review.tsv", "p2.hd", "l", "unsure", "ann", dl[2][8], "", "", ""],
      ["bo/review.tsv", "p1.hd", "l", "fail", "bo", bo1[8], "", "", ""],
    ]);
    // ann's page, which keeps her pass, shows bo's fail beside it, with
    // their times, and the seed disputed; so does the enlarged view.
    await ann.reload({ waitUntil: "load" });
    await ann.waitForSelector("html[data-ready='1']");
    assert.equal(await ann.$eval(rowsel("p1.hd", "l"), (e) => e.dataset.rating), "pass");
    const shown = (sel) => ann.$eval(sel, (e) => [e.querySelector(".standing") && e.querySelector(".standing").textContent,
      Array.from(e.querySelectorAll(".decision")).map((d) => [d.dataset.rater, d.querySelector("[class^='r-']").textContent,
        d.querySelector("time").getAttribute("datetime")])]);
    const want = ["disputed", [["ann", "pass", dl[0][8]], ["bo", "fail", bo1[8]]]];
    assert.deepEqual(await shown(rowsel("p1.hd", "l") + " .raters"), want);
    assert.match(await ann.$eval(rowsel("p1.hd", "l") + " .raters", (e) => e.textContent),
      new RegExp("ann pass " + dl[0][8].slice(0, 16).replace("T", " ") + ".*bo fail " + bo1[8].slice(0, 16).replace("T", " ")));
    await clickrow(ann, rowsel("p1.hd", "l") + " button.open");
    assert.deepEqual(await shown("#viewer-raters"), want);
    await ann.keyboard.press("Escape");
    await ann.close();
  });

  test("the disputed filter, blind mode, and a final decision made in the page and applied by the command", async () => {
    // Left by the test before: p1 l disputed (ann pass, bo fail), ann's
    // other seeds waiting for bo.
    const own = await launch();
    try {
      const page = await openpage(own, index);
      const lines = () => page.$$eval("#seeds tbody tr", (t) => t.map((e) => e.dataset.scan + " " + e.dataset.side));
      await page.select("#filter-rating", "disputed");
      assert.deepEqual(await lines(), ["p1.hd l"]);
      // Blind: another rater sees no one's decisions on a seed before rating it.
      await page.select("#filter-rating", "");
      await page.$eval("#rater", (e) => { e.value = "dee"; e.dispatchEvent(new Event("change")); });
      await page.click("#blind");
      const raters = (scan, side) => page.$eval(rowsel(scan, side) + " .raters", (e) => e.textContent);
      assert.equal(await raters("p1.hd", "l"), "2 decisions hidden until you rate");
      assert.equal(await raters("p1.hd", "r"), "1 decision hidden until you rate");
      await clickrow(page, rowsel("p1.hd", "r") + " button.open");
      assert.equal(await page.$eval("#viewer-raters", (e) => e.textContent), "1 decision hidden until you rate");
      await page.keyboard.press("1");
      await page.keyboard.press("Escape");
      // The table's rule, as if dee's decision were applied: the raters are
      // ann, bo and dee; p1 r (ann fail, dee pass) waits for bo, p1 l (ann
      // pass, bo fail) for dee: neither has a standing yet.
      assert.match(await raters("p1.hd", "r"), /^ann fail .* dee pass /);
      assert.match(await raters("p1.hd", "l"), /hidden/);
      await page.select("#filter-rating", "disputed");
      assert.deepEqual(await lines(), []);
      await page.select("#filter-rating", "");
      await page.click("#blind");
      assert.match(await raters("p1.hd", "l"), /^ann pass .* bo fail /);
      // dee's decision is taken back: dee is no rater of this cohort, and
      // p1 l is disputed again.
      await clickrow(page, rowsel("p1.hd", "r") + " button[data-rate='pass']");
      assert.match(await raters("p1.hd", "r"), /^ann fail [0-9-]+ [0-9:]+$/);
      assert.match(await raters("p1.hd", "l"), /^disputed ann pass .* bo fail /);
      // A final decision settles p1 l: made with the explicit control, it
      // leaves the disputed filter and is saved apart.
      await page.$eval("#rater", (e) => { e.value = "cy"; e.dispatchEvent(new Event("change")); });
      await page.click("#finalmode");
      await page.select("#filter-rating", "disputed");
      await clickrow(page, rowsel("p1.hd", "l") + " button[data-rate='pass']");
      assert.deepEqual(await lines(), []);
      const fin = rows(await download(page, path.join(dir, "cy"), () => page.click("#exportfinal"), "review-final.tsv"));
      assert.deepEqual(fin.map((f) => f.slice(0, 3).concat(f[7])), [["p1.hd", "l", "pass", "cy"]]);
      // Without final decisions the page's review.tsv holds the raters' alone.
      assert.deepEqual(rows(await download(page, path.join(dir, "cy"))).map((f) => f[7]), ["ann", "bo", "ann", "ann"]);
      const r = cohort("review", "out", "cy/review-final.tsv", "--final");
      assert.equal(r.status, 0, r.stdout);
      assert.match(r.stdout, /^quorral-cohort: cy\/review-final.tsv: 1 final review applied, 0 corrected seeds\n/);
      const t = table("results.tsv");
      const c = (n) => t[0].indexOf(n);
      assert.deepEqual([t[1][c("rating")], t[1][c("rater")], t[1][c("time")], t[1][c("ratings")]],
        ["pass", "cy", fin[0][8], "ann=pass bo=fail"]);
      assert.deepEqual(rows(fs.readFileSync(path.join(out, "accepted.tsv"), "utf8")).map((f) => f.slice(0, 2)), [["p1.hd", "l"]]);
      assert.equal(table("reviews-log.tsv").slice(-1)[0][1], "cy/review-final.tsv (final)");
      // The page made anew shows the seed settled.
      await page.reload({ waitUntil: "load" });
      await page.waitForSelector("html[data-ready='1']");
      assert.match(await raters("p1.hd", "l"), /^pass ann pass .* bo fail .* cy final pass /);
      await page.close();
    } finally {
      await own.close();
    }
  });

  test("reruns keep the page's review; a changed scan's is set aside, said and downloadable; an earlier page's offered back", async () => {
    const page = await openpage(browser, index);
    await clickrow(page, rowsel("p3.hd", "l") + " button[data-rate='pass']");
    await clickrow(page, rowsel("p3.hd", "r") + " button[data-rate='unsure']");
    const rated = () => page.$$eval("#seeds tbody tr", (t) => Object.fromEntries(t.filter((e) => e.dataset.rating)
      .map((e) => [e.dataset.scan + " " + e.dataset.side, e.dataset.rating])));
    const before = await rated();
    assert.equal(before["p3.hd l"], "pass");
    const rerun = async () => {
      const r = cohort("run", "scans", "out");
      assert.equal(r.status, 0, r.stdout);
      await page.reload({ waitUntil: "load" });
      await page.waitForSelector("html[data-ready='1']");
    };
    await rerun();
    assert.deepEqual(await rated(), before);
    assert.equal(await page.$eval("#setaside", (e) => e.hidden), true);
    // p3 changes: its reviews are set aside, with a line that names them.
    const t = new Date(Date.now() - 3600e3);
    fs.utimesSync(path.join(dir, "scans", "p3.hd"), t, t);
    await rerun();
    const now = await rated();
    assert.equal(now["p3.hd l"], undefined);
    assert.equal(now["p3.hd r"], undefined);
    assert.equal(await page.$eval("#setaside", (e) => e.hidden), false);
    assert.match(await page.$eval("#setaside", (e) => e.textContent),
      /^The reviews of 2 seeds are set aside: their scans changed since \(p3\.hd l, p3\.hd r\)\./);
    const aside = await download(page, path.join(dir, "aside"),
      () => page.$$eval("#setaside button", (b) => b[0].click()), "review-set-aside.tsv");
    assert.deepEqual(rows(aside).map((f) => f.slice(0, 3)), [["p3.hd", "l", "pass"], ["p3.hd", "r", "unsure"]]);
    const r = cohort("review", "out", "aside/review-set-aside.tsv");
    assert.equal(r.status, 0, r.stdout);
    // Kept until forgotten, and forgotten with a line.
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
    await page.$$eval("#setaside button", (b) => b[1].click());
    assert.equal(await page.$eval("#importreport", (e) => e.textContent), "2 reviews set aside forgotten.");
    // The button is gone; the focus is on the line that says so.
    assert.equal(await page.evaluate(() => document.activeElement.id), "importreport");

    // What an earlier page kept under its run's date: offered, taken.
    await page.evaluate(() => localStorage.setItem("seedreport-review " +
      JSON.stringify(["2026-01-01T00:00:00Z", "add= mask= sides=l,r", "0.9.0"]),
      JSON.stringify({ "p2.hd\tr": { rating: "unsure", note: "from the old page", rater: "", time: "2026-01-01T00:00:00Z" },
        "gone.hd\tl": { rating: "pass", note: "", rater: "", time: "2026-01-01T00:00:00Z" } })));
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
    assert.match(await page.$eval("#earlier", (e) => e.textContent),
      /^An earlier report kept reviews of 1 seed of this table in this browser \(the run of 2026-01-01T00:00:00Z, options add= mask= sides=l,r\)\./);
    await page.$$eval("#earlier button", (b) => b[0].click());
    assert.equal(await page.$eval("#importreport", (e) => e.textContent), "Taken from the earlier report: 1 review.");
    // Its decision is the unnamed rater's, beside this page's rater's.
    const p2r = () => page.$eval(rowsel("p2.hd", "r") + " .raters", (e) => e.textContent);
    assert.match(await p2r(), /^\(no name\) unsure 2026-01-01 00:00$/);
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
    assert.equal(await page.$eval("#earlier", (e) => e.hidden), true);
    assert.match(await p2r(), /^\(no name\) unsure 2026-01-01 00:00$/);
    // What it kept of other seeds stays under its key.
    assert.deepEqual(await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem("seedreport-review " +
      JSON.stringify(["2026-01-01T00:00:00Z", "add= mask= sides=l,r", "0.9.0"]))))), ["gone.hd\tl"]);
    await page.close();
  });

  test("a file the command refuses, the page refuses with the same line", async () => {
    const page = await openpage(browser, index);
    const row = (f) => HEAD + f.join("\t") + "\n";
    const cases = [
      ["latin1", Buffer.concat([Buffer.from(HEAD + "p1.hd\tl\tpass\tcaf"), Buffer.from([0xe9]),
        Buffer.from("\t\t\t\tbo\t2026-12-12T10:00:00Z\n")])],
      ["month", row(["p1.hd", "l", "pass", "", "", "", "", "bo", "2026-13-45T10:00:00Z"])],
      ["day", row(["p1.hd", "l", "pass", "", "", "", "", "bo", "2026-02-30T10:00:00Z"])],
      ["fraction", row(["p1.hd", "l", "pass", "", "", "", "", "bo", "2026-12-12T10:00:00.1234567890Z"])],
      ["outside", row(["p1.hd", "l", "pass", "", "64", "0", "1", "bo", "2026-12-12T10:00:00Z"])],
    ];
    for (const [name, text] of cases) {
      fs.writeFileSync(path.join(dir, name + ".tsv"), text);
      const r = cohort("review", "out", name + ".tsv");
      assert.equal(r.status, 1, name + ": " + r.stdout);
      const m = r.stdout.match(/^quorral-cohort: (.*)\n$/);
      assert.ok(m, r.stdout);
      const got = await load(page, path.join(dir, name + ".tsv"));
      assert.equal(got.text, m[1] + "; nothing taken.", name);
    }
    await page.close();
  });

  test("an OUT reviewed under the release before several raters: its decisions shown as such, standing until a rater decides, never saved as a rater's", async () => {
    // A copy of OUT whose reviews.tsv is as that release wrote it: no
    // final column, a row a seed, the newer whoever rated.
    const old = path.join(dir, "old");
    fs.cpSync(out, old, { recursive: true });
    const t = table("results.tsv");
    const c = (n) => t[0].indexOf(n);
    const stamp = (scan, side) => t.find((f) => f[c("scan")] === scan && f[c("side")] === side)[c("stamp")];
    fs.writeFileSync(path.join(old, "reviews.tsv"), "scan\tside\trating\tnote\tx\ty\tz\trater\ttime\tstamp\n" +
      `p1.hd\tl\tpass\t\t\t\t\tann\t2026-12-12T14:00:00Z\t${stamp("p1.hd", "l")}\n` +
      `p1.hd\tr\tfail\t\t\t\t\tbo\t2026-12-12T15:00:00Z\t${stamp("p1.hd", "r")}\n`);
    let r = cohort("run", "scans", "old");
    assert.equal(r.status, 0, r.stdout);
    // A browser of its own: this one keeps the decisions of OUT's pages.
    const own = await launch();
    try {
      const page = await openpage(own, path.join(old, "report", "index.html"));
      const raters = (scan, side) => page.$eval(rowsel(scan, side) + " .raters", (e) => e.textContent);
      assert.equal(await raters("p1.hd", "l"), "ann earlier pass 2026-12-12 14:00");
      assert.equal(await raters("p1.hd", "r"), "bo earlier fail 2026-12-12 15:00");
      // They are no one's decisions of this page: its review.tsv holds none.
      assert.equal(await download(page, path.join(dir, "old-none")), HEAD);
      // A rater's decision on p1 r takes the seed over, as the table will.
      await page.$eval("#rater", (e) => { e.value = "cy"; e.dispatchEvent(new Event("change")); });
      await clickrow(page, rowsel("p1.hd", "r") + " button[data-rate='pass']");
      assert.match(await raters("p1.hd", "r"), /^pass cy pass [0-9-]+ [0-9:]+ bo earlier fail 2026-12-12 15:00$/);
      assert.equal(await raters("p1.hd", "l"), "ann earlier pass 2026-12-12 14:00");
      await download(page, path.join(dir, "old-cy"));
    } finally {
      await own.close();
    }
    r = cohort("review", "old", "old-cy/review.tsv");
    assert.equal(r.status, 0, r.stdout);
    const now = fs.readFileSync(path.join(old, "results.tsv"), "utf8").split("\n").filter((l) => l && !l.startsWith("#"))
      .map((l) => l.split("\t"));
    assert.deepEqual(now.slice(1, 3).map((f) => [f[c("rating")], f[c("rater")], f[c("ratings")]]),
      [["pass", "ann", ""], ["pass", "cy", "cy=pass"]]);
    assert.deepEqual(rows(fs.readFileSync(path.join(old, "accepted.tsv"), "utf8")).map((f) => f.slice(0, 2)),
      [["p1.hd", "l"], ["p1.hd", "r"]]);
  });
});

describe("tables that used to run off the screen", () => {
  let browser;
  const where = {};
  before(async () => {
    const dir = path.join(tmp, "long");
    execFileSync(python, [path.join(__dirname, "makecohort.py"), dir, "long"]);
    const main = cohort("fit");
    for (const [name, d] of [["report", dir], ["mainreport", main]]) {
      assert.equal(run([path.join(d, "results.tsv"), path.join(d, "report")]).status, 0);
      where[name] = path.join(d, "report", "index.html");
    }
    browser = await launch();
  });
  after(async () => { if (browser) await browser.close(); });

  // [report, filter, lines, window width]: every column in the window, no
  // page-wide sideways scroll, long text cut with the whole on hover.
  const cases = [
    ["report", "", "seed", 1280],
    ["report", "PAT00009", "seed", 1280],
    ["report", "", "scan", 1280],
    ["mainreport", "", "seed", 1280],
    ["mainreport", "", "scan", 1280],
  ];
  for (const [rep, filter, layout, w] of cases) {
    test(`${rep}, ${filter || "all"}, one line per ${layout}, at ${w} x 720`, async () => {
      const page = await openpage(browser, where[rep], w, 720);
      try {
        await page.select("#layout", layout);
        if (filter) {
          await page.type("#filter-scan", filter);
          await page.waitForFunction(() => document.querySelectorAll("#seeds tbody tr").length === 2);
        }
        const got = await page.evaluate(() => {
          const out = [];
          for (const c of document.querySelectorAll("#seeds thead th, #seeds tbody tr:first-child > *")) {
            const r = c.getBoundingClientRect();
            if (r.left < 0 || r.right > innerWidth) out.push(c.className + " " + r.left + ".." + r.right);
          }
          return { out, page: document.documentElement.scrollWidth, rowh: Math.max(...[...document.querySelectorAll("#seeds tbody tr")].map((t) => t.getBoundingClientRect().height)) };
        });
        assert.deepEqual(got.out, []);
        assert.ok(got.page <= w, "page " + got.page + " wide");
        assert.ok(got.rowh < 200, "a line " + got.rowh + " high");
        // Cut text keeps the whole on hover.
        const titles = await page.$$eval("#seeds tbody [title]", (t) => t.map((e) => e.title));
        if (rep === "report" && filter) {
          assert.ok(titles.some((t) => t.length === 2000 && t.startsWith("quorral: word0 ")), "no whole line");
          assert.ok(titles.includes("PACS/PAT00009/1.3.12.2.1107.5.1.4.73400.300000000000000000000009"));
        }
        if (rep === "report" && !filter) assert.ok(titles.some((t) => t.length === 135));
      } finally {
        await page.close();
      }
    });
  }

  test("in a narrow window the table scrolls in its box and the scan column stays", async () => {
    const page = await openpage(browser, where.report, 800, 720);
    try {
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 800));
      const left = () => page.$eval("#seeds tbody th.scan", (e) => Math.round(e.getBoundingClientRect().left));
      const before = await left();
      const moved = await page.$eval("#tablebox", (b) => { b.scrollLeft = 300; return b.scrollLeft; });
      assert.ok(moved > 100, "the box did not scroll: " + moved);
      assert.equal(await left(), before);
      assert.ok(await page.$eval("#seeds thead th.col-meas", (e) => e.getBoundingClientRect().left < 800));
    } finally {
      await page.close();
    }
  });
});

describe("the command line", () => {
  const good = () => {
    const dir = cohort("cl" + Math.random().toString(36).slice(2, 8));
    return { dir, table: path.join(dir, "results.tsv"), text: fs.readFileSync(path.join(dir, "results.tsv"), "utf8") };
  };
  const head = "scan\tside\tx\ty\tz\tmeas\tstatus\tstep\tline\tpicture\tcolumns\trows\tslices\tcx\tcy\tcz\n";
  const okrow = "a.nii\tl\t40\t32\t16\t0.250000\tok\t\t\ta.png\t64\t64\t32\t32\t32\t16\n";

  test("usage and version", () => {
    const r = run([]);
    assert.equal(r.status, 1);
    assert.equal(r.out, " usage: seedreport TABLE OUTDIR\n");
    const release = fs.readFileSync(path.join(__dirname, "..", "..", "VERSION"), "utf8").split("\n")[0];
    const v = run(["--version"]);
    assert.equal(v.status, 0);
    assert.equal(v.out, "seedreport " + release + "\nLicensed under the Apache License, Version 2.0\n");
  });

  test("bad tables give one line and status 1, and no report", () => {
    const d = fs.mkdtempSync(path.join(tmp, "bad-"));
    const fifo = path.join(d, "fifo");
    execFileSync("mkfifo", [fifo]);
    const cases = [
      ["missing", null, /can't read table .*missing: No such file or directory$/],
      ["folder", "<dir>", /can't read table .*folder: not a regular file$/],
      ["fifo", "<fifo>", /can't read table .*fifo: not a regular file$/],
      ["empty", "", /no header line \(the table is empty\)$/],
      ["comments only", "# date: 2026-01-01T00:00:00Z\n", /no header line/],
      ["wrong header", head.replace("meas", "measure") + okrow, /line 1: wrong header, expecting the 32 columns scan side .* full region regionflags ratings \(or the first 29, 22, 17 or 16 of them\)$/],
      ["spaces", head.replace(/\t/g, " ") + okrow, /line 1: wrong header/],
      ["short row", head + okrow.replace("\tcz", "").replace(/\t16\n$/, "\n"), /line 2: 15 fields, expecting 16/],
      ["bad side", head + okrow.replace("\tl\t", "\tleft\t"), /line 2: side must be l or r, not 'left'/],
      ["bad status", head + okrow.replace("\tok\t", "\tOK\t"), /line 2: status must be ok or failed/],
      ["ok, no meas", head + okrow.replace("0.250000", ""), /line 2: meas is not a decimal number: ''/],
      ["bad x", head + okrow.replace("\t40\t", "\t4o\t"), /line 2: x is not a whole number: '4o'/],
      ["failed, bad step", head + "a\tl\t\t\t\t\tfailed\tparse\toops\t\t\t\t\t\t\t\n", /line 2: a failed run's step must be one of input, dcm2niix/],
      ["failed with seed", head + "a\tl\t1\t2\t3\t0.5\tfailed\tquorral\toops\t\t\t\t\t\t\t\n", /line 2: a failed run has no seed or meas/],
      ["bad size", head + okrow.replace("\t64\t64\t32\t", "\t0\t64\t32\t"), /line 2: columns must be at least 1/],
      ["twice", head + okrow + okrow, /line 3: scan a.nii side l again \(first on line 2\)/],
      ["not UTF-8", head + okrow + "b\xff\n", /line 3: not UTF-8 text/],
      ["bad date", "# date: yesterday\n" + head + okrow, /line 1: date is not ISO 8601/],
      ["meas too high", head + okrow + okrow.replace("a.nii", "b.nii").replace("0.250000", "123456.789000"),
        /line 3: meas above 9999\.99: '123456\.789000'$/],
      ["seed far out", head + okrow.replace("\t40\t32\t16\t", "\t40\t32\t39\t"),
        /line 2: seed 40 32 39 lies more than 6 slices outside the image \(64 x 64 x 32\)$/],
      ["seed far out twice", head + okrow.replace("\t40\t32\t16\t", "\t-4\t67\t16\t"),
        /line 2: seed -4 67 16 lies more than 3 columns or 3 rows outside the image/],
    ];
    for (const [name, text, re] of cases) {
      const file = path.join(d, name);
      if (text === "<dir>") fs.mkdirSync(file);
      else if (text === "<fifo>") fs.renameSync(fifo, file);
      else if (text !== null) fs.writeFileSync(file, /\xff/.test(text) ? Buffer.from(text, "latin1") : text);
      const out = path.join(d, "out-" + name);
      const r = run([file, out], { timeout: 20000 });
      assert.equal(r.status, 1, name + ": " + r.out);
      assert.equal(r.err, "", name);
      assert.equal(r.out.split("\n").length, 2, name + ": " + r.out);
      assert.ok(r.out.startsWith("seedreport: "), name + ": " + r.out);
      assert.match(r.out.trimEnd(), re, name);
      assert.equal(fs.existsSync(out), false, name);
    }
    // Nothing half-made stays beside the output.
    assert.deepEqual(fs.readdirSync(d).filter((n) => n.startsWith(".")), []);
  });

  test("a failed run leaves the older report as it was; a good one replaces it", () => {
    const { dir, table, text } = good();
    const out = path.join(dir, "report");
    assert.equal(run([table, out]).status, 0);
    const before = snapshot(out);
    const bad = path.join(dir, "bad.tsv");
    fs.writeFileSync(bad, text.replace("\tok\t", "\tfine\t"));
    const r = run([bad, out]);
    assert.equal(r.status, 1, r.out);
    assert.deepEqual(snapshot(out), before);
    // A second, different table: the new report stands whole in its place.
    fs.writeFileSync(table, text.split("\n").slice(0, 9).join("\n") + "\n");
    const r2 = run([table, out]);
    assert.equal(r2.status, 0, r2.out);
    assert.match(r2.out, /^seedreport: 5 seeds, \d+ flagged: .*report\/index.html\n$/);
    assert.deepEqual(Object.keys(snapshot(out)).sort(), [".seedreport", "geometry.js", "index.html", "lines.js",
      "order.js", "plots.js", "report.css", "report.js", "reviewfile.js", "rows.js", "seedview.js", "store.js",
      "viewer.js"]);
    assert.notEqual(snapshot(out)["index.html"], before["index.html"]);
    assert.deepEqual(fs.readdirSync(dir).filter((n) => n.startsWith(".seedreport")), []);
  });

  test("an output that is not a report is never replaced", () => {
    const { dir, table } = good();
    const cases = [
      ["a folder with other files", (p) => { fs.mkdirSync(p); fs.writeFileSync(path.join(p, "keep.txt"), "mine"); },
        /is a folder that holds no report; not replacing it$/],
      ["a file", (p) => fs.writeFileSync(p, "mine"), /exists and is not a folder$/],
      ["a link to a report", (p) => { fs.mkdirSync(p + "-real"); fs.writeFileSync(path.join(p + "-real", ".seedreport"), ""); fs.symlinkSync(p + "-real", p); },
        /exists and is not a folder$/],
    ];
    for (const [name, make, re] of cases) {
      const out = path.join(dir, name);
      make(out);
      const before = state(out);
      const r = run([table, out]);
      assert.equal(r.status, 255, name + ": " + r.out);
      assert.match(r.out.trimEnd(), re, name);
      assert.deepEqual(state(out), before, name);
    }
    const r = run([table, path.join(dir, "no", "such", "folder")]);
    assert.equal(r.status, 255, r.out);
    assert.match(r.out, /^seedreport: can't write .*folder: No such file or directory\n$/);
    // An empty folder is taken.
    fs.mkdirSync(path.join(dir, "emptyfolder"));
    assert.equal(run([table, path.join(dir, "emptyfolder")]).status, 0);
  });

  test("small and odd tables make whole pages", async () => {
    const cases = [
      ["header only", head, { scans: 0, seeds: 0, succeeded: 0, failed: 0, flagged: 0 }],
      ["failed, and a seed with no sizes or centre",
        head + "a\tl\t\t\t\t\tfailed\tinput\t\t\t\t\t\t\t\t\n" +
        "b\tr\t3\t4\t5\t9999.990000\tok\t\t\t\t\t\t\t\t\t\n",
        { scans: 2, seeds: 2, succeeded: 1, failed: 1, flagged: 1, clean: 0 }],
      ["CR LF line ends", (head + okrow).replace(/\n/g, "\r\n"),
        { scans: 1, seeds: 1, succeeded: 1, failed: 0, flagged: 0 }],
    ];
    const d = fs.mkdtempSync(path.join(tmp, "odd-"));
    const browser = await launch();
    try {
      for (const [name, text, want] of cases) {
        const table = path.join(d, name + ".tsv");
        fs.writeFileSync(table, text);
        const out = path.join(d, name);
        const r = run([table, out]);
        assert.equal(r.status, 0, name + ": " + r.out);
        const page = await browser.newPage();
        const errors = [];
        page.on("pageerror", (e) => errors.push(e.message));
        await page.goto(pathToFileURL(path.join(out, "index.html")).href, { waitUntil: "load" });
        await page.waitForSelector("html[data-ready='1']");
        const got = await page.$$eval(".summary .stat", (st) =>
          Object.fromEntries(st.map((e) => [e.id.slice(4), +e.querySelector("dd").textContent])));
        for (const k of Object.keys(want)) assert.equal(got[k], want[k], name + ": " + k);
        assert.equal(await page.$$eval("#seeds tbody tr", (t) => t.length), want.seeds, name);
        assert.equal(await page.$eval("#empty", (e) => e.hidden), want.seeds !== 0, name);
        assert.deepEqual(errors, [], name);
        await page.close();
      }
    } finally {
      await browser.close();
    }
  });

  test("without comment lines: the table's time and the tool's version", () => {
    const { dir, table, text } = good();
    fs.writeFileSync(table, text.replace(/^#.*\n/gm, ""));
    fs.utimesSync(table, new Date("2026-03-04T05:06:07Z"), new Date("2026-03-04T05:06:07Z"));
    assert.equal(run([table, path.join(dir, "r")]).status, 0);
    const html = fs.readFileSync(path.join(dir, "r", "index.html"), "utf8");
    const version = fs.readFileSync(path.join(__dirname, "..", "..", "VERSION"), "utf8").trim();
    assert.match(html, /<span id="run-date">2026-03-04T05:06:07Z \(the table's modification time\)<\/span>/);
    assert.match(html, new RegExp(`<span id="run-version">${version.replace(/\./g, "\\.")}</span>`));
  });

  test("installed, it finds its page and version, and its man page is clean", { skip: !process.env.BUILD_DIR }, () => {
    const prefix = fs.mkdtempSync(path.join(tmp, "prefix-"));
    execFileSync("cmake", ["--install", process.env.BUILD_DIR, "--prefix", prefix], { stdio: "ignore" });
    const { dir, table, text } = good();
    fs.writeFileSync(table, text.replace(/^#.*\n/gm, ""));
    const r = spawnSync(path.join(prefix, "bin", "seedreport"), [table, path.join(dir, "r")], { encoding: "utf8" });
    assert.equal(r.status, 0, r.stdout);
    const html = fs.readFileSync(path.join(dir, "r", "index.html"), "utf8");
    assert.match(html, /<span id="run-version">\d+\.\d+\.\d+<\/span>/);
    const page = path.join(prefix, "share", "man", "man1", "seedreport.1");
    const g = spawnSync("groff", ["-man", "-Tutf8", "-ww", "-z", page], { encoding: "utf8" });
    assert.equal(g.status, 0);
    assert.equal(g.stderr, "");
  });
});

describe("the grown region", () => {
  // Eight seeds: region flags on two, another flag (no candidate) on
  // one, the rest clean; a picture and a region outline each.
  let browser, page, dir;
  const seeds = [
    ["a.nii", "l", "0.250000", "90000 123.45", "leak"], ["a.nii", "r", "0.260000", "3840 7.68", ""],
    ["b.nii", "l", "9999.990000", "3700 7.40", ""], ["b.nii", "r", "0.270000", "3900 7.80", ""],
    ["c.nii", "l", "0.280000", "5000 10.00", "crosses"], ["c.nii", "r", "0.250000", "3800 7.60", ""],
    ["d.nii", "l", "0.260000", "3600 7.20", ""], ["d.nii", "r", "0.270000", "3750 7.50", ""],
  ];

  // A small grey RGB picture, or the outline overlay (grey and alpha).
  function png(file, w, h, alpha) {
    const zlib = require("node:zlib");
    const crc = (b) => { let c = ~0; for (const x of b) { c ^= x; for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1)); } return ~c >>> 0; };
    const chunk = (t, d) => {
      const l = Buffer.alloc(4); l.writeUInt32BE(d.length);
      const c = Buffer.alloc(4); c.writeUInt32BE(crc(Buffer.concat([Buffer.from(t), d])));
      return Buffer.concat([l, Buffer.from(t), d, c]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(w); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = alpha ? 4 : 2;
    const px = alpha ? 2 : 3, raw = Buffer.alloc(h * (1 + w * px), 0);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
      const i = y * (1 + w * px) + 1 + x * px;
      if (alpha) { raw[i] = 255; raw[i + 1] = y === 10 ? 255 : 0; } else raw[i] = raw[i + 1] = raw[i + 2] = 90;
    }
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr),
      chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]));
  }

  before(async () => {
    dir = path.join(tmp, "region");
    const head = "scan\tside\tx\ty\tz\tmeas\tstatus\tstep\tline\tpicture\tcolumns\trows\tslices\tcx\tcy\tcz" +
      "\twarnings\tview\tgeometry\trating\tnote\tcorrected\trater\ttime\tstamp\tadd\tvoxel\twindow\tfull" +
      "\tregion\tregionflags\tratings\n";
    let text = "# options: add=1024 mask= sides=l,r\n" + head;
    seeds.forEach(([scan, side, meas, region, flags], k) => {
      const pic = `scans/${scan}/${side}.png`;
      png(path.join(dir, pic), 60, 20, false);
      png(path.join(dir, `scans/${scan}/${side}-outline.png`), 60, 20, true);
      text += [scan, side, side === "l" ? 40 : 24, 30 + k, 16, meas, "ok", "", "", pic, 64, 64, 32, 32, 32, 16,
        "", "", "", "", "", "", "", "", "S", "1024", "1 1 2", "", "", region, flags, ""].join("\t") + "\n";
    });
    fs.writeFileSync(path.join(dir, "results.tsv"), text);
    const r = run([path.join(dir, "results.tsv"), path.join(dir, "report")]);
    assert.equal(r.status, 0, r.out);
    browser = await launch();
    page = await openpage(browser, path.join(dir, "report", "index.html"));
  });
  after(async () => { if (browser) await browser.close(); });

  test("region flags, the look-here-first order the keyboard follows, the volume and the outline's toggle", async () => {
    const stat = (id) => page.$eval("#sum-" + id + " dd", (e) => +e.textContent);
    assert.equal(await stat("look"), 3);
    assert.equal(await stat("regionflagged"), 2);
    const labels = await page.$eval("#flag-regionleak", (e) => e.textContent);
    assert.match(labels, /region leaks 1 The region grown from the seed box reached/);
    const shown = () => page.$$eval("#seeds tbody tr", (trs) => trs.map((t) =>
      [t.dataset.scan + " " + t.dataset.side, t.dataset.flags, t.querySelector("td.region").textContent]));
    assert.deepEqual((await shown())[0], ["a.nii l", "regionleak", "123.45 ml"]);
    await page.select("#order", "triage");
    assert.deepEqual((await shown()).map((r) => r[0]),
      ["a.nii l", "c.nii l", "b.nii l", "a.nii r", "b.nii r", "c.nii r", "d.nii l", "d.nii r"]);
    // The enlarged view steps through the seeds in that order.
    await clickrow(page, rowsel("a.nii", "l") + " button.open");
    const title = () => page.$eval("#viewer-title", (e) => e.textContent);
    const outline = () => page.$eval("#viewer-region", (e) => ({ hidden: e.hidden, src: decodeURIComponent(e.src) }));
    await page.waitForFunction(() => document.getElementById("viewer").open);
    assert.equal(await title(), "a.nii l");
    assert.equal(await page.$eval("#viewer-pos", (e) => e.textContent), "1 of 8");
    let o = await outline();
    assert.equal(o.hidden, false);
    assert.ok(o.src.endsWith("/scans/a.nii/l-outline.png"), o.src);
    await page.keyboard.press("o");
    assert.equal((await outline()).hidden, true);
    assert.equal(await page.$eval("#viewer-outline", (e) => e.getAttribute("aria-pressed")), "false");
    for (const want of ["c.nii l", "b.nii l", "a.nii r"]) {
      await page.keyboard.press("PageDown");
      assert.equal(await title(), want);
      // Hidden stays hidden from seed to seed, until shown again.
      assert.equal((await outline()).hidden, true);
    }
    await page.keyboard.press("O");
    o = await outline();
    assert.equal(o.hidden, false);
    assert.ok(o.src.endsWith("/scans/a.nii/r-outline.png"), o.src);
    await page.keyboard.press("Escape");
    // A column head's sort leaves the order's choice.
    await page.click("th.col-meas");
    assert.equal(await page.$eval("#order", (e) => e.value), "");
  });
});
