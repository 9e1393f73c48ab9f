// The registry pages: sort and rows per page, the lots switch, saved filter sets (save from the
// filter form, delete) and the column chooser. Filters and pages are plain forms and links.
(function () {
  'use strict';

  var root = document.querySelector('.registry');
  if (!root) return;
  var form = document.getElementById('registry-filter');
  var base = root.getAttribute('data-base');

  function hidden(name) {
    return form.querySelector('input[data-name="' + name + '"]');
  }

  function post(url, params) {
    var body = new URLSearchParams();
    params.forEach(function (p) { body.append(p[0], p[1]); });
    return fetch(url, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString()
    }).then(function (r) { return r.json(); });
  }

  var sort = document.getElementById('registry-sort');
  if (sort) {
    sort.value = sort.getAttribute('data-order') || '';
    sort.addEventListener('change', function () {
      hidden('sortby').value = sort.value;
      form.submit();
    });
  }

  var per = document.getElementById('registry-per');
  if (per) {
    per.addEventListener('change', function () {
      form.action = base + '?per=' + encodeURIComponent(per.value);
      form.submit();
    });
  }

  var lots = root.querySelector('[data-lots]');
  if (lots) {
    lots.addEventListener('click', function () {
      hidden('with_lot').value = lots.getAttribute('data-lots');
      form.submit();
    });
  }

  var save = root.querySelector('[data-save-set]');
  if (save) {
    save.addEventListener('submit', function (e) {
      e.preventDefault();
      var name = save.querySelector('input[name="title"]');
      if (!name.value.trim()) {
        name.classList.add('is-invalid');
        return;
      }
      hidden('filterName').value = name.value.trim();
      form.action = '/registry/settings/userfilter/' + root.getAttribute('data-registry') + '/';
      form.submit();
    });
  }

  root.querySelectorAll('[data-delete-set]').forEach(function (button) {
    button.addEventListener('click', function () {
      if (!window.confirm('Удалить набор фильтров?')) return;
      post('/registry/settings/deleteuserfilter/', [['id', button.getAttribute('data-delete-set')]]).then(function (a) {
        if (a.error) window.alert(a.error);
        // Not a reload: the address may name the set just deleted, which no longer opens.
        else window.location.href = base + '?per=' + encodeURIComponent(root.getAttribute('data-per'));
      });
    });
  });

  var columns = root.querySelector('[data-columns]');
  if (columns) {
    columns.addEventListener('submit', function (e) {
      e.preventDefault();
      var params = [['object', root.getAttribute('data-entity')]];
      columns.querySelectorAll('input[type="checkbox"]:checked').forEach(function (c) {
        params.push(['settings[]', c.value]);
      });
      post('/registry/settings/fields/', params).then(function (a) {
        if (a.error) window.alert(a.error);
        else window.location.href = base + '?per=' + encodeURIComponent(root.getAttribute('data-per'));
      });
    });
  }
})();
