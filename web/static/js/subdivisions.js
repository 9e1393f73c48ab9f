// The organisation tree: deeper branches load when opened (GET child/:id/ answers
// {"subdivisions": [...]} or {"error": text}); delete links ask first.
(function () {
  'use strict';

  var base = '/configurator/subdivisions/';

  function h(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      var v = attrs[k];
      if (v === undefined || v === null || v === false) return;
      if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v === true ? '' : v);
    });
    (children || []).forEach(function (c) { if (c) node.appendChild(c); });
    return node;
  }

  function link(label, href, cls, extra) {
    var attrs = { class: 'btn btn-sm ' + cls, href: href, text: label };
    Object.keys(extra || {}).forEach(function (k) { attrs[k] = extra[k]; });
    return h('a', attrs);
  }

  // The same row the page draws for the first two levels.
  function row(u) {
    var id = encodeURIComponent(u.id);
    var actions = [
      link('Изменить', base + 'edit/' + id + '/', 'btn-outline-primary', { 'data-jform': '' }),
      link('Коды', base + 'edit-codes/' + id + '/', 'btn-outline-secondary', { 'data-jform': '' }),
      link('Реквизиты', base + 'edit-banking-info/' + id + '/', 'btn-outline-secondary', { 'data-jform': '' }),
      link('Адреса', base + 'edit-adresses/' + id + '/', 'btn-outline-secondary', { 'data-jform': '' }),
      link('Телефоны', base + 'edit-phones/' + id + '/', 'btn-outline-secondary', { 'data-jform': '' }),
      link('Добавить телефон', base + 'phone/add/' + id + '/', 'btn-outline-secondary', { 'data-jform': '' }),
      link('Пользователи', base + 'users/' + id + '/', 'btn-outline-secondary'),
      link('Справочники ЕИС', base + 'eis_classifiers/' + id + '/', 'btn-outline-secondary')
    ];
    if (u.canDelete) {
      actions.push(link('Удалить', base + 'delete/' + id + '/', 'btn-outline-danger',
        { 'data-confirm': 'Удалить подразделение «' + u.name + '»?' }));
    }
    var toggle = u.isInclude
      ? h('button', { class: 'btn btn-sm btn-link app-toggle p-0', type: 'button', 'data-branch': u.id, 'aria-expanded': 'false',
        'aria-label': 'Показать подразделения', text: '+' })
      : h('span', { class: 'app-toggle' });
    return h('li', { 'data-id': u.id, 'data-test': 'unit' }, [
      h('div', { class: 'app-unit d-flex flex-wrap align-items-center gap-2' }, [
        toggle,
        h('span', { class: 'fw-semibold app-unit-name', text: u.name }),
        h('span', { class: 'badge text-bg-light', text: u.type }),
        h('span', { class: 'small text-body-secondary', text: u.director }),
        h('span', { class: 'ms-auto d-flex flex-wrap gap-1' }, actions)
      ]),
      h('ul', { class: 'app-tree', hidden: true })
    ]);
  }

  // A failed answer's own message (jform.js reads it), else its status line.
  function failed(r) {
    if (window.JForm && window.JForm.failure) return window.JForm.failure(r).then(function (e) { throw e; });
    throw new Error(r.status + ' ' + r.statusText);
  }

  function open(button) {
    var item = button.closest('li');
    var list = item && item.querySelector(':scope > ul.app-tree');
    if (!list) return;
    var expanded = button.getAttribute('aria-expanded') === 'true';
    if (expanded) {
      list.hidden = true;
      button.setAttribute('aria-expanded', 'false');
      button.textContent = '+';
      return;
    }
    button.setAttribute('aria-expanded', 'true');
    button.textContent = '−';
    list.hidden = false;
    if (list.dataset.loaded) return;
    list.replaceChildren(h('li', { class: 'small text-body-secondary', text: 'Загрузка…' }));
    fetch(base + 'child/' + encodeURIComponent(button.getAttribute('data-branch')) + '/', {
      credentials: 'same-origin', headers: { Accept: 'application/json' }
    }).then(function (r) {
      if (!r.ok) return failed(r);
      return r.json();
    }).then(function (reply) {
      if (reply.error !== undefined) throw new Error(reply.error);
      list.replaceChildren.apply(list, (reply.subdivisions || []).map(row));
      list.dataset.loaded = '1';
    }).catch(function (e) {
      list.replaceChildren(h('li', { class: 'small text-danger', text: 'Не удалось загрузить: ' + e.message }));
    });
  }

  // The address dialog: the copy switches keep what the user set when a failed save draws the
  // form again, and the first address with a message is brought into view, its message at the
  // centre, since the save button sits below the three blocks.
  if (window.JForm && window.JForm.kinds && window.JForm.kinds.addresses) {
    var drawAddresses = window.JForm.kinds.addresses;
    window.JForm.kinds.addresses = function (el, ctx) {
      var node = drawAddresses(el, ctx);
      // A floated legend would sit under an address's message box, which is positioned.
      node.querySelectorAll('fieldset > legend').forEach(function (legend) { legend.classList.add('float-none'); });
      var state = (ctx && ctx.state) || {};
      state.addressSwitches = state.addressSwitches || {};
      node.querySelectorAll('input[type="checkbox"][name]').forEach(function (box) {
        if (state.addressSwitches[box.name] && !box.checked) {
          box.checked = true;
          box.dispatchEvent(new Event('change'));
        }
        box.addEventListener('change', function () { state.addressSwitches[box.name] = box.checked; });
      });
      var wrong = node.querySelector('fieldset[data-address] .jform-field-message');
      var message = wrong || node.querySelector('.jform-field-message');
      if (message) {
        message.setAttribute('role', 'alert');
        message.setAttribute('data-test', 'address-error');
        // After the dialog has placed and focused its form.
        setTimeout(function () {
          var first = wrong && wrong.closest('fieldset').querySelector('.row select, .row input');
          if (first && !first.disabled) first.focus({ preventScroll: true });
          message.scrollIntoView({ block: 'center' });
        }, 0);
      }
      return node;
    };
  }

  document.addEventListener('click', function (e) {
    var button = e.target.closest ? e.target.closest('[data-branch]') : null;
    if (button) {
      e.preventDefault();
      open(button);
      return;
    }
    var del = e.target.closest ? e.target.closest('a[data-confirm]') : null;
    if (del && !window.confirm(del.getAttribute('data-confirm'))) e.preventDefault();
  });
})();
