// List classifiers as an administrator keeps them: "Склады" with a shown and a hidden
// attribute, applied; twelve stores added, paged, searched, one changed and one deleted. Then
// a library field bound to "Склады" becomes the attribute of "Маршруты", whose new item picks
// a store by typing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { dialog, libraryField, submitAndReload, walk } from './lib/flow.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Creates the classifier, gives it the attributes [label, order, shown] and applies them.
async function classifier(page, name, attributes) {
  await page.goto(url('/configurator/classifiers/'));
  await page.getByRole('link', { name: 'Добавить справочник' }).click();
  let box = await dialog(page, 'Добавить классификатор');
  await box.getByLabel('Название').fill(name);
  await submitAndReload(page, box, 'Добавить');
  assert.match(new URL(page.url()).pathname, /^\/configurator\/classifiers\/view-fields\/[^/]+\/$/);
  for (const [label, order, shown] of attributes) {
    await page.getByRole('link', { name: 'Добавить атрибут' }).click();
    box = await dialog(page, 'Добавить атрибут');
    await box.getByLabel('Поле формы').selectOption({ label });
    await box.getByLabel('Порядок').fill(String(order));
    if (shown) await box.getByLabel('Показывать значение в списках').check();
    await submitAndReload(page, box, 'Добавить');
  }
  const rows = page.locator('[data-test="attribute"]');
  assert.equal(await rows.count(), attributes.length);
  await Promise.all([page.waitForURL((u) => u.pathname === '/configurator/classifiers/'),
    page.getByRole('link', { name: 'Применить атрибуты' }).click()]);
  const row = page.locator('[data-test="classifier"]', { hasText: name });
  await Promise.all([page.waitForEvent('load'), row.getByRole('link', { name: 'Элементы' }).click()]);
  return new URL(page.url()).pathname;
}

test('list classifiers: attributes, items, and a store picked by typing', async () => {
  await walk(browser, 'user-classifiers', (page) => flow(page));
});

async function flow(page) {
  const tag = randomBytes(3).toString('hex');
  const nameField = `Название склада ${tag}`;
  const codeField = `Код склада ${tag}`;
  await signIn(page, '/configurator/classifiers/');
  await libraryField(page, 'Текстовое поле', nameField);
  await libraryField(page, 'Текстовое поле', codeField);

  const stores = `Склады ${tag}`;
  const items = await classifier(page, stores, [[nameField, 1, true], [codeField, 2, false]]);
  for (let i = 1; i <= 12; i += 1) {
    await page.getByRole('link', { name: 'Добавить элемент' }).click();
    const box = await dialog(page, 'Добавить');
    await box.getByLabel(nameField).fill(`Склад ${i}`);
    await box.getByLabel(codeField).fill(`S-${i}`);
    await submitAndReload(page, box, 'Добавить');
  }
  const grid = page.locator('[data-test="item"]');
  assert.equal(await grid.count(), 10);
  assert.deepEqual((await page.locator('[data-test="items"] th').allInnerTexts()).slice(0, 2), [nameField, codeField]);
  await Promise.all([page.waitForEvent('load'), page.locator('[data-test="paginator"]').getByRole('link', { name: '2', exact: true }).click()]);
  assert.equal(await grid.count(), 2);
  assert.match(await grid.first().innerText(), /Склад 11/);
  await page.getByLabel('Поиск по элементам').fill('склад 7');
  await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Найти' }).click()]);
  assert.equal(await grid.count(), 1);
  await screenshot(page, 'user-classifiers-items');

  await grid.first().getByRole('link', { name: 'Изменить' }).click();
  let box = await dialog(page, 'Редактировать');
  assert.equal(await box.getByLabel(nameField).inputValue(), 'Склад 7');
  await box.getByLabel(nameField).fill('Склад 7 центральный');
  await submitAndReload(page, box, 'Сохранить');
  await page.locator('[data-test="item"]', { hasText: 'Склад 7 центральный' }).waitFor();
  await Promise.all([page.waitForEvent('load'), grid.first().getByRole('link', { name: 'Удалить' }).click()]);
  assert.equal(new URL(page.url()).pathname, items);
  await page.goto(url(`${items}?q=${encodeURIComponent('склад 7')}`));
  await page.locator('[data-test="empty"]').waitFor();

  // A field of the library bound to the stores; "Маршруты" pick one by typing.
  const storeField = `Склад ${tag}`;
  await libraryField(page, stores, storeField);
  const routes = await classifier(page, `Маршруты ${tag}`, [[storeField, 1, true]]);
  await page.getByRole('link', { name: 'Добавить элемент' }).click();
  box = await dialog(page, 'Добавить');
  await box.getByLabel(`Поиск: ${storeField}`).fill('склад 3');
  const picker = box.getByLabel(storeField, { exact: true });
  await picker.locator('option', { hasText: 'Склад 3' }).first().waitFor({ state: 'attached' });
  await picker.selectOption({ label: 'Склад 3' });
  await screenshot(page, 'user-classifiers-pick');
  await submitAndReload(page, box, 'Добавить');
  assert.equal(new URL(page.url()).pathname, routes);
  await page.locator('[data-test="item"]', { hasText: 'Склад 3' }).waitFor();
}
