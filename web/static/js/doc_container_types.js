// The container-type editor: the states of the chosen kind fetched when the kind changes,
// the template upload in two steps (the file to storage, then its test and joining the type)
// and the confirmations of the delete links. Server texts go in as text only.
(function () {
  'use strict';

  document.addEventListener('click', function (event) {
    var link = event.target.closest('a[data-confirm]');
    if (link && !window.confirm(link.dataset.confirm)) event.preventDefault();
  });

  var form = document.querySelector('[data-container-type-form]');
  var kind = form && form.querySelector('[data-kind]');
  var states = form && form.querySelector('[data-states]');
  if (kind && states) {
    kind.addEventListener('change', function () {
      var chosen = kind.value;
      fetch('/configurator/procedure/states/' + encodeURIComponent(chosen), {
        credentials: 'same-origin', headers: { Accept: 'application/json' }
      }).then(function (r) { return r.json(); }).then(function (answer) {
        if (kind.value !== chosen) return;
        while (states.firstChild) states.removeChild(states.firstChild);
        (answer.options || []).forEach(function (o) {
          var option = document.createElement('option');
          option.value = String(o.v);
          option.textContent = o.n;
          states.appendChild(option);
        });
        states.setAttribute('data-loaded', chosen);
      }).catch(function () {});
    });
  }

  var box = document.querySelector('[data-test="templates"]');
  if (!box) return;
  var input = box.querySelector('[data-test="template-file"]');
  var button = box.querySelector('[data-test="upload-template"]');
  var errorNode = box.querySelector('[data-test="template-error"]');

  function showError(text) {
    errorNode.textContent = text || '';
    errorNode.classList.toggle('d-none', !text);
  }

  function post(url, body) {
    return fetch(url, { method: 'POST', credentials: 'same-origin', body: body }).then(function (r) {
      return r.text().then(function (text) {
        try {
          return JSON.parse(text);
        } catch (e) {
          throw new Error(r.status === 413 ? 'Файл слишком большой' : 'Ошибка ответа сервера (' + r.status + ')');
        }
      });
    });
  }

  button.addEventListener('click', function () {
    var file = input.files && input.files[0];
    if (!file) return showError('Выберите файл шаблона');
    var key = box.getAttribute('data-type-key');
    var upload = new FormData();
    upload.append('filemeta', JSON.stringify({ Entity: 'protocol_template', EntityId: key, ParentId: key }));
    upload.append('file[0]', file, file.name);
    showError('');
    button.disabled = true;
    post('/storage/fileupload/', upload).then(function (answer) {
      if (answer.error) throw new Error(answer.error);
      var ids = answer.result || [];
      if (!ids.length) throw new Error('Файл не загружен');
      var join = new URLSearchParams();
      join.append('entity[documentId]', box.getAttribute('data-type-id'));
      join.append('newId[]', String(ids[0]));
      return post('/configurator/procedure/doc_containers/fileupload/', join);
    }).then(function (answer) {
      if (answer.err) throw new Error(answer.err);
      window.location.reload();
    }).catch(function (e) {
      button.disabled = false;
      showError(e.message);
    });
  });
})();
