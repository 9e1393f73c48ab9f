// The field library as an administrator keeps it: add a text field (an empty name is refused
// in the dialog), find it, change its name, delete it and find it among the deleted ones.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function fieldDialog(page, title) {
  const box = page.locator('.app-jform.show');
  await box.getByRole('heading', { name: title }).waitFor();
  return box;
}

async function submitAndReload(page, box, button) {
  await Promise.all([page.waitForEvent('load'), box.getByRole('button', { name: button, exact: true }).click()]);
}

test('add, edit and delete a library field', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await flow(page);
  } catch (e) {
    await screenshot(page, 'elements-failure');
    throw e;
  }
  assert.deepEqual(failures, []);
  await page.close();
});

async function flow(page) {
  const tag = randomBytes(3).toString('hex');
  const name = `Срок поставки ${tag}`;
  await signIn(page, '/configurator/elements/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Библиотека полей');

  await page.getByRole('link', { name: 'Добавить поле' }).click();
  let box = await fieldDialog(page, 'Добавить элемент');
  await box.getByLabel('Тип').selectOption({ label: 'Текстовое поле' });
  await box.getByRole('button', { name: 'Добавить', exact: true }).click();
  await box.locator('.invalid-feedback', { hasText: 'Поле не должно быть пустым' }).waitFor();
  await box.getByLabel(/^Название/).fill(name);
  await box.getByLabel('Описание').fill('<b>не разметка</b>');
  await screenshot(page, 'elements-add');
  await submitAndReload(page, box, 'Добавить');

  await page.goto(url(`/configurator/elements/?q=${encodeURIComponent(tag)}`));
  const row = page.locator('[data-test="fields"] tbody tr', { hasText: name });
  await row.waitFor();
  assert.match(await row.locator('[data-test="kind"]').innerText(), /Текстовое поле/);
  // User text stays text.
  assert.match(await row.innerText(), /<b>не разметка<\/b>/);
  await screenshot(page, 'elements-index');

  await row.getByRole('link', { name: 'Изменить' }).click();
  box = await fieldDialog(page, 'Редактировать элемент');
  assert.equal(await box.getByLabel(/^Название/).inputValue(), name);
  await box.getByLabel(/^Название/).fill(`${name} (изменено)`);
  await submitAndReload(page, box, 'Сохранить');
  const changed = page.locator('[data-test="fields"] tbody tr', { hasText: `${name} (изменено)` });
  await changed.waitFor();

  await Promise.all([page.waitForEvent('load'), changed.getByRole('link', { name: 'Удалить' }).click()]);
  assert.equal(new URL(page.url()).pathname, '/configurator/elements/');
  await page.goto(url(`/configurator/elements/?q=${encodeURIComponent(tag)}`));
  await page.locator('[data-test="empty"]').waitFor();
  await page.goto(url(`/configurator/elements/?d=1&q=${encodeURIComponent(tag)}`));
  await page.locator('[data-test="fields"] tbody tr', { hasText: `${name} (изменено)` }).waitFor();
}
