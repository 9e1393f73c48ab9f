// The task page: the act buttons (close, close with decline, cancel, reopen), and the comment
// feed read through "/xhr/" after the last line shown, with comments that may carry files
// stored through the storage upload first. Texts go into the page as text only.
(function () {
  'use strict';

  var page = document.querySelector('[data-test="task-page"]');
  if (!page) return;
  var taskId = Number(page.getAttribute('data-task'));
  var taskKey = page.getAttribute('data-task-key');
  var actError = page.querySelector('[data-test="task-error"]');
  var feed = page.querySelector('[data-test="feed-lines"]');
  var feedError = page.querySelector('[data-test="feed-error"]');
  var form = page.querySelector('[data-test="feed-form"]');
  var last = 0;
  var loading = null;

  function show(node, text) {
    node.textContent = text || '';
    node.classList.toggle('d-none', !text);
  }

  function json(url, init) {
    init = init || {};
    init.credentials = 'same-origin';
    init.headers = Object.assign({ Accept: 'application/json', 'X-Requested-With': 'XMLHttpRequest' }, init.headers || {});
    return fetch(url, init).then(function (r) {
      return r.text().then(function (text) {
        try {
          return JSON.parse(text);
        } catch (e) {
          throw new Error(r.status === 413 ? 'Файл слишком большой' : 'Ошибка ответа сервера (' + r.status + ')');
        }
      });
    });
  }

  var refusals = { NOT_ALLOWED: 'Недостаточно прав для этого действия', NOT_FOUND: 'Задача не найдена',
    'RESTRICTED BY CONDITIONS': 'Не выполнены условия, см. обсуждение' };

  page.addEventListener('click', function (ev) {
    var button = ev.target.closest('[data-act]');
    if (!button) return;
    button.disabled = true;
    show(actError, '');
    json('/tasks/task/' + encodeURIComponent(taskKey) + '/' + button.getAttribute('data-act') + '/').then(function (a) {
      if (a && a.s) return location.reload();
      var detail = a && a.d ? (refusals[a.d] || a.d) : '';
      show(actError, (a && a.e ? (refusals[a.e] || a.e) : 'Ошибка') + (detail ? ': ' + detail : ''));
      button.disabled = false;
      load();
    }).catch(function (e) {
      show(actError, e.message);
      button.disabled = false;
    });
  });

  // "2024-02-10T10:00:00+03:00" as the reader's "10.02.2024 10:00", on the clock of the zone the
  // page names (the signed-in user's), whatever zone the browser is in.
  var zone = page.getAttribute('data-zone') || undefined;
  var clock = null;
  try {
    clock = new Intl.DateTimeFormat('ru-RU', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit',
      hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  } catch (e) {
    clock = null;
  }
  function when(text) {
    var d = new Date(text);
    if (isNaN(d.getTime())) return '';
    function two(n) { return (n < 10 ? '0' : '') + n; }
    if (!clock) {
      return two(d.getDate()) + '.' + two(d.getMonth() + 1) + '.' + d.getFullYear() + ' ' + two(d.getHours()) + ':' +
        two(d.getMinutes());
    }
    var parts = {};
    clock.formatToParts(d).forEach(function (p) { parts[p.type] = p.value; });
    return parts.day + '.' + parts.month + '.' + parts.year + ' ' + parts.hour + ':' + parts.minute;
  }

  function author(u) {
    if (!u || (!u.l && !u.f)) return 'Система';
    return [u.l, u.f, u.m].filter(Boolean).join(' ');
  }

  function line(m) {
    var files = (m.Files || []).filter(function (f) { return f && f.k; }).map(function (f) {
      return Dom.h('li', {}, [Dom.h('a', { href: '/storage/getfile/' + encodeURIComponent(f.k) + '/',
        'data-test': 'feed-file', text: f.fn || 'Файл' })]);
    });
    return Dom.h('li', { class: 'border-bottom py-2', 'data-test': 'feed-line', 'data-line': String(m.ID) }, [
      Dom.h('div', { class: 'small text-body-secondary' }, [
        Dom.h('span', { class: 'fw-semibold', 'data-test': 'feed-author', text: author(m.User) }), ' · ' + when(m.DT)]),
      // Lines are stored HTML-escaped; the page shows them as text.
      Dom.h('div', { class: 'app-pre-line', 'data-test': 'feed-text', text: JForm.unescapeHTML(m.Feed || '') }),
      files.length ? Dom.h('ul', { class: 'list-unstyled small mb-0 mt-1' }, files) : null,
    ]);
  }

  function load() {
    if (loading) return loading;
    loading = Xhr.call('personal-tasks.TaskFeeds', { task_id: taskId, after: last }).then(function (r) {
      if (r && r.err) throw new Error(r.err === 'FORBIDDEN' ? 'Обсуждение недоступно' : r.err);
      (r && r.result ? r.result : []).forEach(function (m) {
        if (m.ID <= last) return;
        feed.appendChild(line(m));
        last = m.ID;
      });
      if (!feed.children.length && !feed.querySelector('[data-test="feed-empty"]'))
        feed.appendChild(Dom.h('li', { class: 'text-body-secondary', 'data-test': 'feed-empty', text: 'Комментариев нет.' }));
      if (feed.querySelector('[data-test="feed-line"]')) {
        var empty = feed.querySelector('[data-test="feed-empty"]');
        if (empty) empty.remove();
      }
      show(feedError, '');
    }).catch(function (e) { show(feedError, e.message); }).finally(function () { loading = null; });
    return loading;
  }

  function upload(files) {
    if (!files.length) return Promise.resolve([]);
    var body = new FormData();
    body.append('filemeta', JSON.stringify({ Entity: 'task', EntityId: taskKey, ParentId: taskKey }));
    files.forEach(function (f, i) { body.append('file[' + i + ']', f, f.name); });
    return json('/storage/fileupload/', { method: 'POST', body: body }).then(function (a) {
      if (!a || a.error) throw new Error((a && a.error) || 'Файлы не сохранены');
      return a.result || [];
    });
  }

  if (form) {
    form.addEventListener('submit', function (ev) {
      ev.preventDefault();
      var message = form.querySelector('[data-test="feed-message"]');
      var input = form.querySelector('[data-test="feed-files"]');
      var files = Array.prototype.slice.call(input.files || []);
      if (!message.value.trim() && !files.length) return;
      var send = form.querySelector('[data-test="feed-send"]');
      send.disabled = true;
      upload(files).then(function (ids) {
        return Xhr.call('personal-tasks.AddTaskFeed', { task_id: taskId, message: message.value, files: ids });
      }).then(function (r) {
        if (r && r.err) throw new Error(r.err === 'FORBIDDEN' ? 'Недостаточно прав для комментария' : r.err);
        message.value = '';
        input.value = '';
        return load();
      }).catch(function (e) { show(feedError, e.message); }).finally(function () { send.disabled = false; });
    });
  }

  load();
  window.setInterval(function () { if (!document.hidden) load(); }, 15000);
})();
