// The approval sheet: "?d=" in the address preselects that decision; choosing a route asks the
// route's stages for the users chosen at start ("approvalObject.RouteInitForm" through "/xhr/")
// and sends the choice as the first "stages[]" value: [{"<stage guid>": [user ids]}].
(function () {
  'use strict';

  var root = document.querySelector('[data-approval-sheet]');
  if (!root) return;
  var form = root.querySelector('form[data-test="decision-form"]');
  if (!form) return;

  var wanted = new URLSearchParams(window.location.search).get('d');
  if (wanted) {
    form.querySelectorAll('[data-test="decisions"] input[type="radio"]').forEach(function (r) {
      if (r.value === wanted) r.checked = true;
    });
  }

  var route = form.querySelector('[data-alias="approval-workflow"] select');
  var box = form.querySelector('[data-test="stage-users"]');
  var stages = form.querySelector('[data-test="stages-value"]');
  var source = form.querySelector('[data-test="stage-user-source"]');
  if (!route || !box || !stages) return;

  // The route id goes out as the digits it came as: ids beyond 2^53 lose nothing.
  function ask(id) {
    var body = new URLSearchParams();
    body.set('d', '{"m":"approvalObject.RouteInitForm","p":{"id":' + id + ',"oi":' +
      JSON.stringify(root.dataset.doc || '') + ',"o":' + JSON.stringify(root.dataset.obj || '') + '}}');
    return fetch('/xhr/', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8', Accept: 'application/json' },
      body: body
    }).then(function (response) {
      if (!response.ok) throw new Error('/xhr/: ' + response.status);
      return response.json();
    }).then(function (reply) {
      if (!reply || reply.Error) throw new Error(String((reply && reply.Error) || 'no answer'));
      var result = reply.Result || {};
      if (result.Error) throw new Error(String(result.Error));
      return result.Result || [];
    });
  }

  function note(text, kind) {
    var p = document.createElement('div');
    p.className = 'alert alert-' + kind + ' small';
    p.setAttribute('data-test', 'stage-users-error');
    p.textContent = text;
    box.appendChild(p);
  }

  function chooser(step) {
    var wrap = document.createElement('div');
    wrap.className = 'mb-3';
    var id = 'stage-' + step.Guid;
    var label = document.createElement('label');
    label.className = 'form-label';
    label.htmlFor = id;
    label.textContent = 'Участники этапа «' + step.StepName + '»';
    var select = document.createElement('select');
    select.className = 'form-select';
    select.id = id;
    select.multiple = true;
    select.dataset.guid = step.Guid;
    select.setAttribute('data-test', 'stage-user-choice');
    Array.prototype.forEach.call(source ? source.options : [], function (o) {
      select.appendChild(new Option(o.textContent, o.value));
    });
    wrap.appendChild(label);
    wrap.appendChild(select);
    return wrap;
  }

  function load() {
    box.textContent = '';
    stages.value = '[]';
    var id = route.value;
    if (!/^[0-9]+$/.test(id) || id === '0') return;
    ask(id).then(function (steps) {
      if (route.value !== id) return;
      steps.forEach(function (step) {
        if ((step.Form || []).length) box.appendChild(chooser(step));
      });
    }).catch(function (e) {
      note('Не удалось получить этапы маршрута: ' + e.message, 'danger');
    });
  }

  route.addEventListener('change', load);
  if (route.value) load();

  form.addEventListener('submit', function () {
    var chosen = [];
    box.querySelectorAll('select[data-guid]').forEach(function (s) {
      var users = Array.prototype.filter.call(s.options, function (o) { return o.selected && /^[0-9]+$/.test(o.value); })
        .map(function (o) { return o.value; });
      // The ids as JSON numbers, written from their digits.
      if (users.length) chosen.push('{' + JSON.stringify(s.dataset.guid) + ':[' + users.join(',') + ']}');
    });
    stages.value = '[' + chosen.join(',') + ']';
  });
})();
