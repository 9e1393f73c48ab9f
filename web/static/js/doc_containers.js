// The document-container page: the grid of the document's containers read from the server, the
// card, the add, edit and copy dialogs, uploading files and attaching them in two steps, and
// removing a file or a whole container, and generating a document from one of the container
// type's templates (with the commission dialog for procedures and lots): the answer is a file,
// saved under its name, or JSON. Server texts go in as text through Dom.h only.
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


  // The name of a download: filename*=UTF-8''… first, else the quoted fallback.
  function downloadName(header) {
    var star = /filename\*=UTF-8''([^;]+)/i.exec(header || '');
    if (star) {
      try { return decodeURIComponent(star[1]); } catch (e) { /* the fallback below */ }
    }
    var plain = /filename="([^"]*)"/i.exec(header || '');
    return plain ? plain[1] : 'document.docx';
  }

  function saveFile(blob, name) {
    var url = URL.createObjectURL(blob);
    var a = h('a', { href: url, download: name, class: 'd-none', 'data-test': 'dc-download' });
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(url); a.remove(); }, 1000);
  }

  // Texts of a form description arrive HTML-escaped; options take them as plain text.
  function plain(text) {
    return String(text === undefined || text === null ? '' : text).replace(/&(amp|lt|gt|#39|#34|quot);/g, function (_, e) {
      return { amp: '&', lt: '<', gt: '>', '#39': "'", '#34': '"', quot: '"' }[e];
    });
  }

  var sessionNode = null;
  function closeSessionForm() {
    if (sessionNode) sessionNode.remove();
    sessionNode = null;
  }

  // The commission form as the server describes it: its selects posted back to the same address.
  function sessionForm(url, form) {
    closeSessionForm();
    var fields = (form.e || []).map(function (el) {
      var id = 'dc-f-' + Math.random().toString(36).slice(2);
      var select = h('select', { class: 'form-select form-select-sm', id: id, name: el.n, 'data-test': 'dc-form-select' },
        [h('option', { value: '', text: '—' })].concat((el.o || []).map(function (o) {
          return h('option', { value: String(o.v), text: plain(o.n) });
        })));
      return h('div', { class: 'mb-2' }, [h('label', { class: 'form-label small', for: id, text: plain(el.l) }), select]);
    });
    var submit = h('button', { type: 'submit', class: 'btn btn-primary btn-sm me-1', 'data-test': 'dc-form-submit',
      text: form.b || 'Сохранить' });
    var cancel = h('button', { type: 'button', class: 'btn btn-outline-secondary btn-sm', text: 'Отмена' });
    var formNode = h('form', {}, fields.concat([submit, cancel]));
    sessionNode = h('div', { class: 'card mb-3', 'data-test': 'dc-session-form' }, [
      h('div', { class: 'card-header', text: plain(form.t) }),
      h('div', { class: 'card-body' }, [formNode])
    ]);
    cancel.addEventListener('click', closeSessionForm);
    formNode.addEventListener('submit', function (e) {
      e.preventDefault();
      var body = new URLSearchParams();
      new FormData(formNode).forEach(function (v, k) { body.append(k, String(v)); });
      submit.disabled = true;
      generate(url, body).finally(function () { submit.disabled = false; });
    });
    gridNode.parentNode.insertBefore(sessionNode, gridNode);
  }

  // GET asks for the document or the form; a POST carries the form's choice.
  function generate(url, body) {
    showError('');
    var init = { credentials: 'same-origin', headers: { Accept: 'application/json, application/octet-stream' } };
    if (body) {
      init.method = 'POST';
      init.body = body;
    }
    return fetch(url, init).then(function (r) {
      var type = r.headers.get('Content-Type') || '';
      if (/json/.test(type)) {
        return r.json().then(function (answer) {
          if (answer && answer.Action === 'form' && answer.Form) return sessionForm(url, answer.Form);
          if (answer && answer.s === false) {
            showError(answer.e === 'NOT_ALLOWED' ? 'Недостаточно прав' : String(answer.e || 'Ошибка'));
            return;
          }
          showError('Ошибка ответа сервера (' + r.status + ')');
        });
      }
      if (!r.ok) throw new Error('Ошибка ответа сервера (' + r.status + ')');
      var name = downloadName(r.headers.get('Content-Disposition'));
      return r.blob().then(function (blob) {
        closeSessionForm();
        saveFile(blob, name);
      });
    }).catch(function (e) { showError(e.message); });
  }

  function templateChoice(d) {
    var list = (d.MetaInfo && d.MetaInfo.docx_templates) || [];
    if (!list.length) return null;
    var select = h('select', { class: 'form-select form-select-sm d-inline-block w-auto me-1', 'data-test': 'dc-template' },
      list.map(function (t) { return h('option', { value: String(t.FileId), text: t.FileName || ('шаблон ' + t.FileId) }); }));
    var go = button('Сформировать', 'dc-generate', function () {
      generate('/doc_containers/create_form/' + encodeURIComponent(d.CryptID) + '/' + encodeURIComponent(select.value) + '/');
    });
    return h('span', { class: 'd-inline-block' }, [select, go]);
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
    var actions = [button('Карточка', 'dc-card-open', function () { showCard(d); }),
      h('a', { class: 'btn btn-sm btn-outline-secondary me-1 mb-1', 'data-test': 'dc-approval', text: 'Согласование',
        href: '/object_approval/doc_container/' + encodeURIComponent(d.CryptID) + '/Qw/' })];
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
    if (canPublish) {
      var choice = templateChoice(d);
      if (choice) actions.push(choice);
    }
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
