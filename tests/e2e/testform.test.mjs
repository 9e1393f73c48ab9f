// The typed form demonstration page: fields in order, an emptied text refused, a valid post clean.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, screenshot, url } from './lib/browser.mjs';
import { addUser, canQuery } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function signIn(page, login, password) {
  await page.goto(url('/login/?url=%2Ftestform%2F'));
  await page.getByLabel('Логин').fill(login);
  await page.getByLabel('Пароль').fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Войти' }).click()]);
}

async function send(page) {
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Отправить' }).click()]);
}

test('the typed form shows its fields in order and checks the text', async (t) => {
  if (!canQuery()) return t.skip('no database access for a user of the test\'s own (TOLM_PG_* not set)');
  const user = await addUser('e2e_tf');
  const page = await browser.newPage();
  await signIn(page, user.login, user.password);
  assert.equal(new URL(page.url()).pathname, '/testform/');

  const form = page.locator('[data-test=testform]');
  const order = await form.locator('[data-element]').evaluateAll((nodes) => nodes.map((n) => n.dataset.element));
  assert.deepEqual(order, ['OKEI', 'OKVED', 'Nomenclature', 'OKDP2', 'text']);
  await form.getByText('Группа 2', { exact: true }).waitFor();
  const text = form.getByLabel('Text');
  assert.equal(await text.inputValue(), 'text');
  assert.equal(await form.locator('[data-element=OKDP2] [data-picker]').getAttribute('data-picker'), '/classifiers/okpd2/');
  await screenshot(page, 'testform');

  await text.fill('');
  await send(page);
  assert.match(await form.locator('[data-element=text]').innerText(), /Поле не должно быть пустым/);
  await screenshot(page, 'testform-empty-text');

  await form.getByLabel('Text').fill('привет');
  await send(page);
  assert.equal(await form.locator('[data-test=field-error]').count(), 0);
  assert.equal(await form.getByLabel('Text').inputValue(), 'привет');
  await page.close();
});
