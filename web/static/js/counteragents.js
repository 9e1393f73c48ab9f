// The counteragent register's page script: confirmation of delete links, phone rows of the
// form, starting an import from 1C and showing an import task's log.
(function () {
  'use strict';

  document.addEventListener('click', function (e) {
    var target = e.target.closest ? e.target : null;
    if (!target) return;

    var link = target.closest('a[data-confirm]');
    if (link && !window.confirm(link.getAttribute('data-confirm'))) e.preventDefault();

    if (target.closest('[data-phone-add]')) addPhone();
    var remove = target.closest('[data-phone-remove]');
    if (remove) remove.closest('[data-phone]').remove();

    var start = target.closest('[data-import]');
    if (start) startImport(start);
    var logs = target.closest('[data-logs]');
    if (logs) showLogs(logs);
  });

  // A new empty row like the first; the form keeps at least one to copy.
  function addPhone() {
    var list = document.querySelector('[data-phones]');
    if (!list) return;
    var name = list.getAttribute('data-name');
    var row = document.createElement('div');
    row.className = 'row g-2 align-items-start mb-2';
    row.setAttribute('data-phone', '');
    var cells = [['contact_face', 'Контактное лицо', 'col-md-4'], ['code', 'Код', 'col-md-2'],
      ['number', 'Номер', 'col-md-3'], ['external_number', 'Добавочный', 'col-md-2']];
    cells.forEach(function (c) {
      var cell = document.createElement('div');
      cell.className = c[2];
      var input = document.createElement('input');
      input.className = 'form-control';
      input.type = 'text';
      input.name = name + '[' + c[0] + '][]';
      input.placeholder = c[1];
      input.setAttribute('aria-label', c[1]);
      cell.appendChild(input);
      row.appendChild(cell);
    });
    var last = document.createElement('div');
    last.className = 'col-md-1 text-end';
    var button = document.createElement('button');
    button.className = 'btn btn-outline-danger';
    button.type = 'button';
    button.setAttribute('data-phone-remove', '');
    button.setAttribute('aria-label', 'Убрать телефон');
    button.textContent = '\u00d7';
    last.appendChild(button);
    row.appendChild(last);
    list.appendChild(row);
    row.querySelector('input').focus();
  }

  // A failed answer's own message (jform.js reads it), else its status line.
  function failed(r) {
    if (window.JForm && window.JForm.failure) return window.JForm.failure(r).then(function (e) { throw e; });
    throw new Error(r.status + ' ' + r.statusText);
  }

  function getJSON(url) {
    return fetch(url, { credentials: 'same-origin', headers: { Accept: 'application/json' } }).then(function (r) {
      if (!r.ok) return failed(r);
      return r.json();
    });
  }

  function startImport(button) {
    var box = document.querySelector('[data-import-error]');
    button.disabled = true;
    getJSON(button.getAttribute('data-import')).then(function (reply) {
      if (reply && reply.redirect) {
        window.location.assign(reply.redirect);
        return;
      }
      var text = (reply && reply.e) || 'Ошибка';
      if (reply && reply.d) text += ': ' + reply.d;
      box.textContent = text;
      box.classList.remove('d-none');
    }).catch(function (e) {
      box.textContent = 'Ошибка: ' + e.message;
      box.classList.remove('d-none');
    }).finally(function () {
      button.disabled = false;
    });
  }

  function showLogs(button) {
    var list = document.querySelector('[data-logs-list]');
    getJSON(button.getAttribute('data-logs')).then(function (lines) {
      list.textContent = '';
      if (!Array.isArray(lines) || lines.length === 0) lines = [{ Message: 'Журнал пуст', Success: true }];
      lines.forEach(function (line) {
        var item = document.createElement('li');
        item.className = 'list-group-item small' + (line.Success ? '' : ' list-group-item-danger');
        item.textContent = (line.Created_at ? line.Created_at + ' ' : '') + line.Message;
        list.appendChild(item);
      });
      list.classList.remove('d-none');
    }).catch(function (e) {
      list.textContent = 'Ошибка: ' + e.message;
      list.classList.remove('d-none');
    });
  }
})();
