// The own password change in its dialog: a refused reuse, then an accepted change.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, screenshot, url } from './lib/browser.mjs';
import { addUser, canQuery } from './support/db.mjs';

// Posts the sign-in form and waits for the page that answers.
async function submit(page) {
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Войти' }).click()]);
}

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function signIn(page, login, password) {
  await page.goto(url('/login/?url=%2Fusage%2F'));
  await page.getByLabel('Логин').fill(login);
  await page.getByLabel('Пароль').fill(password);
  await submit(page);
}

// Opens the dialog from the user menu and posts the three inputs.
async function change(page, login, oldPassword, newPassword, confirmation = newPassword) {
  await page.locator('header').getByRole('button', { name: login }).click();
  await page.getByRole('link', { name: 'Сменить пароль' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'Смена пароля' }).waitFor();
  await dialog.getByLabel('Старый пароль').fill(oldPassword);
  await dialog.getByLabel('Новый пароль', { exact: true }).fill(newPassword);
  await dialog.getByLabel('Повторите новый пароль').fill(confirmation);
  await dialog.getByRole('button', { name: 'Сменить' }).click();
  const outcome = dialog.locator('[data-test^=jform-], .alert-danger');
  await outcome.first().waitFor();
  return dialog;
}

async function close(dialog) {
  await dialog.getByRole('button', { name: /Отмена|Закрыть/ }).first().click();
  await dialog.waitFor({ state: 'hidden' });
}

test('a password change is refused for reuse, then accepted', async (t) => {
  if (!canQuery()) return t.skip('no database access for a user of the test\'s own (TOLM_PG_* not set)');
  const user = await addUser('e2e_pw');
  const page = await browser.newPage();
  await signIn(page, user.login, user.password);
  assert.equal(new URL(page.url()).pathname, '/usage/');

  // The dialog checks the confirmation itself.
  let dialog = await change(page, user.login, user.password, 'Second123', 'Second124');
  assert.match(await dialog.innerText(), /Подтверждение не совпадает/);
  await screenshot(page, 'password-change-mismatch');
  await close(dialog);

  dialog = await change(page, user.login, user.password, 'Second123');
  assert.match(await dialog.locator('[data-test=jform-success]').innerText(), /Пароль изменён/);
  await close(dialog);

  // Back to the first one: too recent.
  dialog = await change(page, user.login, 'Second123', user.password);
  assert.match(await dialog.locator('[data-test=jform-danger]').innerText(), /Пароль был использован/);
  await screenshot(page, 'password-change-reused');
  await close(dialog);

  dialog = await change(page, user.login, 'Second123', 'Third12345');
  assert.match(await dialog.locator('[data-test=jform-success]').innerText(), /Пароль изменён/);
  await screenshot(page, 'password-change-done');
  await close(dialog);

  // Only the newest password opens the system now.
  await page.goto(url('/logout/'));
  await signIn(page, user.login, 'Second123');
  assert.equal(new URL(page.url()).pathname, '/login/');
  await signIn(page, user.login, 'Third12345');
  assert.equal(new URL(page.url()).pathname, '/usage/');
  await page.close();
});
