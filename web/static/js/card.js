// A document card: a state move posts its name and reloads the card, or shows why it was
// refused; a link with "data-confirm" asks first. The box of buttons "data-moves" holds the
// move's address and "data-moves-of" the document's name in the messages ("договора").
(function () {
  'use strict';

  function showError(text) {
    var box = document.querySelector('[data-move-error]');
    if (!box) return;
    box.textContent = text;
    box.classList.remove('d-none');
  }

  function move(address, of, action, buttons) {
    var body = new URLSearchParams();
    body.set('a', action);
    buttons.forEach(function (b) { b.disabled = true; });
    fetch(address, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8', Accept: 'application/json' },
      body: body,
    }).then(function (response) {
      var json = (response.headers.get('Content-Type') || '').indexOf('application/json') === 0;
      if (!response.ok || !json) throw new Error('Не удалось изменить статус ' + of + ' (' + response.status + ')');
      return response.json();
    }).then(function (reply) {
      // A fresh GET of the card: reloading a card shown after a save would post the form again.
      if (reply && reply.err === null) return window.location.assign(window.location.pathname);
      if (reply && reply.s === false) throw new Error('Нет прав на изменение статуса ' + of);
      throw new Error(String(reply && reply.err ? reply.err : 'Не удалось изменить статус ' + of));
    }).catch(function (e) {
      buttons.forEach(function (b) { b.disabled = false; });
      showError(e.message);
    });
  }

  document.addEventListener('click', function (e) {
    var target = e.target;
    if (!target.closest) return;
    var confirmed = target.closest('a[data-confirm]');
    if (confirmed) {
      if (!window.confirm(confirmed.getAttribute('data-confirm'))) e.preventDefault();
      return;
    }
    var button = target.closest('[data-moves] [data-action]');
    if (!button) return;
    var box = button.closest('[data-moves]');
    var buttons = Array.prototype.slice.call(box.querySelectorAll('[data-action]'));
    move(box.getAttribute('data-moves'), box.getAttribute('data-moves-of') || '', button.getAttribute('data-action'),
      buttons);
  });
})();
