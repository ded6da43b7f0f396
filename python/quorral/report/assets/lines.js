// The table's lines as HTML: a seed's row, or a scan's line with its l
// and r seeds side by side, each with its view, seed, flags, rating and
// status; and a seed's review redrawn in its line's element in place.
//
// seedreport.lines(app) -> {seedrow(r), scanrow(seeds), patch(el, r, layout), flagnames(f),
// flaglabels(f)}
"use strict";
(function (root) {
  function esc(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;")
      .replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  }

  function lines(app) {
    var flaginfo = app.flaginfo, flagorder = app.flagorder;

    function flagnames(f) {
      return flagorder.filter(function (n) { return f & flaginfo[n][0]; });
    }
    function flaglabels(f) {
      return flagnames(f).map(function (n) { return flaginfo[n][1]; });
    }

    // The seed's button: its view, or what stands for a missing one.  The
    // Tab key reaches one seed of the table (the roving one); the arrows
    // the others.
    function thumb(r) {
      var label = "enlarge the seed of " + r.scan + " " + r.side;
      if (r.view) {
        return '<button type="button" class="open" tabindex="-1" data-i="' + r.i + '" aria-label="' + esc(label) +
          '"><img class="thumb" loading="lazy" decoding="async" src="' + esc(r.view) +
          '" alt="" data-i="' + r.i + '"></button>';
      }
      var what = r.viewpath ? '<span class="nopic missing" title="' + esc(r.viewpath) +
        '">view missing: ' + esc(r.viewpath) + "</span>" : '<span class="nopic none">no view</span>';
      return '<button type="button" class="open nothumb" tabindex="-1" data-i="' + r.i + '" aria-label="' +
        esc(label) + '">' + what + "</button>";
    }

    function ratebuttons(r) {
      var g = app.rating(r), e = app.entry(r);
      var b = [["pass", "\u2713"], ["fail", "\u2717"], ["unsure", "?"]].map(function (p) {
        return '<button type="button" tabindex="-1" class="rate-' + p[0] + '" data-rate="' + p[0] +
          '" aria-pressed="' + (g === p[0]) + '" title="' + p[0] + '">' + p[1] + "</button>";
      }).join("");
      var note = e && e.note ? '<div class="note cut" title="' + esc(e.note) + '">' + esc(e.note) + "</div>" : "";
      return '<span class="rating" data-rating="' + g + '">' + b + "</span>" + note + ratershtml(r);
    }

    // Every rater's decision on seed r (rater, rating, time) and the
    // seed's standing; in blind mode hidden until this rater rated it.
    function ratershtml(r) {
      var d = app.decisions(r);
      if (!d) return "";
      if (d.hidden) return '<div class="raters hidden">' + d.count + (d.count === 1 ? " decision" : " decisions") +
        " hidden until you rate</div>";
      var h = d.lines.map(function (l) {
        return '<span class="decision' + (l.final ? " final" : "") + (l.earlier ? " earlier" : "") + '" data-rater="' +
          esc(l.rater) + '" title="' +
          esc((l.rater || "(no name)") + (l.earlier ? " (an earlier release's decision, standing while no rater decided)" : "") +
            " " + (l.rating || "no rating") + " " + l.time + (l.moved ? "; moved to " + l.moved : "") +
            (l.note ? "; " + l.note : "")) + '"><b>' + esc(l.rater || "(no name)") + "</b> " +
          (l.final ? "final " : "") + (l.earlier ? "earlier " : "") + '<span class="r-' + (l.rating || "none") + '">' + esc(l.rating || "\u2013") +
          "</span> " + '<time datetime="' + esc(l.time) + '">' + esc(l.short) + "</time></span>";
      }).join(" ");
      var st = d.standing ? '<span class="standing" data-standing="' + esc(d.standing) + '">' + esc(d.standing) + "</span> " : "";
      return '<div class="raters">' + st + h + "</div>";
    }

    function statushtml(r) {
      var s = r.ok ? "ok" : 'failed at <b>' + esc(r.step) + '</b><div class="line cut" title="' +
        esc(r.line) + '">' + esc(r.line || "(no line)") + "</div>";
      // The import's warnings, whole on hover and in the enlarged view.
      if (r.warnings) s += '<div class="warn cut" title="' + esc(r.warnings) + '">' + esc(r.warnings) + "</div>";
      // Blind, another rater's correction is not said (its seed is shown).
      if (r.corrected && !app.blinded(r)) s += '<div class="corr">set by hand; found ' + esc(r.corrected) + "</div>";
      var m = app.movedto(r);
      if (m) s += '<div class="moved">moved to ' + m.x + ", " + m.y + ", " + m.z + "</div>";
      return s;
    }

    function badges(r) {
      return flagnames(r.flags).map(function (n) {
        return '<span class="badge flag-' + n + (flaginfo[n][2] ? " warn" : "") + '">' + esc(flaginfo[n][1]) + "</span>";
      }).join("");
    }

    function coord(r, a) {
      var m = app.moved(r), p = m || r;
      return { cls: "num " + a + (m && m[a] !== r[a] ? " moved" : ""), title: m && m[a] !== r[a] ? "found: " + r[a] : "",
        text: r.ok ? String(p[a]) : "" };
    }

    function coords(r) {
      return ["x", "y", "z"].map(function (a) {
        var c = coord(r, a);
        return '<td class="' + c.cls + '"' + (c.title ? ' title="' + c.title + '"' : "") + ">" + esc(c.text) + "</td>";
      }).join("");
    }

    function scancell(scan, flagged) {
      return '<th scope="row" class="scan' + (flagged ? " flagged" : "") + '"><div class="cut3" title="' +
        esc(scan) + '">' + esc(scan) + "</div></th>";
    }

    // The region's volume (ml; voxels where the voxel's size is unknown).
    function regiontext(r) {
      if (!r.region) return "";
      var p = r.region.split(" ");
      return p.length > 1 ? p[1] + " ml" : p[0] + " vox";
    }
    function regiontitle(r) {
      return r.region ? r.region.split(" ")[0] + " voxels" + (r.regionflags ? ": " + r.regionflags : "") : "";
    }

    function seedrow(r) {
      var centre = r.cx === null ? "" : r.cx + ", " + r.cy + ", " + r.cz;
      var sizes = r.columns === null ? "" : r.columns + "&#215;" + r.rows + "&#215;" + r.slices;
      return '<tr data-i="' + r.i + '" data-scan="' + esc(r.scan) + '" data-side="' + r.side +
        '" data-flags="' + flagnames(r.flags).join(" ") + '" data-rating="' + app.rating(r) + '"' +
        (r.flags ? ' class="flagged"' : "") + ">" + scancell(r.scan, r.flags) +
        '<td class="side">' + r.side + "</td>" +
        '<td class="pic">' + thumb(r) + "</td>" + coords(r) +
        '<td class="num meas" title="' + esc(r.meastext) + '">' + esc(r.meastext) + "</td>" +
        '<td class="flagcell">' + badges(r) + "</td>" +
        '<td class="ratecell" data-i="' + r.i + '">' + ratebuttons(r) + "</td>" +
        '<td class="status">' + statushtml(r) + "</td>" +
        '<td class="num centre">' + centre + "</td>" +
        '<td class="num sizes">' + sizes + "</td>" +
        '<td class="num region" title="' + esc(regiontitle(r)) + '">' + esc(regiontext(r)) + "</td></tr>";
    }

    function seedat(r) {
      var m = app.moved(r), p = m || r;
      return r.ok ? '<span class="seedat' + (m ? " moved" : "") + '">' + p.x + ", " + p.y + ", " + p.z +
        '</span> meas <span class="meas" title="' + esc(r.meastext) + '">' + esc(r.meastext) + "</span>" : "";
    }

    function sidecell(r) {
      if (!r) return '<td class="sidecell"></td>';
      return '<td class="sidecell" data-i="' + r.i + '" data-side="' + r.side + '" data-rating="' + app.rating(r) +
        '"><div class="seedbox">' + thumb(r) + '<div class="seedinfo"><div class="seedline">' + seedat(r) +
        '</div><div class="flagcell">' + badges(r) + '</div><div class="ratecell" data-i="' + r.i + '">' +
        ratebuttons(r) + "</div>" + '<div class="status">' + statushtml(r) + "</div></div></div></td>";
    }

    function scanrow(l) {
      var by = {};
      l.forEach(function (r) { by[r.side] = r; });
      var f = l.some(function (r) { return r.flags; });
      return '<tr data-i="' + l[0].i + '" data-scan="' + esc(l[0].scan) + '"' +
        (f ? ' class="flagged"' : "") + ">" + scancell(l[0].scan, f) + sidecell(by.l) + sidecell(by.r) + "</tr>";
    }

    // The review's parts of seed r redrawn in element el (a line's).
    function patch(el, r, layout) {
      var g = app.rating(r);
      var cell = layout === "scan" ? el.querySelector('td.sidecell[data-i="' + r.i + '"]') : el;
      if (!cell) return;
      cell.dataset.rating = g;
      cell.querySelector(".ratecell").innerHTML = ratebuttons(r);
      cell.querySelector(".status").innerHTML = statushtml(r);
      if (layout === "scan") {
        cell.querySelector(".seedline").innerHTML = seedat(r);
      } else {
        ["x", "y", "z"].forEach(function (a) {
          var td = cell.querySelector("td." + a), c = coord(r, a);
          td.className = c.cls;
          if (c.title) td.title = c.title; else td.removeAttribute("title");
          td.textContent = c.text;
        });
      }
    }

    return { seedrow: seedrow, scanrow: scanrow, patch: patch, flagnames: flagnames, flaglabels: flaglabels,
      ratershtml: ratershtml };
  }

  var ns = root.seedreport = root.seedreport || {};
  ns.lines = lines;
  ns.esc = esc;
})(this);
