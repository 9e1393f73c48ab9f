// The commission session card: each lot's agenda from "commission.GetLotDecisions", adding and
// changing decisions through the browser methods (an answer's "f" opens the decision's form, "r"
// reloads the card), the decision forms and the voting pages in a dialog, and confirmations of
// the session's action links.
(function () {
  'use strict';

  var card = document.querySelector('[data-test="commission-card"]');
  if (!card) return;
  var procId = card.getAttribute('data-proc') || '';
  var sessionId = card.getAttribute('data-session') || '';

  var h = window.Dom.h;

  document.addEventListener('click', function (e) {
    var link = e.target.closest ? e.target.closest('a[data-confirm]') : null;
    if (link && !window.confirm(link.getAttribute('data-confirm'))) e.preventDefault();
  });

  // One dialog for the decision forms and the voting pages.
  var dialog = null;
  function ensureDialog() {
    if (dialog) return dialog;
    var title = h('h5', { class: 'modal-title', id: 'commission-dialog-title' });
    var body = h('div', { class: 'modal-body' });
    var alert = h('div', { class: 'alert alert-danger d-none', role: 'alert', 'data-test': 'dialog-error' });
    var remove = h('a', { class: 'btn btn-outline-danger me-auto d-none', href: '#', text: 'Удалить решение', 'data-test': 'decision-delete' });
    var submit = h('button', { class: 'btn btn-primary', type: 'button', text: 'Сохранить', 'data-test': 'dialog-save' });
    var close = h('button', { class: 'btn btn-outline-secondary', type: 'button', 'data-bs-dismiss': 'modal', text: 'Закрыть' });
    var root = h('div', { class: 'modal fade', tabindex: '-1', 'aria-labelledby': 'commission-dialog-title', 'aria-hidden': 'true' }, [
      h('div', { class: 'modal-dialog modal-lg modal-dialog-scrollable' }, [h('div', { class: 'modal-content' }, [
        h('div', { class: 'modal-header' }, [title, h('button', { class: 'btn-close', type: 'button', 'data-bs-dismiss': 'modal', 'aria-label': 'Закрыть' })]),
        h('div', { class: 'modal-body pb-0' }, [alert]),
        body,
        h('div', { class: 'modal-footer' }, [remove, close, submit])
      ])])
    ]);
    document.body.appendChild(root);
    dialog = { root: root, title: title, body: body, alert: alert, remove: remove, submit: submit,
      modal: window.bootstrap ? new window.bootstrap.Modal(root) : null, onSave: null };
    submit.addEventListener('click', function () { if (dialog.onSave) dialog.onSave(); });
    return dialog;
  }

  function showError(text) {
    dialog.alert.textContent = text;
    dialog.alert.classList.toggle('d-none', !text);
  }

  function fetchText(url, init) {
    init = init || {};
    init.credentials = 'same-origin';
    init.headers = Object.assign({ 'X-Requested-With': 'XMLHttpRequest' }, init.headers || {});
    return fetch(url, init).then(function (r) {
      if (!r.ok) return window.JForm.failure(r).then(function (e) { throw e; });
      return r.text().then(function (text) { return { type: r.headers.get('Content-Type') || '', text: text }; });
    });
  }

  // A page answers HTML, or JSON: {"error": ...} on failure, {"error": "", "reload": true} once saved.
  function asJson(answer) {
    if (!/json/.test(answer.type)) return null;
    try { return JSON.parse(answer.text); } catch (e) { return { error: 'Сервер ответил непонятно' }; }
  }

  function postForm(form) {
    var body = new URLSearchParams();
    new FormData(form).forEach(function (value, name) { if (typeof value === 'string') body.append(name, value); });
    return fetchText(form.getAttribute('action'), {
      method: 'POST', body: body.toString(),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' }
    });
  }

  // Shows an HTML page of the server in the dialog; save posts its form.
  function openPage(url, title, saveText, onAnswer) {
    ensureDialog();
    dialog.title.textContent = title;
    dialog.body.replaceChildren(h('div', { class: 'text-center py-4' }, [h('div', { class: 'spinner-border text-secondary', role: 'status' })]));
    showError('');
    dialog.remove.classList.add('d-none');
    dialog.submit.hidden = !saveText;
    dialog.submit.textContent = saveText || '';
    dialog.onSave = null;
    if (dialog.modal) dialog.modal.show();
    function fill(answer) {
      var json = asJson(answer);
      if (json) {
        if (json.error) return showError(json.error);
        return onAnswer(json);
      }
      dialog.body.replaceChildren(window.Dom.page(answer.text));
      var form = dialog.body.querySelector('form');
      var del = form && form.getAttribute('data-delete');
      if (del) {
        dialog.remove.setAttribute('href', del);
        dialog.remove.classList.remove('d-none');
      }
      if (form && saveText) {
        dialog.onSave = function () {
          dialog.submit.disabled = true;
          postForm(form).then(fill, function (e) { showError(e.message); })
            .finally(function () { dialog.submit.disabled = false; });
        };
      }
    }
    return fetchText(url).then(fill, function (e) { dialog.body.replaceChildren(); showError(e.message); });
  }

  function openDecision(url) {
    openPage(url, 'Данные решения', 'Сохранить', function (answer) {
      if (answer.reload) location.reload();
    });
  }

  function query(params) {
    var q = new URLSearchParams();
    Object.keys(params || {}).forEach(function (k) {
      if (k !== 'procedure_id') q.set(k, String(params[k]));
    });
    return q.toString();
  }

  // What a browser method answered about a decision: an error, a form to fill, or a reload.
  function decided(answer) {
    if (!answer) return;
    if (answer.e) return window.alert(answer.e);
    if (answer.f) return openDecision(answer.f);
    if (answer.r) location.reload();
  }

  function dropdown(conf, method, test) {
    if (!conf || !conf.options || !conf.options.length) return null;
    var select = h('select', { class: 'form-select form-select-sm w-auto', 'aria-label': conf.title, 'data-test': test },
      [h('option', { value: '', text: conf.title })].concat(conf.options.map(function (o, i) {
        return h('option', { value: String(i), text: o.label });
      })));
    select.addEventListener('change', function () {
      var o = conf.options[Number(select.value)];
      select.value = '';
      if (!o) return;
      window.Xhr.call(method, { action: Number(o.action), params: o.params })
        .then(decided, function (e) { window.alert(e.message); });
    });
    return select;
  }

  function entry(d) {
    var title = d.title || {};
    var parts = [h('div', { class: 'fw-semibold' }, [(title.label || '') + ' ', title.link || ''])];
    (d.content || []).forEach(function (c) {
      var rows = (c.extra || []).map(function (x) {
        return h('div', { class: 'small', 'data-test': 'agenda-decision' }, [h('span', { text: x.title }),
          (x.rows || []).length ? h('ul', { class: 'mb-1' }, x.rows.map(function (r) {
            return h('li', { text: r.label + ': ' + (typeof r.text === 'string' ? r.text : JSON.stringify(r.text)) });
          })) : null]);
      });
      var states = (c.votes || []).map(function (v) {
        return h('span', { class: 'badge text-bg-light border me-1', 'data-state': v.state, text: v.vote });
      });
      var buttons = [];
      var q = query(c.params);
      if (c.afterCommission) {
        var vote = h('button', { class: 'btn btn-sm btn-primary', type: 'button', text: c.buttonText || 'Проголосовать', 'data-test': 'vote' });
        vote.addEventListener('click', function () {
          openPage('/sessions/' + procId + '/vote/?' + q, 'Голосование', 'Сохранить голоса', function () {});
        });
        buttons.push(vote);
      }
      if (c.rightVoting) {
        var view = h('button', { class: 'btn btn-sm btn-outline-secondary', type: 'button', text: 'Итоги голосования', 'data-test': 'vote-view' });
        view.addEventListener('click', function () {
          openPage('/sessions/' + procId + '/vote_view/?' + q, 'Итоги голосования', '', function () {});
        });
        buttons.push(view);
      }
      parts.push(h('div', { class: 'ms-2 mb-1' }, [h('div', {}, states)].concat(rows)
        .concat([h('div', { class: 'd-flex flex-wrap gap-2 mt-1' }, buttons)])));
    });
    var controls = [dropdown(d.addDropdown, 'commission.SaveLotDecisions', 'add-decision'),
      dropdown(d.changeDropdown, 'commission.ChangeLotDecisions', 'change-decision')].filter(Boolean);
    if (controls.length) parts.push(h('div', { class: 'd-flex flex-wrap gap-2 mt-1' }, controls));
    return h('div', { class: 'mb-2 pb-2 border-bottom', 'data-test': 'agenda-entry' }, parts);
  }

  function loadLot(box) {
    var lot = box.getAttribute('data-lot');
    return window.Xhr.call('commission.GetLotDecisions', { lot_id: lot, session_id: sessionId, procedure_id: procId })
      .then(function (list) {
        box.replaceChildren.apply(box, (list || []).map(entry));
      }, function (e) {
        box.replaceChildren(h('div', { class: 'text-danger small', text: 'Повестка не загружена: ' + e.message }));
      });
  }

  if (sessionId) document.querySelectorAll('[data-lot]').forEach(loadLot);
  window.CommissionCard = { openDecision: openDecision };
})();
