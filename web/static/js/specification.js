// The specification editor of every owner: the grid of lines (drawn a hundred rows at a time),
// the line form opened empty for a new line or filled by input name from the line read, the
// save and delete answers' "Error" shown, a confirmation before a delete or a refill, the
// source-line choice fed by the grid of the lines it answers, and a demand's distribution.
(function () {
  'use strict';

  var root = document.querySelector('[data-spec-grid]');
  if (!root) return;
  var kind = root.getAttribute('data-spec-kind') || '';
  var urls = {
    grid: root.getAttribute('data-spec-grid'),
    item: root.getAttribute('data-spec-item'),
    remove: root.getAttribute('data-spec-delete'),
    save: root.getAttribute('data-spec-save'),
    source: root.getAttribute('data-spec-source'),
    consolidated: root.getAttribute('data-spec-consolidated')
  };
  var sourceElement = root.getAttribute('data-spec-source-element') || '';
  var kChunk = 100;

  var head = root.querySelector('[data-spec-head]');
  var body = root.querySelector('[data-spec-rows]');
  var moreRow = root.querySelector('[data-spec-more-row]');
  var more = root.querySelector('[data-spec-more]');
  var count = root.querySelector('[data-spec-count]');
  var pageError = root.querySelector('[data-test="spec-error"]');
  var add = root.querySelector('[data-spec-add]');
  var form = root.querySelector('[data-spec-form]');
  var formError = null;
  var formTitle = null;
  // The whole form as drawn: the pickers add their inputs anywhere in it, so a new line starts
  // from this copy rather than from what the last line left.
  var blank = form ? form.cloneNode(true) : null;

  var state = { rows: [], shown: 0, canEdit: false, canDelete: false, sources: [] };

  var h = window.Dom.h;

  function text(v) { return v === undefined || v === null ? '' : String(v); }

  function show(box, message) {
    if (!box) return;
    box.textContent = message || '';
    box.classList.toggle('d-none', !message);
  }

  function getJSON(url) {
    return fetch(url, { credentials: 'same-origin', headers: { Accept: 'application/json' } }).then(function (r) {
      if (!r.ok) throw new Error('Ошибка ' + r.status);
      return r.json();
    });
  }

  // The grid's columns for the owner's kind: a header and the cell of a row.
  var columns = [
    { title: 'Номенклатура', cell: function (r) { return text(r.nomenclature); }, key: 'nomenclature' },
    { title: 'Количество', cell: function (r) { return text(r.numeric); }, key: 'numeric', end: true },
    { title: 'Ед. изм.', cell: function (r) { return text(r.okei); }, key: 'okei' },
    { title: 'ОКПД2', cell: function (r) { return [text(r.okpd2Code), text(r.okpd2)].join(' ').trim(); }, key: 'okpd2' },
    { title: 'Цена с НДС', cell: function (r) { return text(r.priceWithVat); }, key: 'priceWithVat', end: true },
    { title: 'Сумма с НДС', cell: function (r) { return text(r.sumWithVat); }, key: 'sumWithVat', end: true },
    { title: 'Поставка', cell: function (r) {
      var from = text(r.DateStartDelivery), to = text(r.DateEndDelivery);
      return from || to ? from + ' — ' + to : '';
    }, key: 'delivery' },
    { title: 'Комментарий', cell: function (r) { return text(r.comment); }, key: 'comment' }
  ];
  // A proposal's line answers a lot line; a contract's line comes from a proposal line.
  var sourceKey = kind === 'proposal' ? 'spec_lot_item' : kind === 'contract' ? 'spec_proposal_item' : '';
  var sourceName = kind === 'contract' ? 'Строка заявки' : 'Строка лота';
  if (sourceKey) {
    columns.unshift({ title: 'Наименование поставщика', cell: function (r) { return text(r.stock_list_fname); }, key: 'stock_list_fname' });
    columns.push({ title: sourceName, cell: function (r) { return sourceLabel(r[sourceKey]); }, key: sourceKey });
  }

  function sourceLabel(id) {
    for (var i = 0; i < state.sources.length; i++) {
      if (String(state.sources[i].id) === String(id)) return lineLabel(state.sources[i]);
    }
    return id ? '№ ' + id : '';
  }

  function lineLabel(r) {
    var parts = [text(r.nomenclature) || '№ ' + r.id];
    if (r.numeric !== undefined) parts.push('(' + text(r.numeric) + (r.okei ? ' ' + r.okei : '') + ')');
    return parts.join(' ');
  }

  function drawHead() {
    var cells = [h('th', { scope: 'col', text: '№' })];
    columns.forEach(function (c) { cells.push(h('th', { scope: 'col', class: c.end ? 'text-end' : null, text: c.title })); });
    if (state.canEdit || state.canDelete) cells.push(h('th', { scope: 'col', class: 'app-spec-actions' }, [h('span', { class: 'visually-hidden', text: 'Действия' })]));
    head.textContent = '';
    head.appendChild(h('tr', {}, cells));
  }

  function drawRow(r, n) {
    var cells = [h('td', { class: 'text-body-secondary', text: String(n) })];
    columns.forEach(function (c) {
      cells.push(h('td', { class: c.end ? 'text-end' : null, 'data-col': c.key, text: c.cell(r) }));
    });
    if (state.canEdit || state.canDelete) {
      var actions = [];
      if (state.canEdit) actions.push(h('button', { type: 'button', class: 'btn btn-sm btn-outline-primary', 'data-spec-edit': r.id, 'data-test': 'spec-edit', text: 'Изменить' }));
      if (state.canDelete) actions.push(h('button', { type: 'button', class: 'btn btn-sm btn-outline-danger', 'data-spec-remove': r.id, 'data-test': 'spec-delete', text: 'Удалить' }));
      cells.push(h('td', { class: 'text-end text-nowrap app-spec-actions' }, [h('div', { class: 'd-inline-flex flex-column gap-1' }, actions)]));
    }
    return h('tr', { 'data-test': 'spec-row', 'data-id': r.id }, cells);
  }

  // The next hundred rows; the rest wait for "Показать ещё".
  function drawMore() {
    var end = Math.min(state.rows.length, state.shown + kChunk);
    var chunk = document.createDocumentFragment();
    for (var i = state.shown; i < end; i++) chunk.appendChild(drawRow(state.rows[i], i + 1));
    body.appendChild(chunk);
    state.shown = end;
    var rest = state.rows.length - state.shown;
    moreRow.classList.toggle('d-none', rest <= 0);
    count.textContent = 'Показано ' + state.shown + ' из ' + state.rows.length;
  }

  function drawGrid() {
    drawHead();
    body.textContent = '';
    state.shown = 0;
    if (!state.rows.length) {
      body.appendChild(h('tr', {}, [h('td', { colspan: String(columns.length + 2), class: 'text-center text-body-secondary py-4', 'data-test': 'spec-empty', text: 'Строк пока нет' })]));
      moreRow.classList.add('d-none');
      return;
    }
    drawMore();
  }

  function load() {
    return getJSON(urls.grid).then(function (reply) {
      var error = reply.error || reply.Error;
      if (error) {
        state.rows = [];
        state.canEdit = state.canDelete = false;
        drawGrid();
        show(pageError, error);
        return;
      }
      show(pageError, '');
      state.rows = reply.items || [];
      state.canEdit = !!reply.canEdit;
      state.canDelete = !!reply.canDelete;
      if (add) add.classList.toggle('d-none', !state.canEdit);
      drawGrid();
    }).catch(function (e) { show(pageError, 'Не удалось загрузить спецификацию: ' + e.message); });
  }

  function loadConsolidated() {
    var rows = root.querySelector('[data-spec-consolidated-rows]');
    if (!urls.consolidated || !rows) return;
    getJSON(urls.consolidated).then(function (reply) {
      rows.textContent = '';
      if (reply.error) {
        rows.appendChild(h('tr', {}, [h('td', { colspan: '4', class: 'text-body-secondary', text: reply.error })]));
        return;
      }
      (reply.items || []).forEach(function (r) {
        var places = (r.foreign_extended || []).map(function (fe) {
          return h('div', {}, [h('a', { href: fe.l, 'data-test': 'spec-gpz', text: fe.n }), ' — ' + text(fe.q)]);
        });
        rows.appendChild(h('tr', { 'data-test': 'spec-consolidated-row' }, [
          h('td', { text: text(r.nomenclature) || text(r.comment) }),
          h('td', { class: 'text-end', text: text(r.numeric) }),
          h('td', { class: 'text-end', text: text(r.distribution_quantity) }),
          h('td', {}, places.length ? places : [h('span', { class: 'text-body-secondary', text: 'Не распределено' })])
        ]));
      });
    }).catch(function () {});
  }

  // The source-line field as a list of the source grid's lines.
  function sourceChoice() {
    if (!sourceElement || !form) return;
    var wrap = form.querySelector('[data-element="' + sourceElement + '"]');
    if (!wrap) return;
    var input = wrap.querySelector('input[name], select[name]');
    if (!input) return;
    var select = h('select', { class: 'form-select', id: input.id, name: input.getAttribute('name'), 'data-test': 'spec-source', required: true });
    select.appendChild(h('option', { value: '', text: 'Выберите: ' + sourceName.toLowerCase() }));
    state.sources.forEach(function (r) { select.appendChild(h('option', { value: String(r.id), text: lineLabel(r) })); });
    input.replaceWith(select);
  }

  function openForm(title) {
    form.replaceChildren.apply(form, Array.from(blank.cloneNode(true).childNodes));
    formError = form.querySelector('[data-test="spec-form-error"]');
    formTitle = form.querySelector('[data-spec-form-title]');
    sourceChoice();
    formTitle.textContent = title;
    form.classList.remove('d-none');
  }

  function closeForm() {
    form.classList.add('d-none');
    show(formError, '');
  }

  function rowOf(id) {
    for (var i = 0; i < state.rows.length; i++) if (String(state.rows[i].id) === String(id)) return state.rows[i];
    return null;
  }

  // One member of the line read into its input, found by the input name.
  function fill(name, value, row) {
    var list = form.querySelector('input[name="' + name + '[]"]');
    if (list) {
      var place = form.querySelector('#f-' + name);
      form.querySelectorAll('input[name="' + name + '[]"]').forEach(function (i) { if (i.value) i.remove(); });
      if (place) place.textContent = '';
      (value || []).forEach(function (id) {
        var hidden = h('input', { type: 'hidden', name: name + '[]', value: String(id) });
        if (place) place.appendChild(h('li', {}, ['№ ' + id, hidden]));
      });
      if (place && !(value || []).length) place.appendChild(h('li', { class: 'text-body-secondary', text: 'Не выбрано' }));
      return;
    }
    var input = form.querySelector('[name="' + name + '"]');
    if (!input) return;
    if (input.tagName === 'SELECT') {
      var v = text(value);
      if (v && !input.querySelector('option[value="' + v + '"]')) input.appendChild(h('option', { value: v, text: '№ ' + v }));
      input.value = v;
      return;
    }
    input.value = value === 0 && input.type === 'hidden' ? '' : text(value);
    var chosen = form.querySelector('#f-' + name);
    if (chosen && chosen.tagName === 'DIV' && input.type === 'hidden') {
      chosen.textContent = value ? (row && row.nomenclature ? row.nomenclature : '№ ' + value) : 'Не выбрано';
    }
  }

  function edit(id) {
    getJSON(urls.item + encodeURIComponent(id)).then(function (reply) {
      if (!reply.item) {
        show(pageError, reply.Error || reply.error || 'Не удалось прочитать строку');
        return;
      }
      openForm('Строка спецификации');
      form.querySelector('input[name="id"]').value = String(reply.item.ID);
      var row = rowOf(id);
      Object.keys(reply.item).forEach(function (name) {
        if (name !== 'ID') fill(name, reply.item[name], row);
      });
    }).catch(function (e) { show(pageError, e.message); });
  }

  function remove(id) {
    if (!window.confirm('Удалить строку спецификации?')) return;
    getJSON(urls.remove + encodeURIComponent(id)).then(function (reply) {
      if (reply.Error) return show(pageError, reply.Error);
      load();
      loadConsolidated();
    }).catch(function (e) { show(pageError, e.message); });
  }

  function save(e) {
    e.preventDefault();
    var data = new URLSearchParams(new FormData(form));
    fetch(urls.save, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { Accept: 'application/json', 'Content-Type': 'application/x-www-form-urlencoded' },
      body: data.toString()
    }).then(function (r) {
      if (!r.ok) throw new Error('Ошибка ' + r.status);
      return r.json();
    }).then(function (reply) {
      if (reply.Error) return show(formError, reply.Error);
      closeForm();
      load();
      loadConsolidated();
    }).catch(function (err) { show(formError, err.message); });
  }

  root.addEventListener('click', function (e) {
    var target = e.target.closest ? e.target : null;
    if (!target) return;
    var refill = target.closest('[data-spec-refill]');
    if (refill && !window.confirm(refill.getAttribute('data-spec-refill'))) { e.preventDefault(); return; }
    if (target.closest('[data-spec-add]')) {
      openForm('Новая строка');
      return;
    }
    if (target.closest('[data-spec-cancel]')) return closeForm();
    if (target.closest('[data-spec-more]')) return drawMore();
    var editButton = target.closest('[data-spec-edit]');
    if (editButton) return edit(editButton.getAttribute('data-spec-edit'));
    var removeButton = target.closest('[data-spec-remove]');
    if (removeButton) return remove(removeButton.getAttribute('data-spec-remove'));
  });
  if (form) form.addEventListener('submit', save);

  var sources = urls.source
    ? getJSON(urls.source).then(function (reply) { state.sources = reply.items || []; }).catch(function () {})
    : Promise.resolve();
  sources.then(load);
  loadConsolidated();
})();
