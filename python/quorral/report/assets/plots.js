// The plots, linked to the table: a seed under the pointer or in focus
// marks its bar and bubbles; a click on a bar or a bubble shows its seeds.
//
// seedreport.plots(app)
"use strict";
(function (root) {
  function plots(app) {
    var tbody = document.querySelector("#seeds tbody");
    var marks = null;   // seed -> its marks in the plots, made when first wanted
    var plotmarks = document.querySelectorAll("#plots [data-rows]");
    var hot = [], shown = null;
    function mark(i) {
      // The pointer moves over many elements of one seed's line.
      if (i === shown) return;
      shown = i;
      if (!marks) {
        marks = {};
        Array.prototype.forEach.call(plotmarks, function (el) {
          el.dataset.rows.split(",").forEach(function (s) {
            (marks[s] = marks[s] || []).push(el);
          });
        });
      }
      hot.forEach(function (el) { el.classList.remove("hot"); });
      hot = i === null ? [] : marks[i] || [];
      hot.forEach(function (el) { el.classList.add("hot"); });
    }
    function seedof(e) {
      var at = e.target.closest("[data-i]");
      if (!at) return null;
      // In a line of a scan, the side's seed, else the line's first.
      var cell = e.target.closest("td.sidecell[data-i]");
      return (cell || at).dataset.i;
    }
    tbody.addEventListener("mouseover", function (e) { mark(seedof(e)); });
    tbody.addEventListener("mouseleave", function () { mark(null); });
    tbody.addEventListener("focusin", function (e) {
      var i = seedof(e);
      if (i !== null) mark(i);
    });
    var plotfilter = document.getElementById("plotfilter");
    var state = app.table.state;
    function plotpick(el) {
      var t = el.querySelector("title");
      state.only = new Set(el.dataset.rows.split(",").map(Number));
      document.getElementById("plotfilter-what").textContent = t ? t.textContent : "a plot's seeds";
      plotfilter.hidden = false;
      Array.prototype.forEach.call(plotmarks, function (m) { m.classList.toggle("picked", m === el); });
      app.table.refilter();
      document.getElementById("table-section").scrollIntoView();
    }
    Array.prototype.forEach.call(plotmarks, function (el) {
      el.addEventListener("click", function () { plotpick(el); });
      el.addEventListener("keydown", function (e) {
        if (e.key === "Enter" || e.key === " ") { e.preventDefault(); plotpick(el); }
      });
    });
    document.getElementById("plotfilter-clear").addEventListener("click", function () {
      state.only = null;
      plotfilter.hidden = true;
      Array.prototype.forEach.call(plotmarks, function (m) { m.classList.remove("picked"); });
      app.table.refilter();
    });
  }

  (root.seedreport = root.seedreport || {}).plots = plots;
})(this);
