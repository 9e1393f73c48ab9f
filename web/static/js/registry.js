// The registry pages: sort and rows per page, the lots switch, saved filter sets (save from the
// filter form, delete), the column chooser, the mass actions on ticked rows and the spreadsheet
// download with its progress. Filters and pages are plain forms and links.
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

  // The download posts the filter form as it stands, then polls the progress of its id until
  // the workbook arrives.
  var exportButton = root.querySelector('[data-export]');
  var exportLine = root.querySelector('[data-test="export-progress"]');
  if (exportButton && exportLine) {
    var show = function (text) {
      exportLine.hidden = false;
      exportLine.textContent = text;
    };
    var newId = function () {
      var letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
      var bytes = new Uint8Array(20);
      window.crypto.getRandomValues(bytes);
      return Array.prototype.map.call(bytes, function (b) { return letters[b % letters.length]; }).join('');
    };
    // The exact name is in "filename*" (UTF-8, percent-encoded); "filename" is its ASCII stand-in.
    var fileName = function (disposition) {
      var exact = /filename\*=UTF-8''([^;]+)/i.exec(disposition || '');
      if (exact) {
        try { return decodeURIComponent(exact[1].trim()); } catch (e) { /* the stand-in below */ }
      }
      var plain = /filename="?([^";]+)"?/i.exec(disposition || '');
      return plain ? plain[1].trim() : 'registry.xlsx';
    };
    exportButton.addEventListener('click', function () {
      var xid = newId();
      var body = new URLSearchParams(new FormData(form));
      body.append('xid', xid);
      exportButton.disabled = true;
      show('Выгрузка начата');
      var finished = false;
      var poll = function () {
        if (finished) return;
        fetch('/registry/export/progress/?xid=' + xid, { credentials: 'same-origin' })
          .then(function (r) { return r.ok ? r.json() : null; })
          .then(function (p) {
            if (finished) return;
            if (p && !p.done) show('Выгружено ' + p.rows + ' из ' + p.total);
            window.setTimeout(poll, 1000);
          })
          .catch(function () { if (!finished) window.setTimeout(poll, 2000); });
      };
      window.setTimeout(poll, 500);
      fetch(exportButton.getAttribute('data-export'), {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: body.toString()
      }).then(function (r) {
        if (!r.ok || (r.headers.get('Content-Type') || '').indexOf('spreadsheetml') < 0) {
          return r.text().then(function (html) {
            var page = new DOMParser().parseFromString(html, 'text/html');
            var detail = page.querySelector('.app-error-details');
            throw new Error(detail ? detail.textContent.trim() : 'Выгрузка не удалась');
          });
        }
        var name = fileName(r.headers.get('Content-Disposition'));
        return r.blob().then(function (blob) {
          finished = true;
          var link = document.createElement('a');
          link.href = URL.createObjectURL(blob);
          link.download = name;
          document.body.appendChild(link);
          link.click();
          link.remove();
          window.setTimeout(function () { URL.revokeObjectURL(link.href); }, 60000);
          return fetch('/registry/export/progress/?xid=' + xid, { credentials: 'same-origin' })
            .then(function (p) { return p.ok ? p.json() : null; })
            .then(function (p) { show(p ? 'Выгружено ' + p.rows + ' из ' + p.total : 'Выгрузка завершена'); });
        });
      }).catch(function (e) {
        finished = true;
        show(e.message);
      }).then(function () {
        finished = true;
        exportButton.disabled = false;
      });
    });
  }
})();
