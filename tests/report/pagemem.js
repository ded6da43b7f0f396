// The memory of a report page in chromium with all its rows on one page:
// the table scrolled from top to bottom so that every lazy thumbnail
// loads, the resident memory of each of chromium's processes sampled at
// every step.  Prints the page's process (the largest renderer) at its
// peak and at the end, and all of chromium's processes at their peak:
// private memory (what the process alone holds, as chromium's task
// manager counts its footprint) and resident memory (with the pages of
// chromium's program and libraries it shares with the other processes).
//   node pagemem.js INDEX.HTML
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { launch } = require("./browser.js");

// The processes below pid (itself included), with their kind.
function tree(pid) {
  const kids = {};
  for (const p of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const st = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const ppid = +st.slice(st.lastIndexOf(")") + 2).split(" ")[1];
      (kids[ppid] = kids[ppid] || []).push(+p);
    } catch (e) { /* gone */ }
  }
  const out = [];
  const walk = (p) => { out.push(p); for (const k of kids[p] || []) walk(k); };
  walk(pid);
  return out.map((p) => {
    let kind = "other", rss = 0, own = 0;
    try {
      const cmd = fs.readFileSync(`/proc/${p}/cmdline`, "utf8");
      const m = cmd.match(/--type=([a-z-]+)/);
      kind = m ? m[1] : "browser";
      const r = fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kb = (k) => +(r.match(new RegExp("^" + k + ":\\s+(\\d+)", "m")) || [0, 0])[1] * 1024;
      rss = kb("Rss");
      own = kb("Private_Clean") + kb("Private_Dirty");
    } catch (e) { /* gone */ }
    return { pid: p, kind, rss, own };
  });
}

(async () => {
  const url = pathToFileURL(path.resolve(process.argv[2])).href;
  const browser = await launch(1280, 900);
  const peak = { page: 0, pagerss: 0, all: 0 };
  const sample = () => {
    const t = tree(browser.process().pid);
    const r = t.filter((p) => p.kind === "renderer").sort((a, b) => b.own - a.own)[0] || { own: 0, rss: 0 };
    const all = t.reduce((a, p) => a + p.own, 0);
    peak.page = Math.max(peak.page, r.own);
    peak.pagerss = Math.max(peak.pagerss, r.rss);
    peak.all = Math.max(peak.all, all);
    return { page: r.own, pagerss: r.rss, all };
  };
  let rows = 0, loaded = 0;
  try {
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
    // Every row on one page (the largest page size).
    await page.evaluate(() => {
      const s = document.getElementById("pagesize");
      s.value = s.options[s.options.length - 1].value;
      s.dispatchEvent(new Event("change"));
    });
    await page.waitForFunction(() => !document.querySelector("#seeds tbody").dataset.filling);
    rows = await page.$$eval("#seeds tbody tr", (t) => t.length);
    await page.evaluate(() => document.getElementById("tablebox").scrollIntoView());
    // Down the table in steps of a screen, as a reader scrolls.
    for (;;) {
      const more = await page.evaluate(() => {
        const box = document.getElementById("tablebox");
        const el = box && box.scrollHeight > box.clientHeight ? box : document.scrollingElement;
        const before = el.scrollTop;
        el.scrollTop = before + el.clientHeight;
        return el.scrollTop > before;
      });
      // The thumbnails in view loaded (rows out of view are not laid
      // out, so only those in the box's view are asked for).
      await page.waitForFunction(() => {
        const box = document.getElementById("tablebox").getBoundingClientRect();
        const top = Math.max(box.top, 0), bottom = Math.min(box.bottom, innerHeight);
        return [...document.querySelectorAll("#seeds img")].every((i) => {
          const r = i.getBoundingClientRect();
          return i.complete || r.bottom < top || r.top > bottom || !r.height;
        });
      }, { timeout: 20000 });
      sample();
      if (!more) break;
    }
    await new Promise((r) => setTimeout(r, 1000));
    loaded = await page.$$eval("#seeds img", (i) => i.filter((e) => e.naturalWidth > 0).length);
    const end = sample();
    // And once the page's garbage is collected (what it holds for good).
    const cdp = await page.createCDPSession();
    await cdp.send("HeapProfiler.collectGarbage");
    await new Promise((r) => setTimeout(r, 1000));
    const kept = sample();
    const mb = (v) => (v / 1048576).toFixed(0) + " MB";
    console.log(`rows ${rows}, pictures loaded ${loaded}: the page's process ${mb(end.page)} private ` +
      `(${mb(end.pagerss)} resident) at the end, ${mb(peak.page)} private (${mb(peak.pagerss)} resident) ` +
      `at its peak, ${mb(kept.page)} private (${mb(kept.pagerss)} resident) after garbage collection; ` +
      `all of chromium ${mb(peak.all)} private at its peak`);
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
