// The field library as an administrator keeps it: add a text field (an empty name is refused
// in the dialog) placed in demand types by its ticked setting, find it, change its name,
// delete it and find it among the deleted ones.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { dialog, submitAndReload, walk } from './lib/flow.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('add, edit and delete a library field', async () => {
  await walk(browser, 'elements', (page) => flow(page));
});

async function flow(page) {
  const tag = randomBytes(3).toString('hex');
  const name = `Срок поставки ${tag}`;
  await signIn(page, '/configurator/elements/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Библиотека полей');
  // The count covers at least the fields listed (fields written past the pages count too).
  const listed = await page.locator('[data-test="fields"] tbody tr').count();
  assert.ok(Number(await page.locator('[data-test="total"]').innerText()) >= listed);
  assert.match(await page.locator('[data-test="known-tags-hint"]').textContent(), /use_in_demands — В формах потребностей/);

  await page.getByRole('link', { name: 'Добавить поле' }).click();
  let box = await dialog(page, 'Добавить элемент');
  await box.getByLabel('Тип').selectOption({ label: 'Текстовое поле' });
  await box.getByRole('button', { name: 'Добавить', exact: true }).click();
  await box.locator('.invalid-feedback', { hasText: 'Поле не должно быть пустым' }).waitFor();
  await box.getByLabel(/^Название/).fill(name);
  await box.getByLabel('Описание').fill('<b>не разметка</b>');
  // The settings other parts read are offered by what they do.
  const tags = box.getByLabel('Настройки применения поля');
  await tags.fill('filter_top');
  await box.getByLabel(/В формах потребностей/).check();
  assert.equal(await tags.inputValue(), 'filter_top use_in_demands');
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
  box = await dialog(page, 'Редактировать элемент');
  assert.equal(await box.getByLabel(/^Название/).inputValue(), name);
  // The settings were stored: the edit dialog holds and shows them.
  assert.equal(await box.getByLabel('Настройки применения поля').inputValue(), 'filter_top use_in_demands');
  assert.ok(await box.getByLabel(/В формах потребностей/).isChecked());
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
