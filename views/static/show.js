// The show page's script (and a season's view). Each episode's details are written once, in the
// table of every episode (rows "#e<n>"); the heatmap's cells and the chart's marks point at those
// rows (a mark is sent on to the episode's own page here), and their tooltip is read from there: on hover with a mouse, on keyboard focus, and on a
// first tap on touch screens (a second tap on the same mark follows its link). The tooltip is tied
// to its mark by aria-describedby. The heatmap and the chart are one Tab stop each; arrow keys move
// inside them (Home and End to the ends). The table's order links reorder it in place, and the
// rating axis chosen is remembered for the next show. Without this script the page still works:
// cells link to the rows, marks and bands carry SVG titles, and every choice is an address.
(function () {
  "use strict";
  var root = document.documentElement;
  window.addEventListener("error", function (ev) {
    root.setAttribute("data-script-error", String(ev.message || "error"));
  });
  var text = function (el) { return el ? el.textContent.trim() : ""; };
  var visible = function (el) { return el.getClientRects().length > 0; };

  // The tooltip text of the row an episode mark points at; "" when none.
  var tipOf = function (mark) {
    var ref = mark.getAttribute("data-e");
    if (!ref) {
      var href = mark.getAttribute("href") || "";
      if (href.charAt(0) !== "#") return "";
      ref = href.slice(1);
    }
    var row = document.getElementById(ref);
    if (!row) return "";
    var c = row.cells;
    var rating = text(c[3].querySelector(".badge"));
    var out = text(c[0]) + " · " + text(c[1]) + "\n" + (text(c[2]) || "air date unknown") + " · " +
      (rating ? "rated " + rating + " from " + text(c[4]) + " votes" : "no rating yet");
    if (c[5] && text(c[5])) out += "\n" + text(c[5]);
    return out;
  };
  var markOf = function (t) {
    if (!t || !t.closest) return null;
    var m = t.closest("#heatmap td a[href^='#e'], #ratings-chart a.ep");
    return m;
  };

  var setupTips = function () {
    var box = document.getElementById("tip-box");
    if (!box) return;
    root.classList.add("js-tip");
    var shown = null;
    var lastPointer = "mouse";
    var place = function (el) {
      var r = el.getBoundingClientRect();
      var w = box.offsetWidth, h = box.offsetHeight;
      var left = Math.max(4, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - w - 4));
      var top = r.top - h - 8 < 4 ? r.bottom + 8 : r.top - h - 8;
      box.style.left = left + "px";
      box.style.top = Math.max(4, Math.min(top, window.innerHeight - h - 4)) + "px";
    };
    var hide = function () {
      if (shown) shown.removeAttribute("aria-describedby");
      box.hidden = true;
      shown = null;
    };
    var show = function (el) {
      var tip = tipOf(el);
      if (!tip) return;
      if (shown && shown !== el) shown.removeAttribute("aria-describedby");
      box.textContent = tip;
      box.hidden = false;
      el.setAttribute("aria-describedby", "tip-box");
      place(el);
      shown = el;
    };
    document.addEventListener("pointerover", function (ev) {
      if (ev.pointerType !== "mouse") return;
      var el = markOf(ev.target);
      if (el && el !== shown) show(el);
    });
    document.addEventListener("pointerout", function (ev) {
      if (ev.pointerType !== "mouse" || !shown) return;
      var to = ev.relatedTarget;
      if (!to || !shown.contains(to)) hide();
    });
    document.addEventListener("pointerdown", function (ev) { lastPointer = ev.pointerType || "mouse"; });
    document.addEventListener("click", function (ev) {
      var el = markOf(ev.target);
      if (!el) { hide(); return; }
      if (lastPointer !== "mouse" && el !== shown) {
        ev.preventDefault();
        show(el);
      }
    });
    document.addEventListener("focusin", function (ev) {
      var el = markOf(ev.target);
      if (el && lastPointer === "keyboard") show(el); else if (lastPointer === "keyboard") hide();
    });
    document.addEventListener("keydown", function (ev) {
      lastPointer = "keyboard";
      if (ev.key === "Escape") hide();
    });
    // The boxes that scroll move the marks away from the tooltip.
    window.addEventListener("scroll", function () { if (lastPointer !== "keyboard") hide(); }, { passive: true, capture: true });
  };

  // Arrow keys inside the heatmap: from cell to cell over rows and columns, skipping empty ones.
  var setupGrid = function () {
    var table = document.getElementById("heatmap");
    if (!table) return;
    var linkAt = function (r, c) {
      var row = table.rows[r];
      var cell = row && row.cells[c];
      return cell ? cell.querySelector("a") : null;
    };
    table.addEventListener("keydown", function (ev) {
      var moves = { ArrowRight: [0, 1], ArrowLeft: [0, -1], ArrowDown: [1, 0], ArrowUp: [-1, 0] };
      var m = moves[ev.key];
      if (!m && ev.key !== "Home" && ev.key !== "End") return;
      var cell = ev.target.closest ? ev.target.closest("td, th") : null;
      var target = null;
      if (!cell || ev.target === table) {
        target = table.querySelector("tbody td a") || table.querySelector("a");
      } else {
        var r = cell.parentElement.rowIndex, c = cell.cellIndex;
        if (ev.key === "Home" || ev.key === "End") {
          var row = table.rows[r];
          for (var k = 0; k < row.cells.length; ++k) {
            var a = row.cells[ev.key === "Home" ? k : row.cells.length - 1 - k].querySelector("a");
            if (a) { target = a; break; }
          }
        } else {
          for (var step = 1; step < 500 && !target; ++step) {
            var rr = r + m[0] * step, cc = c + m[1] * step;
            if (rr < 0 || rr >= table.rows.length || cc < 0 || cc >= table.rows[rr].cells.length) break;
            target = linkAt(rr, cc);
          }
        }
      }
      if (target) {
        ev.preventDefault();
        target.focus();
      }
    });
  };

  // Arrow keys inside the chart: from mark to mark in air order, or from season to season while
  // the chart draws seasons as bands.
  var setupChart = function () {
    var svg = document.getElementById("ratings-chart");
    if (!svg) return;
    svg.addEventListener("keydown", function (ev) {
      if (["ArrowRight", "ArrowLeft", "ArrowUp", "ArrowDown", "Home", "End"].indexOf(ev.key) < 0) return;
      var points = svg.querySelector(".points");
      var marks = points && visible(points) ? svg.querySelectorAll("a.ep") : svg.querySelectorAll("a.band-link");
      if (!marks.length) return;
      var list = Array.prototype.slice.call(marks);
      var at = list.indexOf(ev.target.closest ? ev.target.closest("a") : null);
      var next;
      if (ev.key === "Home") next = 0;
      else if (ev.key === "End") next = list.length - 1;
      else if (at < 0) next = 0;
      else next = Math.max(0, Math.min(list.length - 1, at + (ev.key === "ArrowRight" || ev.key === "ArrowDown" ? 1 : -1)));
      ev.preventDefault();
      list[next].focus();
    });
  };

  // The table's order, changed in place; the address follows so that a reload keeps it.
  var setupSort = function () {
    var links = document.getElementById("sort-links");
    var table = document.getElementById("episode-table");
    if (!links || !table) return;
    var body = table.tBodies[0];
    var num = function (s) { var v = parseFloat(String(s).replace(/,/g, "")); return isNaN(v) ? -1 : v; };
    links.addEventListener("click", function (ev) {
      var a = ev.target.closest ? ev.target.closest("a[data-sort]") : null;
      if (!a) return;
      ev.preventDefault();
      var by = a.getAttribute("data-sort");
      var rows = Array.prototype.slice.call(body.rows);
      var air = function (r) { return parseInt(r.id.slice(1), 10); };
      rows.sort(function (x, y) {
        if (by === "rating") {
          var d = num(text(y.cells[3])) - num(text(x.cells[3]));
          if (d) return d;
          var v = num(text(y.cells[4])) - num(text(x.cells[4]));
          if (v) return v;
        } else if (by === "votes") {
          var w = num(text(y.cells[4])) - num(text(x.cells[4]));
          if (w) return w;
        }
        return air(x) - air(y);
      });
      rows.forEach(function (r) { body.appendChild(r); });
      Array.prototype.forEach.call(links.querySelectorAll("a[data-sort]"), function (l) {
        if (l === a) l.setAttribute("aria-current", "true"); else l.removeAttribute("aria-current");
      });
      try { history.replaceState(null, "", a.getAttribute("href")); } catch (e) { /* file: pages */ }
    });
  };

  // The rating axis chosen on one page is taken on the next.
  var setupScale = function () {
    var key = "showdial-scale";
    document.addEventListener("click", function (ev) {
      var a = ev.target.closest ? ev.target.closest("a[data-scale]") : null;
      if (!a) return;
      try { localStorage.setItem(key, a.getAttribute("data-scale")); } catch (e) { /* storage off */ }
    });
    var wanted = null;
    try { wanted = localStorage.getItem(key); } catch (e) { /* storage off */ }
    if (wanted === "full" && location.protocol !== "file:" && !/[?&]scale=/.test(location.search)) {
      var full = document.querySelector("a[data-scale='full']");
      if (full) location.replace(full.href);
    }
  };

  // A chart mark points at its episode's row; with script it opens the episode's own page, as
  // the row's title does, and keeps the row it stands for.
  var setupMarks = function () {
    Array.prototype.forEach.call(document.querySelectorAll("#ratings-chart a.ep[href^='#e']"), function (mark) {
      var ref = mark.getAttribute("href").slice(1);
      var row = document.getElementById(ref);
      var link = row && row.querySelector("a[href]");
      mark.setAttribute("data-e", ref);
      if (link) {
        mark.setAttribute("href", link.getAttribute("href"));
        mark.setAttribute("rel", "noreferrer");
      }
    });
  };

  try {
    setupMarks();
    setupTips();
    setupGrid();
    setupChart();
    setupSort();
    setupScale();
    root.setAttribute("data-script-ok", "true");
  } catch (err) {
    root.setAttribute("data-script-error", String((err && err.message) || err));
  }
})();
