// The show page's script. Every episode mark (heatmap cell, chart mark, list entry) carries its
// tooltip text in data-tip. With a mouse the text shows on hover; keyboard focus shows it too.
// Touch screens have no hover: the first tap on a mark shows its text, a second tap on the same
// mark follows its link. Without this script the stylesheet shows the text of the HTML links on
// hover and focus, and the chart's marks still link to their episodes.
(function () {
  "use strict";
  var root = document.documentElement;
  window.addEventListener("error", function (ev) {
    root.setAttribute("data-script-error", String(ev.message || "error"));
  });
  try {
    var box = document.getElementById("tip-box");
    var shown = null;
    var lastPointer = "mouse";
    if (box) {
      root.classList.add("js-tip");
      var place = function (el) {
        var r = el.getBoundingClientRect();
        var w = box.offsetWidth, h = box.offsetHeight;
        var left = Math.max(4, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - w - 4));
        var top = r.top - h - 8 < 4 ? r.bottom + 8 : r.top - h - 8;
        box.style.left = left + "px";
        box.style.top = Math.max(4, Math.min(top, window.innerHeight - h - 4)) + "px";
      };
      var show = function (el) {
        box.textContent = el.getAttribute("data-tip");
        box.hidden = false;
        place(el);
        shown = el;
      };
      var hide = function () {
        box.hidden = true;
        shown = null;
      };
      var mark = function (ev) {
        var t = ev.target;
        return t && t.closest ? t.closest("[data-tip]") : null;
      };
      document.addEventListener("pointerover", function (ev) {
        if (ev.pointerType !== "mouse") return;
        var el = mark(ev);
        if (el && el !== shown) show(el);
      });
      document.addEventListener("pointerout", function (ev) {
        if (ev.pointerType !== "mouse" || !shown) return;
        var to = ev.relatedTarget;
        if (!to || !shown.contains(to)) hide();
      });
      document.addEventListener("pointerdown", function (ev) { lastPointer = ev.pointerType || "mouse"; });
      document.addEventListener("click", function (ev) {
        var el = mark(ev);
        if (!el) { hide(); return; }
        if (lastPointer !== "mouse" && el !== shown) {
          ev.preventDefault();
          show(el);
        }
      });
      document.addEventListener("focusin", function (ev) {
        var el = mark(ev);
        if (el && lastPointer === "keyboard") show(el);
      });
      document.addEventListener("focusout", function () { if (lastPointer === "keyboard") hide(); });
      document.addEventListener("keydown", function (ev) {
        lastPointer = "keyboard";
        if (ev.key === "Escape") hide();
      });
      // The boxes that scroll (heatmap, chart) move the marks away from the tooltip.
      window.addEventListener("scroll", function () { if (lastPointer !== "keyboard") hide(); }, { passive: true, capture: true });
    }

    // Say that the chart scrolls sideways when it is wider than its box.
    var scroller = document.getElementById("chart-scroll");
    var hint = document.getElementById("chart-hint");
    var update = function () {
      if (scroller && hint) hint.hidden = scroller.scrollWidth <= scroller.clientWidth + 1;
    };
    update();
    window.addEventListener("resize", update);
    root.setAttribute("data-script-ok", "true");
  } catch (err) {
    root.setAttribute("data-script-error", String((err && err.message) || err));
  }
})();
