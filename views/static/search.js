// Suggestions for the search input of the front page and the search page. While the visitor
// types, the names matching what is typed are fetched from /api/search (debounced, and only the
// newest answer is shown) and listed under the input; arrow keys move through them, Enter or a
// click opens the show, Escape closes the list. Without a highlighted suggestion the form is sent
// as it is, to /search; a pasted IMDb address is cut down to its title id first. Everything is
// built with textContent: nothing that arrives is read as markup.
(function () {
  "use strict";
  var form = document.getElementById("ix-form");
  var input = document.getElementById("q");
  var list = document.getElementById("ix-suggestions");
  if (!form || !input || !list) return;

  var DELAY_MS = 150;
  var MIN_CHARS = 2;
  var MAX_CHARS = 100;
  var wholeId = /^tt[0-9]{7,10}$/i;
  var idInAddress = /\/title\/(tt[0-9]{7,10})/i;
  var timer = 0;
  var latest = 0;  // number of the newest request; older answers are dropped
  var items = [];
  var active = -1;

  function titleId(text) {
    var t = text.trim();
    if (wholeId.test(t)) return t.toLowerCase();
    var m = idInAddress.exec(t);
    return m ? m[1].toLowerCase() : null;
  }

  function years(s) {
    if (s.start_year == null) return s.end_year == null ? "" : "\u2013" + s.end_year;
    if (s.end_year == null) return s.start_year + "\u2013";
    return s.end_year === s.start_year ? String(s.start_year) : s.start_year + "\u2013" + s.end_year;
  }

  function votes(n) {
    if (n == null) return "";
    if (n >= 1e6) return (n / 1e6).toFixed(1).replace(/\.0$/, "") + "M votes";
    if (n >= 1e3) return Math.round(n / 1e3) + "K votes";
    return n + (n === 1 ? " vote" : " votes");
  }

  function open(ttid) {
    window.location.assign("/tvshow?ttid=" + encodeURIComponent(ttid));
  }

  function close() {
    items = [];
    active = -1;
    list.replaceChildren();
    list.hidden = true;
    input.setAttribute("aria-expanded", "false");
    input.removeAttribute("aria-activedescendant");
  }

  function highlight(index) {
    active = index;
    for (var i = 0; i < list.children.length; i++) {
      list.children[i].setAttribute("aria-selected", i === index ? "true" : "false");
    }
    if (index >= 0) {
      input.setAttribute("aria-activedescendant", list.children[index].id);
      list.children[index].scrollIntoView({ block: "nearest" });
    } else {
      input.removeAttribute("aria-activedescendant");
    }
  }

  function show(series) {
    close();
    if (!series.length) return;
    items = series;
    series.forEach(function (s, i) {
      var li = document.createElement("li");
      li.id = "ix-option-" + i;
      li.setAttribute("role", "option");
      li.setAttribute("aria-selected", "false");
      li.dataset.ttid = s.ttid;
      var name = document.createElement("strong");
      name.textContent = s.title;
      var meta = document.createElement("span");
      meta.textContent = [years(s), votes(s.votes)].filter(Boolean).join(" \u00b7 ");
      li.append(name, meta);
      // mousedown, not click: the input's blur would close the list first.
      li.addEventListener("mousedown", function (e) {
        e.preventDefault();
        open(s.ttid);
      });
      list.append(li);
    });
    list.hidden = false;
    input.setAttribute("aria-expanded", "true");
  }

  function ask(text) {
    var number = ++latest;
    fetch("/api/search?q=" + encodeURIComponent(text), { headers: { Accept: "application/json" } })
      .then(function (r) { return r.ok ? r.json() : []; })
      .then(function (series) {
        if (number === latest && input.value.trim() === text) show(Array.isArray(series) ? series : []);
      })
      .catch(function () {
        if (number === latest) close();
      });
  }

  input.addEventListener("input", function () {
    clearTimeout(timer);
    var text = input.value.trim();
    if (text.length < MIN_CHARS || text.length > MAX_CHARS || titleId(text)) {
      latest++;
      close();
      return;
    }
    timer = setTimeout(function () { ask(text); }, DELAY_MS);
  });

  input.addEventListener("keydown", function (e) {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (!items.length) return;
      e.preventDefault();
      // Down from the last suggestion, or up from the first, goes back to the input (-1).
      var next = active + (e.key === "ArrowDown" ? 1 : -1);
      if (next >= items.length) next = -1;
      if (next < -1) next = items.length - 1;
      highlight(next);
    } else if (e.key === "Enter" && active >= 0) {
      e.preventDefault();
      open(items[active].ttid);
    } else if (e.key === "Escape" && !list.hidden) {
      e.preventDefault();
      close();
    }
  });

  input.addEventListener("blur", function () { setTimeout(close, 100); });

  form.addEventListener("submit", function () {
    var id = titleId(input.value);
    input.value = id || input.value.trim();
  });

  document.documentElement.dataset.searchReady = "true";
})();
