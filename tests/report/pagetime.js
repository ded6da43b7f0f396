// Times a report page in chromium: from navigation start until the page
// is interactive (its table drawn and its controls live: the mark the
// page sets); a sort by meas and a flag filter over the whole table at 100
// and at 1,000 lines a page, to the first frame after it, and at 1,000
// until every line of the page is made (median of RUNS loads, default 5,
// each in a new tab); then, at 1,000 lines a page, KEYS rating keys
// (default 50) and KEYS / 5 Escapes from the enlarged view, each from the
// key event's time stamp to the first frame after it (medians, with the
// range).
//   node pagetime.js INDEX.HTML [RUNS [KEYS]]
"use strict";
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { launch } = require("./browser.js");

function median(v) {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// The time from each key event's time stamp to the first frame after its
// handlers ran (they draw what the key changed before they return).
function watchkeys() {
  window.keytimes = [];
  window.addEventListener("keydown", (e) => {
    const t0 = e.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.keytimes.push(performance.now() - t0), 0));
  }, true);
}

async function open(browser, url) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("html[data-ready='1']");
  return page;
}

// One user action, timed inside the page up to the next frame; whole:
// until the page's last lines are made too (the page makes the lines past
// the first few hundred a part a task after it is drawn), then a frame.
const act = (page, sel, how, whole) => page.evaluate((s, h, w) => new Promise((done) => {
  const t0 = performance.now();
  const e = document.querySelector(s);
  if (h === "click") e.click();
  else { e.value = h; e.dispatchEvent(new Event("change")); }
  const frame = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  const wait = () => (document.querySelector("#seeds tbody").dataset.filling ? setTimeout(wait, 0) :
    frame(() => done(performance.now() - t0)));
  if (w) wait(); else frame(() => done(performance.now() - t0));
}), sel, how, !!whole);

async function keytimes(page) {
  const t = await page.evaluate(() => window.keytimes.splice(0));
  return t;
}

(async () => {
  const url = pathToFileURL(path.resolve(process.argv[2])).href;
  const runs = +(process.argv[3] || 5);
  const keys = +(process.argv[4] || 50);
  const browser = await launch();
  const t = { ready: [], load: [], sort: [], filter: [], sort1000: [], filter1000: [], sortwhole: [], filterwhole: [] };
  let rows = 0;
  const rate = [], esc = [];
  try {
    for (let i = 0; i < runs; i++) {
      const page = await open(browser, url);
      const m = await page.evaluate(() => ({
        ready: window.reportready,
        load: performance.getEntriesByType("navigation")[0].loadEventEnd,
        rows: document.querySelectorAll("#sum-seeds dd")[0].textContent,
      }));
      rows = m.rows;
      t.ready.push(m.ready);
      t.load.push(m.load);
      t.sort.push(await act(page, "th[data-key='meas']", "click"));
      t.filter.push(await act(page, "#filter-flag", "outlier"));
      await act(page, "#filter-flag", "");
      await act(page, "#pagesize", "1000", true);
      t.sort1000.push(await act(page, "th[data-key='meas']", "click"));
      t.filter1000.push(await act(page, "#filter-flag", "none"));
      await act(page, "#filter-flag", "", true);
      t.sortwhole.push(await act(page, "th[data-key='x']", "click", true));
      t.filterwhole.push(await act(page, "#filter-flag", "none", true));
      await page.close();
    }
    // Keys at 1,000 lines a page: the ratings 1 and 2 in turn, each on a
    // row of its own further down the page; Escape from the enlarged view.
    const page = await open(browser, url);
    await page.evaluate(() => localStorage.clear());
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
    await act(page, "#pagesize", "1000");
    await page.evaluate(watchkeys);
    for (let k = 0; k < keys; k++) {
      const sel = `#seeds tbody tr:nth-child(${100 + 7 * k}) button.open`;
      await page.$eval(sel, (b) => { b.scrollIntoView({ block: "center" }); b.focus(); });
      await new Promise((r) => setTimeout(r, 30));
      await keytimes(page);
      await page.keyboard.press(k % 2 ? "2" : "1");
      await page.waitForFunction(() => window.keytimes.length > 0);
      rate.push((await keytimes(page))[0]);
    }
    for (let k = 0; k < Math.max(1, Math.round(keys / 5)); k++) {
      const sel = `#seeds tbody tr:nth-child(${120 + 9 * k}) button.open`;
      await page.$eval(sel, (b) => { b.scrollIntoView({ block: "center" }); b.click(); });
      await page.waitForFunction(() => document.getElementById("viewer").open);
      await new Promise((r) => setTimeout(r, 50));
      await keytimes(page);
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => window.keytimes.length > 0);
      esc.push((await keytimes(page))[0]);
    }
    await page.close();
  } finally {
    await browser.close();
  }
  const f = (v) => (median(v) / 1000).toFixed(3);
  const ms = (v) => `${median(v).toFixed(0)} ms (${Math.min(...v).toFixed(0)}–${Math.max(...v).toFixed(0)})`;
  console.log(`rows ${rows}  interactive ${f(t.ready)} s  load ${f(t.load)} s  (median of ${runs})`);
  console.log(`  100 lines a page:   sort by meas ${f(t.sort)} s  filter ${f(t.filter)} s`);
  console.log(`  1,000 lines a page: sort by meas ${f(t.sort1000)} s  filter ${f(t.filter1000)} s  ` +
    `(all 1,000 lines made: sort by x ${f(t.sortwhole)} s  filter ${f(t.filterwhole)} s)`);
  console.log(`  1,000 lines a page: a rating key ${ms(rate)} to the next frame (median of ${rate.length}); ` +
    `Escape from the enlarged view ${ms(esc)} (median of ${esc.length})`);
})().catch((e) => { console.error(e); process.exit(1); });
