// The dashboard's alerts: marking one or all viewed, then the badge from the server's count.
(function () {
  'use strict';

  var panel = document.getElementById('alerts');
  if (!panel) return;
  var list = panel.querySelector('[data-test="alerts"]');
  var badge = panel.querySelector('[data-test="alert-count"]');

  function showEmpty() {
    if (list.querySelector('[data-alert]')) return;
    while (list.firstChild) list.removeChild(list.firstChild);
    list.appendChild(Dom.h('li', { class: 'text-body-secondary', 'data-test': 'no-alerts', text: 'Новых уведомлений нет.' }));
  }

  function recount() {
    return Xhr.call('personal-tasks.CountUserAlerts', {}).then(function (r) {
      badge.textContent = String(r && typeof r.Result === 'number' ? r.Result : 0);
    });
  }

  function failed(e) {
    panel.querySelectorAll('[data-test="alert-error"]').forEach(function (n) { n.remove(); });
    list.before(Dom.h('div', { class: 'alert alert-danger py-1 small', 'data-test': 'alert-error', text: e.message }));
  }

  panel.addEventListener('click', function (ev) {
    var one = ev.target.closest('[data-alert-viewed]');
    if (one) {
      var id = Number(one.getAttribute('data-alert-viewed'));
      Xhr.call('personal-tasks.SetViewedAlert', { Id: id }).then(function () {
        var row = list.querySelector('[data-alert="' + id + '"]');
        if (row) row.remove();
        showEmpty();
        return recount();
      }).catch(failed);
      return;
    }
    if (ev.target.closest('[data-alert-all]')) {
      Xhr.call('personal-tasks.SetViewedAllAlerts', {}).then(function () {
        list.querySelectorAll('[data-alert]').forEach(function (n) { n.remove(); });
        showEmpty();
        return recount();
      }).catch(failed);
    }
  });
})();
