// The counteragent register as an administrator works with it: add a counteragent with two
// phones, find it by two words, open its card, edit it, see the picker offer it, delete it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Opens the page, signing in first when the browser has no session yet.

function listed(page, name) {
  return page.locator('tbody tr', { has: page.getByRole('link', { name, exact: true }) });
}

async function submitTo(page, button, pathname) {
  await Promise.all([page.waitForURL((u) => u.pathname === pathname), page.getByRole('button', { name: button, exact: true }).click()]);
}

test('add a counteragent with two phones, find, view, edit and delete it', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const tag = randomBytes(3).toString('hex');
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await mainFlow(page, tag);
  } catch (e) {
    await screenshot(page, 'counteragents-failure');
    throw e;
  }
  assert.deepEqual(failures, []);
  await page.close();
});

async function mainFlow(page, tag) {
  const register = '/configurator/counteragents/';
  const name = `Ромашка ${tag}`;
  const edited = `Ромашка ${tag} плюс`;

  // The empty form comes with one phone row; a missing name is refused on the page.
  await signIn(page, `${register}add/`);
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Новый контрагент');
  assert.equal(await page.locator('[data-phone]').count(), 1);
  assert.ok(await page.getByLabel('Резидент').isChecked());
  await submitTo(page, 'Добавить', `${register}add/`);
  await page.locator('.invalid-feedback', { hasText: 'Поле не должно быть пустым' }).first().waitFor();

  await page.getByLabel(/^Название/).fill(name);
  await page.getByLabel('Полное название').fill(`ООО «Ромашка ${tag}» снабжение`);
  await page.getByLabel('ИНН').fill('7707083893');
  await page.getByLabel('КПП').fill('773601001');
  await page.getByLabel('Дата регистрации').fill('20.06.1991');
  await page.getByLabel('Индекс').fill('117312');
  await page.getByLabel('Юридический адрес').fill('Москва, ул. Вавилова, 19');
  await page.getByLabel('Фактический адрес').fill('Москва, ул. Вавилова, 19');
  await page.getByLabel('БИК').fill('044525225');
  const phones = page.locator('[data-phone]');
  await phones.nth(0).getByLabel('Контактное лицо').fill('Иванов Иван');
  await phones.nth(0).getByLabel('Номер').fill('500-55-50');
  await page.getByRole('button', { name: 'Добавить телефон' }).click();
  await phones.nth(1).getByLabel('Контактное лицо').fill('Петров Пётр');
  await phones.nth(1).getByLabel('Код').fill('812');
  await phones.nth(1).getByLabel('Номер').fill('123-45-67');
  await screenshot(page, 'counteragents-add');
  await submitTo(page, 'Добавить', register);

  // Two words of the name and the full name find it.
  await page.getByLabel('Поиск').fill(`ромашка ${tag} снабж`);
  await Promise.all([page.waitForURL((u) => u.searchParams.get('q') !== null), page.getByRole('button', { name: 'Найти' }).click()]);
  const row = listed(page, name);
  await row.waitFor();
  assert.equal(await page.locator('tbody tr').count(), 1);
  assert.match(await row.innerText(), /7707083893/);
  await screenshot(page, 'counteragents-register');

  // The picker offers it, by a word of its name.
  const options = await page.evaluate(async (q) => {
    const r = await fetch(`/configurator/counteragents/options/?q=${encodeURIComponent(q)}`, { credentials: 'same-origin' });
    return r.json();
  }, tag);
  assert.ok(options.some((o) => o.label === `${name} 7707083893`), JSON.stringify(options));

  // The card.
  await Promise.all([page.waitForURL((u) => u.pathname.startsWith(`${register}view/`)), row.getByRole('link', { name }).click()]);
  const card = page.locator('[data-test="card"]');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), name);
  assert.match(await card.innerText(), /Иванов Иван/);
  assert.match(await card.innerText(), /\(812\) 123-45-67/);
  assert.match(await card.innerText(), /20\.06\.1991/);
  await screenshot(page, 'counteragents-card');

  // Edit: the stored values come back; one phone goes, the name changes.
  await Promise.all([page.waitForURL((u) => u.pathname.startsWith(`${register}edit/`)),
    page.getByRole('link', { name: 'Изменить' }).click()]);
  assert.equal(await page.getByLabel(/^Название/).inputValue(), name);
  assert.equal(await page.locator('[data-phone]').count(), 2);
  await page.getByLabel(/^Название/).fill(edited);
  await page.locator('[data-phone]').nth(0).getByRole('button', { name: 'Убрать телефон' }).click();
  await screenshot(page, 'counteragents-edit');
  await submitTo(page, 'Сохранить', register);
  if (canQuery()) {
    const stored = await sql(
      `SELECT string_agg(P.contact_face, ',') FROM counteragent.counteragents C
         JOIN counteragent.phones P USING (counteragent_id)
        WHERE C.counteragent_name = :'name' AND NOT C.is_deleted`,
      { name: edited },
    );
    assert.equal(stored, 'Петров Пётр');
  }

  // Delete it from the register; the link asks first.
  await page.goto(url(`${register}?q=${encodeURIComponent(tag)}`));
  const editedRow = listed(page, edited);
  await editedRow.waitFor();
  await Promise.all([page.waitForEvent('load'), editedRow.getByRole('link', { name: 'Удалить' }).click()]);
  assert.equal(new URL(page.url()).pathname, register);
  await page.goto(url(`${register}?q=${encodeURIComponent(tag)}`));
  assert.equal(await listed(page, edited).count(), 0);
  await page.locator('[data-test="empty"]').waitFor();
  await screenshot(page, 'counteragents-after-delete');
}
