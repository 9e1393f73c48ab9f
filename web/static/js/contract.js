// The contract pages: the tree of the contract and its agreements unfolds a level at a time; the main-contract choice of the add page searches the organisation's
// contracts by number.
(function () {
  'use strict';

  function node(tag, className, text) {
    return window.Dom.h(tag, { class: className || null, text: text });
  }

  function getJSON(url) {
    return fetch(url, { credentials: 'same-origin', headers: { Accept: 'application/json' } }).then(function (r) {
      if (!r.ok) throw new Error('Ошибка ' + r.status);
      return r.json();
    });
  }

  // The tree: the answer's nodes nested by "Parent"; a node with agreements not yet listed
  // unfolds on demand.
  function drawTree(list, address, nodes, current) {
    var byParent = {};
    var ids = {};
    nodes.forEach(function (n) { ids[n.Id] = true; });
    nodes.forEach(function (n) {
      var parent = ids[n.Parent] ? n.Parent : 0;
      (byParent[parent] = byParent[parent] || []).push(n);
    });
    function branch(parent, into) {
      (byParent[parent] || []).forEach(function (n) {
        var item = node('li', 'py-1');
        item.setAttribute('data-test', 'contract-tree-node');
        var row = node('div', 'd-flex align-items-center gap-1');
        var children = node('ul', 'list-unstyled ms-3 mb-0');
        if (n.HasChildren && !byParent[n.Id]) {
          var unfold = node('button', 'btn btn-link btn-sm p-0 text-decoration-none', '+');
          unfold.type = 'button';
          unfold.setAttribute('aria-label', 'Показать соглашения');
          unfold.addEventListener('click', function () {
            unfold.disabled = true;
            getJSON(address + '?node=' + encodeURIComponent(n.Id)).then(function (more) {
              unfold.remove();
              if (Array.isArray(more)) drawTree(children, address, more.filter(function (m) { return m.Id !== n.Id; }), current);
            }).catch(function () { unfold.disabled = false; });
          });
          row.appendChild(unfold);
        }
        var link = node('a', n.CryptId === current ? 'fw-bold' : '', n.Text || '№ ' + n.Id);
        link.href = n.A && n.A.href ? n.A.href : '/contract/view/' + n.CryptId + '/';
        if (n.CryptId === current) link.setAttribute('aria-current', 'page');
        row.appendChild(link);
        item.appendChild(row);
        item.appendChild(children);
        branch(n.Id, children);
        into.appendChild(item);
      });
    }
    branch(0, list);
  }

  document.querySelectorAll('[data-contract-tree]').forEach(function (list) {
    var address = list.getAttribute('data-contract-tree');
    var current = address.split('/').pop();
    getJSON(address + '?node=0').then(function (nodes) {
      list.textContent = '';
      if (!Array.isArray(nodes)) throw new Error(nodes && nodes.error ? nodes.error : 'Нет данных');
      if (!nodes.length) list.appendChild(node('li', 'text-body-secondary', 'Соглашений нет'));
      drawTree(list, address, nodes, current);
    }).catch(function (e) {
      list.textContent = '';
      list.appendChild(node('li', 'text-danger', e.message));
    });
  });

  // A select whose options come from a search address: {"value", "label"} per option.
  document.querySelectorAll('[data-select-search]').forEach(function (wrap) {
    var address = wrap.getAttribute('data-select-search');
    var select = wrap.querySelector('select');
    if (!address || !select) return;
    var search = node('input', 'form-control form-control-sm mb-1');
    search.type = 'search';
    search.placeholder = 'Поиск по номеру';
    search.setAttribute('aria-label', 'Поиск по номеру');
    search.setAttribute('data-test', 'select-search');
    wrap.insertBefore(search, select);
    var timer = null;
    var asked = 0;
    function load() {
      var ticket = ++asked;
      var chosen = select.value;
      getJSON(address + '?q=' + encodeURIComponent(search.value.trim())).then(function (options) {
        if (ticket !== asked || !Array.isArray(options)) return;
        var keep = null;
        Array.prototype.slice.call(select.options).forEach(function (o) {
          if (o.value && o.value === chosen) keep = o;
          else if (o.value) o.remove();
        });
        options.forEach(function (o) {
          if (keep && o.value === keep.value) return;
          var option = node('option', '', o.label);
          option.value = o.value;
          select.appendChild(option);
        });
      }).catch(function () {});
    }
    search.addEventListener('input', function () {
      clearTimeout(timer);
      timer = setTimeout(load, 250);
    });
    load();
  });
})();
