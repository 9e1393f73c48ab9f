// The portal check of a procedure's message: asks the page's check route and lists the findings.
'use strict';
document.querySelector('[data-test="eis-validate"]')?.addEventListener('click', async (e) => {
  const panel = document.querySelector('[data-test="eis-validation"]');
  const body = document.querySelector('[data-test="eis-validation-body"]');
  body.textContent = 'Проверка…';
  panel.classList.remove('d-none');
  const answer = await fetch(e.currentTarget.dataset.url, {credentials: 'same-origin'});
  if (!answer.ok) { body.textContent = 'Проверка не выполнена (' + answer.status + ')'; return; }
  const result = (await answer.json()).Result || {};
  body.replaceChildren();
  const head = document.createElement('div');
  head.dataset.test = 'eis-validation-state';
  head.textContent = result.isvalid ? 'Сообщение корректно' : 'Сообщение содержит ошибки';
  body.append(head);
  if (result.error) { const d = document.createElement('div'); d.className = 'text-danger'; d.textContent = result.error; body.append(d); }
  for (const v of result.verrors || []) {
    const d = document.createElement('div');
    d.className = 'text-danger';
    d.dataset.test = 'eis-validation-error';
    d.textContent = (v.field ? v.field + ': ' : '') + v.verror;
    body.append(d);
  }
});
