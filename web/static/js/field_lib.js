// The field pages of contract and demand types: a library field is placed, set up and taken
// out in a dialog. The routes answer {"form": <JSON form>, "renderd": <the field's own input>},
// an error {"s": false, "e", "d"} or a success {"s": true}; a delete answers an empty body, or a
// JSON string saying why nothing was deleted. The page root carries the three addresses.
(function () {
  'use strict';

  var root = document.querySelector('[data-lib-fields]');
  if (!root || !window.JForm) return;

  var dialog = null;

  var el = window.Dom.h;

  function ensureDialog() {
    if (dialog) return dialog;
    var title = el('h5', { class: 'modal-title' });
    var body = el('div', { class: 'modal-body' });
    var submit = el('button', { class: 'btn btn-primary', type: 'submit', 'data-test': 'field-save' });
    var form = el('form', { class: 'modal-content', novalidate: '', autocomplete: 'off' }, [
      el('div', { class: 'modal-header' }, [title, el('button', { class: 'btn-close', type: 'button', 'data-bs-dismiss': 'modal', 'aria-label': 'Закрыть' })]),
      body,
      el('div', { class: 'modal-footer' }, [el('button', { class: 'btn btn-outline-secondary', type: 'button', 'data-bs-dismiss': 'modal', text: 'Отмена' }), submit])
    ]);
    var node = el('div', { class: 'modal fade', tabindex: '-1', 'aria-hidden': 'true', 'data-test': 'field-dialog' },
      [el('div', { class: 'modal-dialog modal-lg modal-dialog-scrollable' }, [form])]);
    document.body.appendChild(node);
    dialog = { node: node, form: form, title: title, body: body, submit: submit, url: '', fieldId: '',
      modal: window.bootstrap ? new window.bootstrap.Modal(node) : null };
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      post();
    });
    return dialog;
  }

  function alertBox(text, debug) {
    var old = dialog.body.querySelector('.alert');
    if (old) old.remove();
    var box = el('div', { class: 'alert alert-danger', role: 'alert', 'data-test': 'field-error', text: text });
    if (debug) box.appendChild(el('div', { class: 'small text-body-secondary', text: debug }));
    dialog.body.insertBefore(box, dialog.body.firstChild);
  }

  function render(reply, withInput) {
    var form = reply.form || {};
    dialog.title.textContent = form.t || '';
    dialog.submit.textContent = form.b || 'Сохранить';
    dialog.body.replaceChildren();
    (form.e || []).forEach(function (item) {
      var kind = window.JForm.kinds[item.t];
      if (!kind) return;
      var node = kind(item, { reply: form });
      if (item.t === 'hidden' && dialog.fieldId && !item.v) node.value = dialog.fieldId;
      dialog.body.appendChild(node);
    });
    if (withInput && reply.renderd) {
      var holder = el('div', { class: 'mb-3', 'data-test': 'default-value' }, [el('div', { class: 'form-label', text: 'Значение по умолчанию' })]);
      // The library's own input, drawn by the server: parsed inertly, never assigned as mark-up.
      holder.appendChild(el('div', {}, [window.Dom.page(reply.renderd)]));
      dialog.body.appendChild(holder);
    }
  }

  function handle(reply, withInput) {
    if (reply && reply.form) return render(reply, withInput);
    if (reply && reply.s === false) return alertBox(reply.e || 'Ошибка', reply.d);
    if (reply && reply.s) return location.reload();
    alertBox('Сервер ответил непонятно.');
  }

  function request(url, init) {
    init = init || {};
    init.credentials = 'same-origin';
    init.headers = Object.assign({ Accept: 'application/json' }, init.headers || {});
    return fetch(url, init).then(function (r) {
      if (!r.ok) return window.JForm.failure(r).then(function (e) { throw e; });
      return r.text().then(function (text) { return text ? JSON.parse(text) : null; });
    });
  }

  function open(url, fieldId, withInput) {
    ensureDialog();
    dialog.url = url;
    dialog.fieldId = fieldId || '';
    dialog.withInput = withInput;
    dialog.title.textContent = 'Загрузка…';
    dialog.body.replaceChildren();
    if (dialog.modal) dialog.modal.show();
    else dialog.node.style.display = 'block';
    request(url).then(function (reply) { handle(reply, withInput); }, function (e) { alertBox(e.message); });
  }

  function post() {
    var body = new URLSearchParams();
    new FormData(dialog.form).forEach(function (value, name) {
      if (typeof value === 'string') body.append(name, value);
    });
    dialog.submit.disabled = true;
    request(dialog.url, {
      method: 'POST', body: body.toString(),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' }
    }).then(function (reply) { handle(reply, dialog.withInput); }, function (e) { alertBox(e.message); })
      .finally(function () { dialog.submit.disabled = false; });
  }

  function remove(alias, fieldId) {
    if (!window.confirm('Убрать поле из формы?')) return;
    var body = new URLSearchParams({ n: alias, i: fieldId });
    request(root.dataset.delete, {
      method: 'POST', body: body.toString(),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' }
    }).then(function (reply) {
      if (reply) window.alert(reply);
      else location.reload();
    }, function (e) { window.alert(e.message); });
  }

  document.addEventListener('click', function (e) {
    var add = e.target.closest('[data-add-field]');
    if (add) {
      e.preventDefault();
      return open(root.dataset.add, add.getAttribute('data-add-field'), false);
    }
    var edit = e.target.closest('[data-edit-field]');
    if (edit) {
      e.preventDefault();
      return open(root.dataset.edit + encodeURIComponent(edit.getAttribute('data-edit-field')) + '/', '', true);
    }
    var del = e.target.closest('[data-delete-field]');
    if (del) {
      e.preventDefault();
      remove(del.getAttribute('data-delete-field'), del.getAttribute('data-field-id'));
    }
  });
})();
