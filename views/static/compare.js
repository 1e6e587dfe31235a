// The compare page's chart switch: "By position" and "By season" are plain links (the page works
// without this script); here they switch the chart in place and keep the address, the add form
// and the remove links in step, so the address always holds what is shown.
(function () {
  "use strict";
  var figure = document.getElementById("compare-figure");
  if (!figure) return;
  var links = { position: document.getElementById("by-position"), season: document.getElementById("by-season") };

  function withBy(href, by) {
    var url = new URL(href, window.location.href);
    if (by === "season") url.searchParams.set("by", "season"); else url.searchParams.delete("by");
    return url.pathname + url.search;
  }

  function show(by) {
    figure.setAttribute("data-by", by);
    Object.keys(links).forEach(function (k) {
      if (!links[k]) return;
      if (k === by) links[k].setAttribute("aria-current", "true"); else links[k].removeAttribute("aria-current");
    });
    document.querySelectorAll("a.cmp-remove").forEach(function (a) { a.setAttribute("href", withBy(a.getAttribute("href"), by)); });
    var form = document.getElementById("compare-add");
    if (form) {
      var hidden = form.querySelector("input[name=by]");
      if (by === "season" && !hidden) {
        hidden = document.createElement("input");
        hidden.type = "hidden";
        hidden.name = "by";
        hidden.value = "season";
        form.insertBefore(hidden, form.firstChild);
      } else if (by !== "season" && hidden) {
        hidden.remove();
      }
    }
    history.replaceState(null, "", withBy(window.location.href, by));
  }

  Object.keys(links).forEach(function (k) {
    if (!links[k]) return;
    links[k].addEventListener("click", function (ev) {
      if (ev.button !== 0 || ev.metaKey || ev.ctrlKey || ev.shiftKey || ev.altKey) return;
      ev.preventDefault();
      show(k);
    });
  });
})();
