// The organisation's structure as an administrator works with it: a unit type, a unit of that
// type under the head with its codes, bank details, addresses and a phone, then both deleted.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { submitAndReload, walk } from './lib/flow.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// The open modal form, once its title is shown.
async function dialog(page, title) {
  const box = page.locator('.app-jform.show');
  await box.getByRole('heading', { name: title, exact: true }).waitFor();
  return box;
}

async function cancel(box) {
  await box.getByRole('button', { name: 'Отмена' }).click();
  await box.waitFor({ state: 'hidden' });
}

function unitRow(page, name) {
  return page.locator('.app-unit', { has: page.locator('.app-unit-name', { hasText: name }) });
}

test('add a unit type and a unit with its passport data, then delete both', async () => {
  const tag = randomBytes(3).toString('hex');
  const typeName = `Тип e2e ${tag}`;
  const unitName = `Подразделение e2e ${tag}`;
  await walk(browser, 'subdivisions', (page) => mainFlow(page, typeName, unitName));
});

async function mainFlow(page, typeName, unitName) {
  // The type.
  await signIn(page, '/configurator/subdivisions/types/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Типы подразделений');
  await page.getByRole('link', { name: 'Добавить тип' }).click();
  let box = await dialog(page, 'Добавить тип');
  await box.getByRole('button', { name: 'Добавить', exact: true }).click();
  await box.locator('.invalid-feedback', { hasText: 'Поле не должно быть пустым' }).first().waitFor();
  await box.getByLabel('название').fill(typeName);
  await box.getByLabel('Описание').fill('Создан <браузерным> тестом & проверкой');
  await box.getByLabel('Тип подчинения').selectOption('structural_subdivision');
  await screenshot(page, 'subdivisions-type-form');
  await submitAndReload(page, box, 'Добавить');
  const typeRow = page.locator('tbody tr', { has: page.getByRole('cell', { name: typeName, exact: true }) });
  await typeRow.waitFor();
  assert.match(await typeRow.innerText(), /Создан <браузерным> тестом & проверкой/);
  assert.match(await typeRow.innerText(), /Структурное подразделение/);
  await screenshot(page, 'subdivisions-types');

  // The unit, under the head (the first parent offered).
  await Promise.all([page.waitForURL((u) => u.pathname === '/configurator/subdivisions/'),
    page.getByRole('link', { name: 'Структура' }).click()]);
  await screenshot(page, 'subdivisions-tree');
  await page.getByRole('link', { name: 'Добавить подразделение' }).click();
  box = await dialog(page, 'Добавить ПО');
  await box.getByLabel(/^Тип/).selectOption({ label: typeName });
  await box.getByLabel('Краткое название').fill(unitName);
  await box.getByLabel('Полное название').fill(`${unitName} полностью`);
  await screenshot(page, 'subdivisions-unit-form');
  await submitAndReload(page, box, 'Добавить');
  let row = unitRow(page, unitName);
  await row.waitFor();
  assert.match(await row.innerText(), new RegExp(typeName));
  const unitId = canQuery()
    ? await sql(`SELECT subdivision_id FROM subdivisions.subdivisions WHERE subdivision_name = :'name'`, { name: unitName })
    : '';

  // Codes.
  await row.getByRole('link', { name: 'Коды' }).click();
  box = await dialog(page, 'Коды');
  await box.getByLabel('КПП').fill('77360100');
  await box.getByRole('button', { name: 'Сохранить', exact: true }).click();
  await box.locator('.invalid-feedback', { hasText: 'КПП: 0 или 9' }).waitFor();
  await box.getByLabel('ИНН').fill('7707083893');
  await box.getByLabel('КПП').fill('773601001');
  await box.getByLabel('ОГРН').fill('1027700132195');
  await screenshot(page, 'subdivisions-codes-form');
  await submitAndReload(page, box, 'Сохранить');

  // Bank details.
  row = unitRow(page, unitName);
  await row.getByRole('link', { name: 'Реквизиты' }).click();
  box = await dialog(page, 'Банковские реквизиты');
  await box.getByLabel('Название банка').fill('ПАО Сбербанк');
  await box.getByLabel('БИК').fill('044525225');
  await box.getByLabel('КС').fill('30101810400000000225');
  await box.getByLabel('РС').fill('40702810938000000001');
  await screenshot(page, 'subdivisions-bank-form');
  await submitAndReload(page, box, 'Сохранить');

  // Addresses: the physical one is the juridical one.
  row = unitRow(page, unitName);
  await row.getByRole('link', { name: 'Адреса' }).click();
  box = await dialog(page, 'Адреса подразделения');
  const juridical = box.locator('[data-address="juridical_address"]');
  await juridical.getByLabel('Страна').selectOption({ label: 'Россия' });
  await juridical.getByLabel('Город').fill('Тверь');
  await juridical.getByLabel('Улица').fill('Советская');
  await juridical.getByLabel('Дом').fill('1');
  await juridical.getByLabel('Индекс').fill('170000');
  await box.getByLabel('Совпадает с юридическим').check();
  const postal = box.locator('[data-address="postal_address"]');
  await postal.getByLabel('Страна').selectOption({ label: 'Россия' });
  await postal.getByLabel('Город').fill('Москва');
  await screenshot(page, 'subdivisions-addresses-form');
  await submitAndReload(page, box, 'Сохранить');

  // A new phone, then the phone list shows it.
  row = unitRow(page, unitName);
  await row.getByRole('link', { name: 'Добавить телефон' }).click();
  box = await dialog(page, 'Добавить Телефон');
  await box.getByLabel('Название').fill('Приёмная');
  await box.getByLabel('Код', { exact: true }).fill('4822');
  await box.getByLabel('number', { exact: true }).fill('123456');
  await submitAndReload(page, box, 'Добавить');
  row = unitRow(page, unitName);
  await row.getByRole('link', { name: 'Телефоны' }).click();
  box = await dialog(page, 'Редактировать телефоны');
  assert.equal(await box.getByLabel('Название').inputValue(), 'Приёмная');
  await screenshot(page, 'subdivisions-phones-form');
  await cancel(box);

  if (canQuery()) {
    assert.equal(await sql(`SELECT code_inn || ';' || code_kpp || ';' || code_ogrn FROM passport.codes
                             WHERE subdivision_id = :'id'`, { id: unitId }), '7707083893;773601001;1027700132195');
    assert.equal(await sql(`SELECT bik FROM passport.banking_information WHERE subdivision_id = :'id'`, { id: unitId }),
      '044525225');
    assert.equal(await sql(`SELECT string_agg(type || ':' || country_id || ':' || city, ',' ORDER BY type)
                             FROM passport.addresses WHERE subdivision_id = :'id'`, { id: unitId }),
      'juridical_address:643:Тверь,physical_address:643:Тверь,postal_address:643:Москва');
    assert.equal(await sql(`SELECT title || ';' || code || ';' || number FROM passport.phones
                             WHERE subdivision_id = :'id' AND NOT is_deleted`, { id: unitId }), 'Приёмная;4822;123456');
  }

  // The edit form comes filled, with the token field empty.
  await row.getByRole('link', { name: 'Изменить' }).click();
  box = await dialog(page, 'Редактировать ПО');
  assert.equal(await box.getByLabel('Краткое название').inputValue(), unitName);
  assert.equal(await box.getByLabel('Аторизационный токен Bridge').inputValue(), '');
  await screenshot(page, 'subdivisions-edit-form');
  await cancel(box);

  // Delete the unit, then edit and delete the type.
  await Promise.all([page.waitForEvent('load'), row.getByRole('link', { name: 'Удалить' }).click()]);
  assert.equal(new URL(page.url()).pathname, '/configurator/subdivisions/');
  assert.equal(await unitRow(page, unitName).count(), 0);

  await page.goto(url('/configurator/subdivisions/types/'));
  let typeLine = page.locator('tbody tr', { has: page.getByRole('cell', { name: typeName, exact: true }) });
  await typeLine.getByRole('link', { name: 'Изменить' }).click();
  box = await dialog(page, 'Редактировать тип');
  assert.equal(await box.getByLabel('название').inputValue(), typeName);
  await box.getByLabel('название').fill(`${typeName} изменён`);
  await submitAndReload(page, box, 'Сохранить');
  typeLine = page.locator('tbody tr', { has: page.getByRole('cell', { name: `${typeName} изменён`, exact: true }) });
  await typeLine.waitFor();
  await Promise.all([page.waitForEvent('load'), typeLine.getByRole('link', { name: 'Удалить' }).click()]);
  assert.equal(new URL(page.url()).pathname, '/configurator/subdivisions/types/');
  assert.equal(await typeLine.count(), 0);
}

// A failed save of the addresses names the address and what is wrong at the top, brings the
// address's own message into view, and keeps the copy switch as the user set it; on a desktop
// and on a phone.
for (const [label, viewport] of [['desktop', { width: 1280, height: 900 }], ['390 px', { width: 390, height: 844 }]]) {
  test(`a failed address save shows its message in view and keeps the switch (${label})`, async () => {
    await walk(browser, `subdivisions-addresses-${viewport.width}`, async (page) => {
      await page.setViewportSize(viewport);
      await signIn(page, '/configurator/subdivisions/');
      const head = page.locator('.app-unit').first();
      await head.getByRole('link', { name: 'Адреса' }).click();
      const box = await dialog(page, 'Адреса подразделения');
      const juridical = box.locator('[data-address="juridical_address"]');
      await juridical.getByLabel('Страна').selectOption({ label: 'Россия' });
      await juridical.getByLabel('Город').fill('Тверь');
      await box.getByLabel('Совпадает с юридическим').check();
      const postal = box.locator('[data-address="postal_address"]');
      await postal.getByLabel('Страна').selectOption({ label: 'Россия' });
      await postal.getByLabel('Индекс').fill('12');
      const before = canQuery() ? await sql('SELECT count(*) FROM passport.addresses WHERE postal_code = \'12\'') : '';
      await box.getByRole('button', { name: 'Сохранить', exact: true }).click();

      const message = postal.locator('.jform-field-message', { hasText: 'Индекс 0 или 6 символов' });
      await message.waitFor();
      await box.locator('[data-kind="addresses"] > .jform-field-message',
        { hasText: 'Почтовый адрес: Индекс 0 или 6 символов' }).waitFor();
      await page.waitForFunction((node) => {
        const r = node.getBoundingClientRect();
        return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
      }, await message.elementHandle());
      assert.equal(await box.getByLabel('Совпадает с юридическим').isChecked(), true);
      assert.equal(await box.locator('[data-address="physical_address"] .row').isHidden(), true);
      assert.equal(await box.getByRole('heading', { name: 'Адреса подразделения', exact: true }).isVisible(), true);
      await screenshot(page, `subdivisions-addresses-failed-${viewport.width}`);
      if (canQuery()) {
        assert.equal(await sql('SELECT count(*) FROM passport.addresses WHERE postal_code = \'12\''), before);
      }
      await cancel(box);
    });
  });
}
