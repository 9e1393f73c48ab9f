// The classifier picker of typed form fields: a button with data-picker (the picker's
// address) and data-input (the field's input name) opens a dialog with the classifier's tree,
// a search, and check boxes (radio buttons for a single choice); "Выбрать" writes the chosen
// entries back into the field.
(function () {
  'use strict';

  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'text') node.textContent = attrs[k];
      else node.setAttribute(k, attrs[k]);
    });
    (children || []).forEach(function (c) { if (c) node.appendChild(c); });
    return node;
  }

  var entities = { amp: '&', lt: '<', gt: '>', '#39': "'", '#34': '"', quot: '"' };
  function unescapeHTML(text) {
    return text.replace(/&(amp|lt|gt|#39|#34|quot);/g, function (_, e) { return entities[e]; });
  }

  // The label as nodes. The tree's answer (marked) sends labels escaped, search words wrapped
  // in the marker span; the children's answer sends them as they are stored. Either way the
  // label only ever becomes text: the marker is the one element made of it.
  var marker = /<span class="classifier__marker">([^<]*)<\/span>/g;
  function labelNode(label, marked) {
    var node = document.createElement('span');
    var text = String(label === undefined || label === null ? '' : label);
    if (!marked) {
      node.textContent = text;
      return node;
    }
    var at = 0;
    text.replace(marker, function (whole, word, offset) {
      if (offset > at) node.appendChild(document.createTextNode(unescapeHTML(text.slice(at, offset))));
      node.appendChild(el('span', { class: 'classifier__marker mark px-0', text: unescapeHTML(word) }));
      at = offset + whole.length;
      return whole;
    });
    if (at < text.length) node.appendChild(document.createTextNode(unescapeHTML(text.slice(at))));
    return node;
  }

  // A failed answer's own message (jform.js reads it), else its status line.
  function failed(r) {
    if (window.JForm && window.JForm.failure) return window.JForm.failure(r).then(function (e) { throw e; });
    throw new Error(r.status + ' ' + r.statusText);
  }

  function request(url, body) {
    var init = { credentials: 'same-origin', headers: { Accept: 'application/json' } };
    if (body) { init.method = 'POST'; init.body = body; }
    return fetch(url, init).then(function (r) {
      if (!r.ok) return failed(r);
      return r.text();
    }).then(function (t) { return t ? JSON.parse(t) : null; });
  }

  function open(button) {
    var picker = button.getAttribute('data-picker');
    var input = button.getAttribute('data-input');
    var form = button.closest('form');
    var multiple = !!form.querySelector('input[name="' + input + '[]"]');
    var chosen = {};
    form.querySelectorAll('input[name="' + input + (multiple ? '[]' : '') + '"]').forEach(function (i) {
      if (i.value) chosen[i.value] = true;
    });

    var body = el('div', { class: 'modal-body' });
    var search = el('input', { class: 'form-control mb-2', type: 'search', placeholder: 'Поиск', 'data-test': 'picker-search' });
    var message = el('div', { class: 'alert alert-danger d-none' });
    var tree = el('div', { 'data-test': 'picker-tree' });
    body.appendChild(search);
    body.appendChild(message);
    body.appendChild(tree);
    var labels = {};
    var choose = el('button', { type: 'button', class: 'btn btn-primary', 'data-test': 'picker-choose', text: 'Выбрать' });
    var title = el('h5', { class: 'modal-title', text: '' });
    var dialog = el('div', { class: 'modal fade', tabindex: '-1', 'data-test': 'picker' }, [
      el('div', { class: 'modal-dialog modal-lg modal-dialog-scrollable' }, [
        el('div', { class: 'modal-content' }, [
          el('div', { class: 'modal-header' }, [title, el('button', { type: 'button', class: 'btn-close', 'data-bs-dismiss': 'modal', 'aria-label': 'Закрыть' })]),
          body,
          el('div', { class: 'modal-footer' }, [choose]),
        ]),
      ]),
    ]);
    document.body.appendChild(dialog);
    var modal = new bootstrap.Modal(dialog);
    dialog.addEventListener('hidden.bs.modal', function () { dialog.remove(); });

    function fail(reply) {
      if (reply instanceof Error && reply.status) message.textContent = reply.message;
      else message.textContent = reply && reply.e ? reply.e + (reply.d ? ': ' + reply.d : '') : 'Ошибка получения данных';
      message.classList.remove('d-none');
    }

    function rows(list, items, marked) {
      (items || []).forEach(function (item) {
        var id = String(item.item_id);
        var label = labelNode(item.label, marked);
        labels[id] = label.textContent;
        var box = el('input', { class: 'form-check-input me-1', type: multiple ? 'checkbox' : 'radio', name: 'picker-choice', value: id, 'data-test': 'picker-choice' });
        if (chosen[id] || item.selected) { box.checked = true; chosen[id] = true; }
        box.addEventListener('change', function () {
          if (!multiple) chosen = {};
          if (box.checked) chosen[id] = true; else delete chosen[id];
        });
        var li = el('li', { class: 'py-1', 'data-label': label.textContent });
        if (item.is_node) {
          var toggle = el('button', { type: 'button', class: 'btn btn-link btn-sm p-0 me-1', text: '+', 'data-test': 'picker-open' });
          var sub = el('ul', { class: 'list-unstyled ms-4' });
          if (item.items) rows(sub, item.items, marked); else sub.classList.add('d-none');
          toggle.addEventListener('click', function () {
            if (!sub.classList.contains('d-none') && sub.childElementCount) { sub.classList.add('d-none'); return; }
            if (sub.childElementCount) { sub.classList.remove('d-none'); return; }
            request(picker + 'item/' + id + '/').then(function (reply) {
              if (reply && reply.s === false) return fail(reply);
              rows(sub, reply, false);
              sub.classList.remove('d-none');
            }).catch(fail);
          });
          li.appendChild(toggle);
          li.appendChild(box);
          li.appendChild(label);
          li.appendChild(sub);
        } else {
          li.appendChild(box);
          li.appendChild(label);
          if (item.items) { var more = el('ul', { class: 'list-unstyled ms-4' }); rows(more, item.items, marked); li.appendChild(more); }
        }
        list.appendChild(li);
      });
    }

    function show(reply) {
      if (!reply || reply.success !== true) return fail(reply);
      message.classList.add('d-none');
      title.textContent = reply.title;
      choose.textContent = reply.button;
      tree.textContent = '';
      var list = el('ul', { class: 'list-unstyled' });
      rows(list, reply.items, true);
      if (!reply.items) tree.appendChild(el('p', { class: 'text-body-secondary', text: 'Ничего не найдено' }));
      tree.appendChild(list);
    }

    var data = new URLSearchParams();
    Object.keys(chosen).forEach(function (id) { data.append(multiple ? 'v[]' : 'v', id); });
    request(picker, data).then(show).catch(fail);

    var timer = null;
    search.addEventListener('input', function () {
      clearTimeout(timer);
      timer = setTimeout(function () {
        var q = search.value.trim();
        if (q) request(picker + '?q=' + encodeURIComponent(q)).then(show).catch(fail);
        else request(picker, data).then(show).catch(fail);
      }, 250);
    });

    choose.addEventListener('click', function () {
      var place = form.querySelector('#f-' + input);
      place.textContent = '';
      form.querySelectorAll('input[name="' + input + (multiple ? '[]' : '') + '"]').forEach(function (i) {
        if (i.value || !multiple) i.remove();
      });
      var ids = Object.keys(chosen);
      ids.forEach(function (id) {
        var text = labels[id] || id;
        var hidden = el('input', { type: 'hidden', name: input + (multiple ? '[]' : ''), value: id });
        if (multiple) place.appendChild(el('li', {}, [document.createTextNode(text), hidden]));
        else { place.appendChild(document.createTextNode(text)); form.appendChild(hidden); }
      });
      if (!ids.length) {
        place.appendChild(el(multiple ? 'li' : 'span', { class: 'text-body-secondary', text: 'Не выбрано' }));
        if (!multiple) form.appendChild(el('input', { type: 'hidden', name: input, value: '' }));
      }
      modal.hide();
    });
    modal.show();
  }

  document.addEventListener('click', function (e) {
    var button = e.target.closest ? e.target.closest('[data-picker]') : null;
    if (!button) return;
    e.preventDefault();
    open(button);
  });
})();
