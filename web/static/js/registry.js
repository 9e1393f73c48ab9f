// The registry pages: sort and rows per page, the lots switch, saved filter sets (save from the
// filter form, delete), the column chooser and the mass actions on ticked rows. Filters and
// pages are plain forms and links.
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

  // Mass actions: the chosen action runs for the ticked rows; it answers a form to fill in and
  // post (one outcome line per document comes back) or an address to open.
  var mass = root.querySelector('[data-mass]');
  if (mass) {
    var massError = mass.querySelector('[data-mass-error]');
    var pickAll = root.querySelector('[data-mass-all]');
    if (pickAll) {
      pickAll.addEventListener('change', function () {
        root.querySelectorAll('input[data-mass-id]').forEach(function (c) { c.checked = pickAll.checked; });
      });
    }

    var outcomes = function (reply, ui) {
      if (typeof reply.error === 'string') {
        ui.alert('danger', reply.error);
        return false;
      }
      if (Array.isArray(reply.Result)) {
        var list = document.createElement('ul');
        list.className = 'list-group';
        list.setAttribute('data-test', 'mass-outcomes');
        reply.Result.forEach(function (item) {
          var line = document.createElement('li');
          line.className = 'list-group-item ' + (item.Complete ? 'list-group-item-success' : 'list-group-item-warning');
          line.setAttribute('data-test', 'mass-outcome');
          line.setAttribute('data-complete', item.Complete ? '1' : '0');
          var name = document.createElement('strong');
          name.textContent = item.ObjectName || '—';
          line.appendChild(name);
          line.appendChild(document.createTextNode(': ' + item.Message));
          list.appendChild(line);
        });
        ui.finish(list);
        return false;
      }
      if (reply.Form && Array.isArray(reply.Form.e)) {
        ui.form(reply.Form);
        return false;
      }
      return true;
    };

    mass.querySelector('[data-mass-run]').addEventListener('click', function () {
      massError.textContent = '';
      var ids = [];
      root.querySelectorAll('input[data-mass-id]:checked').forEach(function (c) { ids.push(Number(c.value)); });
      if (!ids.length) {
        massError.textContent = 'Отметьте документы в списке';
        return;
      }
      var alias = mass.querySelector('#registry-mass').value;
      window.Xhr.call('front-registry.RunMassAction', { Action: alias, Ids: ids }).then(function (answer) {
        var r = answer && answer.Result;
        if (!r) throw new Error('Сервер ответил непонятно');
        if (r.Action === 'redirect') window.location.assign(r.Url);
        else if (r.Action === 'form') window.JForm.present(r.Url, r.Form, { onReply: outcomes });
      }).catch(function (e) {
        massError.textContent = e.message;
      });
    });
  }
})();
