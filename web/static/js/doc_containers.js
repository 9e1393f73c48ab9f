// The document-container page: the grid of the document's containers read from the server, the
// card, the add, edit and copy dialogs, uploading files and attaching them in two steps, and
// removing a file or a whole container. Server texts go in as text through Dom.h only.
(function () {
  'use strict';

  var root = document.querySelector('[data-test="doc-containers-page"]');
  if (!root || !window.Dom) return;
  var h = window.Dom.h;
  var entity = root.getAttribute('data-entity');
  var entityKey = root.getAttribute('data-entity-key');
  var canEdit = root.getAttribute('data-can-edit') === '1';
  var canPublish = root.getAttribute('data-can-publish') === '1';
  var gridNode = root.querySelector('[data-test="dc-grid"]');
  var errorNode = root.querySelector('[data-test="dc-error"]');
  var emptyNode = root.querySelector('[data-test="dc-empty"]');

  function showError(text) {
    errorNode.textContent = text || '';
    errorNode.classList.toggle('d-none', !text);
  }

  function getJSON(url) {
    return fetch(url, { credentials: 'same-origin', headers: { Accept: 'application/json' } }).then(function (r) {
      return r.text().then(function (body) {
        try {
          return JSON.parse(body);
        } catch (e) {
          throw new Error('Ошибка ответа сервера (' + r.status + ')');
        }
      });
    });
  }

  function post(url, body) {
    return fetch(url, { method: 'POST', credentials: 'same-origin', body: body }).then(function (r) {
      return r.text().then(function (text) {
        try {
          return JSON.parse(text);
        } catch (e) {
          throw new Error(r.status === 413 ? 'Файл слишком большой' : 'Ошибка ответа сервера (' + r.status + ')');
        }
      });
    });
  }

  function dateText(v) {
    if (!v || typeof v !== 'string' || v.indexOf('0001-') === 0) return '';
    var m = /^(\d{4})-(\d{2})-(\d{2})/.exec(v);
    return m ? m[3] + '.' + m[2] + '.' + m[1] : '';
  }

  function fileLink(f) {
    return '/storage/getfile/' + encodeURIComponent(entity) + '/' + encodeURIComponent(entityKey) + '/' +
      encodeURIComponent(f.k) + '/';
  }

  function failed(answer) {
    if (answer && answer.err) {
      showError(answer.err === 'NOT_ALLOWED' ? 'Недостаточно прав' : answer.err);
      return true;
    }
    return false;
  }

  function upload(d, input) {
    var files = Array.prototype.slice.call(input.files || []);
    if (!files.length) return;
    var form = new FormData();
    form.append('filemeta', JSON.stringify({ Entity: entity, EntityId: entityKey, ParentId: entityKey }));
    files.forEach(function (f, i) { form.append('file[' + i + ']', f, f.name); });
    showError('');
    post('/storage/fileupload/', form).then(function (answer) {
      if (answer.error) throw new Error(answer.error);
      var ids = new URLSearchParams();
      (answer.result || []).forEach(function (id) { ids.append('newId[]', String(id)); });
      return post('/doc_containers/attach/' + encodeURIComponent(d.CryptID) + '/', ids);
    }).then(function (answer) {
      if (!failed(answer)) load();
    }).catch(function (e) { showError(e.message); });
  }

  function removeFile(d, f) {
    if (!window.confirm('Удалить файл «' + (f.fn || '') + '»?')) return;
    var body = new URLSearchParams();
    body.append('fileId', String(f.i));
    post('/doc_containers/exterminate_file/' + encodeURIComponent(d.CryptID) + '/', body).then(function (answer) {
      if (!failed(answer)) load();
    }).catch(function (e) { showError(e.message); });
  }

  function removeContainer(d) {
    if (!window.confirm('Удалить контейнер «' + (d.Title || '') + '» вместе с файлами?')) return;
    getJSON('/doc_containers/exterminate/' + encodeURIComponent(d.CryptID) + '/').then(function (answer) {
      if (!failed(answer)) load();
    }).catch(function (e) { showError(e.message); });
  }

  function copyContainer(d) {
    getJSON('/doc_containers/extend/' + encodeURIComponent(d.CryptID) + '/' + encodeURIComponent(d.CryptTypeID) + '/')
      .then(function (answer) {
        if (!failed(answer)) load();
      }).catch(function (e) { showError(e.message); });
  }

  function openForm(url) {
    if (!window.JForm) return;
    // The container answers of a refusal ({"err"}) are no success; a saved form reloads the page.
    window.JForm.open(url, { onSuccess: function (reply) { return !failed(reply); } });
  }

  var cardNode = null;
  function showCard(d) {
    getJSON('/doc_containers/single/' + encodeURIComponent(d.CryptID) + '/').then(function (c) {
      if (failed(c)) return;
      if (cardNode) cardNode.remove();
      var rows = [
        ['Наименование', c.Title], ['Тип', c.MetaInfo && c.MetaInfo.name], ['Номер документа', c.DocumentNumber],
        ['Дата документа', dateText(c.DocumentDate)], ['Согласование', c.ApprovalState]
      ];
      cardNode = h('div', { class: 'card mb-3', 'data-test': 'dc-card' }, [
        h('div', { class: 'card-header d-flex justify-content-between' }, [
          h('span', { text: 'Контейнер документов' }),
          h('button', { type: 'button', class: 'btn-close', 'aria-label': 'Закрыть' })
        ]),
        h('div', { class: 'card-body' }, [
          h('dl', { class: 'row mb-0' }, rows.reduce(function (acc, r) {
            acc.push(h('dt', { class: 'col-sm-4', text: r[0] }));
            acc.push(h('dd', { class: 'col-sm-8', text: r[1] || '—' }));
            return acc;
          }, []))
        ])
      ]);
      cardNode.querySelector('.btn-close').addEventListener('click', function () { cardNode.remove(); cardNode = null; });
      gridNode.parentNode.insertBefore(cardNode, gridNode);
    }).catch(function (e) { showError(e.message); });
  }

  function button(text, test, onClick, cls) {
    var b = h('button', { type: 'button', class: 'btn btn-sm ' + (cls || 'btn-outline-secondary') + ' me-1 mb-1',
      'data-test': test, text: text });
    b.addEventListener('click', onClick);
    return b;
  }

  function row(d) {
    var files = (d.LinkedFiles || []).map(function (f) {
      var parts = [h('a', { href: fileLink(f), 'data-test': 'dc-file', text: f.fn || ('файл ' + f.i) })];
      if (canPublish) {
        parts.push(' ');
        parts.push(button('×', 'dc-file-remove', function () { removeFile(d, f); }, 'btn-link text-danger p-0'));
      }
      return h('li', { class: 'mb-1' }, parts);
    });
    var actions = [button('Карточка', 'dc-card-open', function () { showCard(d); })];
    if (canEdit) {
      actions.push(button('Свойства', 'dc-edit', function () {
        openForm('/doc_containers/edit/' + encodeURIComponent(d.CryptID) + '/');
      }));
      actions.push(button('Копия', 'dc-copy', function () { copyContainer(d); }));
    }
    if (canPublish) {
      var input = h('input', { type: 'file', multiple: true, class: 'd-none', 'data-test': 'dc-upload-input' });
      input.addEventListener('change', function () { upload(d, input); });
      actions.push(input);
      actions.push(button('Загрузить файлы', 'dc-upload', function () { input.click(); }));
    }
    if (canEdit) actions.push(button('Удалить', 'dc-delete', function () { removeContainer(d); }, 'btn-outline-danger'));
    return h('tr', { 'data-test': 'dc-row', 'data-id': d.CryptID }, [
      h('td', { 'data-test': 'dc-title', text: d.Title || '' }),
      h('td', { text: (d.MetaInfo && d.MetaInfo.name) || '' }),
      h('td', { 'data-test': 'dc-number', text: d.DocumentNumber || '' }),
      h('td', { 'data-test': 'dc-date', text: dateText(d.DocumentDate) }),
      h('td', {}, [h('ul', { class: 'list-unstyled mb-0' }, files)]),
      h('td', {}, actions)
    ]);
  }

  function render(list) {
    while (gridNode.firstChild) gridNode.removeChild(gridNode.firstChild);
    emptyNode.classList.toggle('d-none', list.length > 0);
    if (!list.length) return;
    var head = ['Наименование', 'Тип', 'Номер', 'Дата', 'Файлы', ''].map(function (t) { return h('th', { text: t }); });
    gridNode.appendChild(h('table', { class: 'table table-sm align-middle', 'data-test': 'dc-table' }, [
      h('thead', {}, [h('tr', {}, head)]),
      h('tbody', {}, list.map(row))
    ]));
  }

  function load() {
    return getJSON(root.getAttribute('data-grid')).then(function (answer) {
      if (Array.isArray(answer)) {
        showError('');
        render(answer);
      } else {
        failed(answer);
      }
    }).catch(function (e) { showError(e.message); });
  }

  var add = root.querySelector('[data-test="dc-add"]');
  if (add) add.addEventListener('click', function () { openForm(root.getAttribute('data-add')); });
  load();
})();
