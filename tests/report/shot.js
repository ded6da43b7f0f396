// A screenshot of a report page in chromium, once its table is drawn and
// the thumbnails in view have loaded; with "review", of a review under
// way: a few seeds rated, one enlarged, rated unsure with a note and
// moved by a click beside its seed.
//   node shot.js INDEX.HTML PNG [WIDTH HEIGHT [review]]
"use strict";
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { launch } = require("./browser.js");

async function review(page) {
  await page.evaluate(() => document.getElementById("tablebox").scrollIntoView());
  // The first four seeds rated with the keys, as a reviewer does: the
  // link to the seeds, then a key a seed.
  await page.$eval("#skip", (e) => e.click());
  for (const key of ["1", "1", "2", "1"]) await page.keyboard.press(key);
  // The first flagged seed, else the fifth: rated unsure (which moves on),
  // back to it, a note, and moved by a click beside it.
  const open = (await page.$("#seeds tbody tr.flagged button.open")) ||
    (await page.$("#seeds tbody tr:nth-child(5) button.open"));
  // In view first: rows out of view are laid out a frame after they come into it.
  await open.evaluate((e) => e.scrollIntoView({ block: "center" }));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await open.click();
  await page.waitForFunction(() => document.getElementById("viewer-img").complete);
  await new Promise((r) => setTimeout(r, 200));
  await page.keyboard.press("3");
  await page.keyboard.press("PageUp");
  await page.waitForFunction(() => document.getElementById("viewer-img").complete);
  await new Promise((r) => setTimeout(r, 200));
  await page.type("#viewer-note", "flat neighbourhood: a label image?");
  const m = await page.$eval("#viewer-stage .mark.found", (e) => {
    const r = e.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  });
  await page.mouse.click(m[0] + 24, m[1] + 10);
}

(async () => {
  const [index, png, w, h, mode] = process.argv.slice(2);
  const browser = await launch(+(w || 1280), +(h || 1500));
  try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(path.resolve(index)).href, { waitUntil: "load" });
    await page.waitForSelector("html[data-ready='1']");
    await page.waitForFunction(() => [...document.querySelectorAll("img.thumb")]
      .filter((i) => i.getBoundingClientRect().top < innerHeight)
      .every((i) => i.complete && i.naturalWidth > 0), { timeout: 20000 });
    // Decoded and painted (thumbnails decode asynchronously).
    await page.evaluate(async () => {
      await Promise.all([...document.querySelectorAll("img.thumb")]
        .filter((i) => i.getBoundingClientRect().top < innerHeight)
        .map((i) => i.decode().catch(() => {})));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    if (mode === "review") await review(page);
    await new Promise((r) => setTimeout(r, 300));
    await page.screenshot({ path: png, type: "png" });
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
