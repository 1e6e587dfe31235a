// The compare page's script. The chart switch: "By position" and "By season" are plain links (the
// page works without this script); here they switch the chart in place and keep the address, the
// add form and the remove links in step, so the address always holds what is shown. And the add
// form's suggestions: names matching what is typed, from /api/search, offered with their title id
// as the value (the server takes an id as it is, and resolves a typed name to its best match).
(function () {
  "use strict";
  var input = document.getElementById("compare-add-input");
  var options = document.getElementById("compare-add-suggestions");
  if (input && options) {
    var timer = 0, latest = 0;
    input.addEventListener("input", function () {
      clearTimeout(timer);
      var q = input.value.trim();
      if (q.length < 2 || q.length > 100 || /^tt[0-9]{7,10}$/i.test(q)) return;
      timer = setTimeout(function () {
        var mine = ++latest;
        fetch("/api/search?q=" + encodeURIComponent(q), { headers: { Accept: "application/json" } })
          .then(function (r) { return r.ok ? r.json() : []; })
          .then(function (hits) {
            if (mine !== latest) return;
            options.replaceChildren();
            hits.slice(0, 8).forEach(function (s) {
              var o = document.createElement("option");
              o.value = s.ttid;
              o.label = s.title + (s.start_year != null ? " (" + s.start_year + ")" : "");
              options.appendChild(o);
            });
          })
          .catch(function () {});
      }, 150);
    });
  }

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
