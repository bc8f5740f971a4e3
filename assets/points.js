// Browser-side pieces of the dashboard's points card: the tri-state and binary checkbox cell renderers
// (their clicks raise the grid's cell-click event, which the server turns into selection changes), the
// arrow-key row selection, value formatters and the date filter's value and comparator.
// Cells are built with DOM nodes and textContent only: row data never becomes markup.
(function () {
  'use strict';
  var registry = window.webui && window.webui.functions;

  // ---- checkbox cells --------------------------------------------------------------------------------

  function CheckboxCell() {}
  CheckboxCell.prototype.build = function (params, label) {
    this.params = params;
    var wrap = document.createElement('div');
    wrap.className = 'zv-check-cell';
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'zv-check-box';
    box.tabIndex = -1;
    box.setAttribute('aria-label', label);
    wrap.appendChild(box);
    this.eGui = wrap;
    this.box = box;
    var self = this;
    // The box shows what the server says: a click only reports itself, the row update redraws the box.
    this.onClick = function (ev) {
      ev.preventDefault();
      ev.stopPropagation();
      var p = self.params;
      if (p && p.context && typeof p.context.emitCellClicked === 'function') p.context.emitCellClicked(p, ev);
    };
    this.onKey = function (ev) {
      if (ev.key === ' ' || ev.key === 'Enter') self.onClick(ev);
    };
    wrap.addEventListener('click', this.onClick);
    wrap.addEventListener('keydown', this.onKey);
    this.show(params.value);
  };
  CheckboxCell.prototype.getGui = function () {
    return this.eGui;
  };
  CheckboxCell.prototype.refresh = function (params) {
    this.params = params;
    this.show(params.value);
    return true;
  };
  CheckboxCell.prototype.destroy = function () {
    if (this.eGui) {
      this.eGui.removeEventListener('click', this.onClick);
      this.eGui.removeEventListener('keydown', this.onKey);
    }
  };

  // sel_state: "checked", "indeterminate" or "unchecked"
  function TriStateCheckboxRenderer() {}
  TriStateCheckboxRenderer.prototype = Object.create(CheckboxCell.prototype);
  TriStateCheckboxRenderer.prototype.init = function (params) {
    this.build(params, 'Select the spectra of this point');
  };
  TriStateCheckboxRenderer.prototype.show = function (value) {
    var v = value === 'checked' || value === 'indeterminate' ? value : 'unchecked';
    this.box.checked = v === 'checked';
    this.box.indeterminate = v === 'indeterminate';
    this.eGui.setAttribute('data-state', v);
    this.box.setAttribute('aria-checked', v === 'indeterminate' ? 'mixed' : String(v === 'checked'));
  };

  // selected: true or false
  function BinaryCheckboxRenderer() {}
  BinaryCheckboxRenderer.prototype = Object.create(CheckboxCell.prototype);
  BinaryCheckboxRenderer.prototype.init = function (params) {
    this.build(params, 'Select this spectrum');
  };
  BinaryCheckboxRenderer.prototype.show = function (value) {
    var on = value === true || value === 'true' || value === 1;
    this.box.checked = on;
    this.box.indeterminate = false;
    this.eGui.setAttribute('data-state', on ? 'checked' : 'unchecked');
  };

  // ---- arrow keys select the focused row ---------------------------------------------------------------

  var ARROWS = { ArrowUp: true, ArrowDown: true, PageUp: true, PageDown: true, Home: true, End: true };
  function selectFocusedPointRowOnArrow(e) {
    var ke = e && e.event ? e.event : e;
    var api = e && e.api;
    if (!ke || !ARROWS[ke.key] || !api) return;
    // The grid moves the focus while handling the same key: look after it did.
    window.setTimeout(function () {
      var cell = api.getFocusedCell && api.getFocusedCell();
      if (!cell || cell.rowPinned) return;
      var node = api.getDisplayedRowAtIndex(cell.rowIndex);
      if (node && node.data && !node.isSelected()) node.setSelected(true, true);
    }, 0);
  }

  // ---- formatters and date filter ------------------------------------------------------------------------

  function fixed(params, suffix) {
    var v = params ? params.value : null;
    if (v === null || v === undefined || v === '') return '';
    var n = typeof v === 'number' ? v : Number(v);
    if (!isFinite(n)) return String(v);
    return n.toFixed(4) + suffix;
  }
  function textValue(params) {
    var v = params ? params.value : null;
    return v === null || v === undefined ? '' : String(v);
  }

  // "2024-03-05 14:07:09.123", "2024-03-05T14:07:09Z" or "05.03.2024" → a Date (local time), or null.
  function toDate(raw) {
    if (raw === null || raw === undefined || raw === '') return null;
    var s = String(raw).replace(/Z/g, '');
    var m = /^(\d{2})\.(\d{2})\.(\d{4})(.*)$/.exec(s);
    if (m) s = m[3] + '-' + m[2] + '-' + m[1] + m[4];
    if (s.indexOf(' ') >= 0 && s.indexOf('T') < 0) s = s.replace(' ', 'T');
    if (/^\d{4}-\d{2}-\d{2}$/.test(s)) s += 'T00:00:00';
    var d = new Date(s);
    return isNaN(d.getTime()) ? null : d;
  }
  function pointCreatedDate(params) {
    var d = params && params.data;
    if (!d) return null;
    return toDate(d.created_at !== undefined && d.created_at !== null && d.created_at !== '' ? d.created_at : d.created_date);
  }
  function spectrumDate(params) {
    var d = params && params.data;
    if (!d) return null;
    return toDate(d.time !== undefined && d.time !== null && d.time !== '' ? d.time : d.time_date);
  }
  // The grid hands the chosen day at local midnight; a cell matches on its calendar day.
  function dateFilterComparator(filterDate, cellValue) {
    var d = cellValue instanceof Date ? cellValue : toDate(cellValue);
    if (!d) return -1;
    var day = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    var f = filterDate.getTime();
    return day < f ? -1 : day > f ? 1 : 0;
  }

  window.zorovuderSelectFocusedPointRowOnArrow = selectFocusedPointRowOnArrow;
  if (!registry) return;
  registry.register('TriStateCheckboxRenderer', TriStateCheckboxRenderer);
  registry.register('BinaryCheckboxRenderer', BinaryCheckboxRenderer);
  registry.register('zorovuderSelectFocusedPointRowOnArrow', selectFocusedPointRowOnArrow);
  registry.register('zorovuderPercent4', function (p) { return fixed(p, ' %'); });
  registry.register('zorovuderDecimal4', function (p) { return fixed(p, ''); });
  registry.register('zorovuderTextValue', textValue);
  registry.register('zorovuderPointCreatedDate', pointCreatedDate);
  registry.register('zorovuderSpectrumDate', spectrumDate);
  registry.register('zorovuderDateFilterComparator', dateFilterComparator);
})();
