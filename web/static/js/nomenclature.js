// The nomenclature tree: a group's items load when it is opened; deletion asks first.
(function () {
  'use strict';
  var root = document.querySelector('[data-nomenclature]');
  if (!root) return;
  var base = root.getAttribute('data-base');
  var error = root.querySelector('[data-nomenclature-error]');

  function fail(text) {
    error.textContent = text;
    error.classList.remove('d-none');
  }

  // A failed answer's own message (jform.js reads it), else its status line.
  function failed(r) {
    if (window.JForm && window.JForm.failure) return window.JForm.failure(r).then(function (e) { throw e; });
    throw new Error(r.status + ' ' + r.statusText);
  }

  function link(href, text, test) {
    var a = document.createElement('a');
    a.href = href;
    a.textContent = text;
    a.setAttribute('data-test', test);
    return a;
  }

  function load(id, list) {
    fetch(base + 'item/' + id + '/', { credentials: 'same-origin', headers: { Accept: 'application/json' } })
      .then(function (r) { return r.ok ? r.json() : failed(r); })
      .then(function (rows) {
        if (rows && rows.s === false) return fail(rows.e + (rows.d ? ': ' + rows.d : ''));
        list.textContent = '';
        (rows || []).forEach(function (row) {
          var li = document.createElement('li');
          li.className = 'd-flex gap-2 align-items-center py-1';
          li.setAttribute('data-item', row.item_id);
          var name = link(base + 'edit-item/' + row.item_id + '/', row.label, 'item-name');
          var del = document.createElement('button');
          del.type = 'button';
          del.className = 'btn btn-outline-danger btn-sm';
          del.textContent = 'Удалить';
          del.setAttribute('data-delete', row.item_id);
          del.setAttribute('data-test', 'delete-item');
          li.appendChild(name);
          li.appendChild(del);
          list.appendChild(li);
        });
        if (!rows || rows.length === 0) {
          var none = document.createElement('li');
          none.className = 'text-body-secondary';
          none.textContent = 'Позиций нет';
          list.appendChild(none);
        }
        list.classList.remove('d-none');
      })
      .catch(function (e) { fail(e.status ? e.message : 'Ошибка получения данных'); });
  }

  root.addEventListener('click', function (e) {
    var open = e.target.closest('[data-open]');
    if (open) {
      var id = open.getAttribute('data-open');
      var list = root.querySelector('[data-children="' + id + '"]');
      if (list.classList.contains('d-none')) load(id, list); else list.classList.add('d-none');
      return;
    }
    var del = e.target.closest('[data-delete]');
    if (del) {
      if (!window.confirm('Удалить?')) return;
      var body = new URLSearchParams();
      body.set('id', del.getAttribute('data-delete'));
      fetch(base + 'item/delete/', { method: 'POST', credentials: 'same-origin', body: body })
        .then(function (r) { return r.ok ? r.json() : failed(r); })
        .then(function (reply) {
          if (reply.s) window.location.reload();
          else fail(reply.e + (reply.d ? ': ' + reply.d : ''));
        })
        .catch(function (e) { fail(e.status ? e.message : 'Ошибка сохранения данных'); });
    }
  });
})();
