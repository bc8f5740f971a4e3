// AG Grid Community with the framework's properties. Browser functions come from the registry by
// name; row transactions are applied and folded back into rowData.
import React, { useCallback, useEffect, useMemo, useRef } from 'react';
import { AgGridReact } from 'ag-grid-react';
import { AllCommunityModule, ModuleRegistry } from 'ag-grid-community';
import { functions, resolveFunctions } from '../registry.js';
import { reactStyle } from '../render.jsx';

ModuleRegistry.registerModules([AllCommunityModule]);

function rowIdGetter(getRowId) {
  if (typeof getRowId === 'string' && getRowId) {
    const field = getRowId.replace(/^params\.data\./, '');
    return (p) => String(p.data && p.data[field]);
  }
  if (typeof getRowId === 'function') return getRowId;
  return undefined;
}

export function Grid({ raw, id, props, rt, path }) {
  const api = useRef(null);
  const folded = useRef(null);
  const lastTx = useRef(raw.__w);
  const getRowId = useMemo(() => rowIdGetter(resolveFunctions(raw.getRowId)), [raw.getRowId]);
  const columnDefs = useMemo(() => resolveFunctions(raw.columnDefs || []), [raw.columnDefs]);
  const defaultColDef = useMemo(() => resolveFunctions(raw.defaultColDef || {}), [raw.defaultColDef]);
  const gridOptions = useMemo(() => resolveFunctions(raw.gridOptions || raw.dashGridOptions || {}), [raw.gridOptions, raw.dashGridOptions]);
  const components = useMemo(() => functions.all(), []);

  const report = useCallback((partial) => rt.userChange(path, partial), [rt, path.join('/')]);
  const emitCellClicked = useCallback((params, event) => {
    const col = params.column;
    report({
      cellClicked: {
        value: params.value === undefined ? null : params.value,
        colId: col ? col.getColId() : (params.colDef && params.colDef.colId) || null,
        field: (params.colDef && params.colDef.field) || (col && col.getColDef().field) || null,
        rowIndex: params.rowIndex ?? (params.node ? params.node.rowIndex : null),
        rowId: params.node ? params.node.id : null,
        data: params.data ?? (params.node ? params.node.data : null),
        timestamp: Date.now(),
      },
    });
    if (event && event.stopPropagation) event.stopPropagation();
  }, [report]);
  const context = useMemo(() => ({ ...(gridOptions.context || {}), emitCellClicked }), [gridOptions.context, emitCellClicked]);

  // Grid-reported props fire their listeners only when they really changed, so that a callback
  // listening to filterModel or paginationInfo and writing rowData cannot loop.
  const lastFilter = useRef(undefined);
  const lastPagination = useRef(undefined);
  const virtual = useCallback(() => {
    const a = api.current;
    if (!a) return;
    const rows = [];
    a.forEachNodeAfterFilterAndSort((n) => { if (n.data) rows.push(n.data); });
    const fm = a.getFilterModel();
    const fmText = JSON.stringify(fm);
    const patch = { virtualRowData: rows };
    if (fmText !== lastFilter.current) {
      lastFilter.current = fmText;
      patch.filterModel = fm;
    }
    rt.userChange(path, patch);
  }, [rt, path.join('/')]);

  const pagination = useCallback(() => {
    const a = api.current;
    if (!a || !a.paginationGetPageSize) return;
    const info = {
      currentPage: a.paginationGetCurrentPage(),
      totalPages: a.paginationGetTotalPages(),
      pageSize: a.paginationGetPageSize(),
      rowCount: a.paginationGetRowCount(),
    };
    const text = JSON.stringify(info);
    if (text === lastPagination.current) return;
    lastPagination.current = text;
    report({ paginationInfo: info });
  }, [report]);

  // columnState, applied with its order
  useEffect(() => {
    if (api.current && Array.isArray(raw.columnState)) api.current.applyColumnState({ state: raw.columnState, applyOrder: true });
  }, [raw.columnState]);

  // filterModel written by a callback
  useEffect(() => {
    const a = api.current;
    if (!a || raw.filterModel === undefined || raw.filterModel === null) return;
    if (JSON.stringify(a.getFilterModel()) !== JSON.stringify(raw.filterModel)) a.setFilterModel(raw.filterModel);
  }, [raw.filterModel]);

  // rowTransaction: apply, then fold into rowData without firing anything
  useEffect(() => {
    if (lastTx.current === raw.__w) return;
    lastTx.current = raw.__w;
    const tx = raw.rowTransaction;
    if (!tx || !api.current) return;
    api.current.applyTransaction(tx);
    const key = getRowId ? (d) => getRowId({ data: d }) : null;
    let rows = Array.isArray(raw.rowData) ? raw.rowData.slice() : [];
    if (key) {
      const pos = new Map(rows.map((r, i) => [key(r), i]));
      for (const u of tx.update || []) { const i = pos.get(key(u)); if (i !== undefined) rows[i] = u; }
      if (tx.remove) { const gone = new Set(tx.remove.map(key)); rows = rows.filter((r) => !gone.has(key(r))); }
    }
    for (const a of tx.add || []) rows.push(a);
    folded.current = rows;
    rt.silentChange(path, { rowData: rows, rowTransaction: null });
    virtual();
  }, [raw.__w]);

  const rowData = raw.rowData || [];
  const onGridReady = (e) => {
    api.current = e.api;
    if (Array.isArray(raw.columnState)) e.api.applyColumnState({ state: raw.columnState, applyOrder: true });
    if (gridOptions.onGridReady) gridOptions.onGridReady(e);
  };
  const style = { height: 400, width: '100%', ...reactStyle(props.style) };
  const className = props.className || 'ag-theme-alpine';
  return (
    <div id={id} className={className} style={style}>
      <AgGridReact
        theme="legacy"
        {...gridOptions}
        context={context}
        components={{ ...components, ...(gridOptions.components || {}) }}
        rowData={rowData}
        columnDefs={columnDefs}
        defaultColDef={defaultColDef}
        getRowId={getRowId}
        onGridReady={onGridReady}
        onCellClicked={(p) => { emitCellClicked(p); if (gridOptions.onCellClicked) gridOptions.onCellClicked(p); }}
        onSelectionChanged={(e) => { report({ selectedRows: e.api.getSelectedRows() }); if (gridOptions.onSelectionChanged) gridOptions.onSelectionChanged(e); }}
        onModelUpdated={() => virtual()}
        onFilterChanged={() => virtual()}
        onSortChanged={() => virtual()}
        onPaginationChanged={() => pagination()}
      />
    </div>
  );
}
