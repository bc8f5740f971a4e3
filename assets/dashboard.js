// Dragging the dashboard's splitters: the bar between the plot card and the points card sets the plot
// card's height, the bar between the map and spectra columns the map column's width. The sizes are kept
// for the tab (sessionStorage) and applied again whenever the page is rebuilt.
(function () {
  'use strict';
  var KEY_TOP = 'halvex.dash.topHeight';
  var KEY_LEFT = 'halvex.dash.plotLeftWidth';

  function read(key) {
    try {
      return window.sessionStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }
  function keep(key, value) {
    try {
      window.sessionStorage.setItem(key, value);
    } catch (e) {
      /* private mode: the size just is not kept */
    }
  }

  function applyKept(root) {
    var top = read(KEY_TOP);
    var left = read(KEY_LEFT);
    (root.querySelectorAll ? root : document).querySelectorAll('.dash-split').forEach(function (el) {
      if (top) el.style.setProperty('--dash-top-h', top);
    });
    (root.querySelectorAll ? root : document).querySelectorAll('.dash-plot-split').forEach(function (el) {
      if (left) el.style.setProperty('--dash-plot-left-w', left);
    });
  }

  function clamp(v, lo, hi) {
    return Math.max(lo, Math.min(hi, v));
  }

  function startDrag(ev, bar, vertical) {
    var box = bar.parentElement;
    if (!box) return;
    ev.preventDefault();
    var rect = box.getBoundingClientRect();
    bar.classList.add('dragging');
    document.body.classList.add('dash-resizing', vertical ? 'dash-resizing-row' : 'dash-resizing-col');
    var pending = null;
    function move(e) {
      var value;
      if (vertical) {
        var h = clamp(e.clientY - rect.top, 200, Math.max(200, rect.height - 110));
        value = Math.round(h) + 'px';
        box.style.setProperty('--dash-top-h', value);
      } else {
        var w = clamp(e.clientX - rect.left, 260, Math.max(260, rect.width - 240));
        value = ((w / rect.width) * 100).toFixed(2) + '%';
        box.style.setProperty('--dash-plot-left-w', value);
      }
      pending = value;
    }
    function up() {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
      bar.classList.remove('dragging');
      document.body.classList.remove('dash-resizing', 'dash-resizing-row', 'dash-resizing-col');
      if (pending) keep(vertical ? KEY_TOP : KEY_LEFT, pending);
      // graphs follow their containers; a resize event reaches those that listen to the window
      window.dispatchEvent(new Event('resize'));
    }
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  }

  document.addEventListener('pointerdown', function (ev) {
    if (ev.button !== 0) return;
    var t = ev.target;
    if (!(t instanceof Element)) return;
    if (t.classList.contains('dash-splitter')) startDrag(ev, t, true);
    else if (t.classList.contains('dash-plot-splitter')) startDrag(ev, t, false);
  });

  function watch() {
    applyKept(document);
    new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var added = records[i].addedNodes;
        for (var j = 0; j < added.length; j++) {
          var n = added[j];
          if (n.nodeType === 1 && (n.matches('.dash-split, .dash-plot-split') || n.querySelector('.dash-split'))) {
            applyKept(n.parentElement || document);
            return;
          }
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
})();
