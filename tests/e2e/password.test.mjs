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

// The dialog as it reads after several replies: only the last reply's messages stand, and the
// keyboard still reaches it once a reply has replaced or disabled the focused element.
test('each reply replaces the earlier messages; Escape closes the dialog after a refusal and a change', async (t) => {
  if (!canQuery()) return t.skip('no database access for a user of the test\'s own (TOLM_PG_* not set)');
  const user = await addUser('e2e_pwdlg');
  const page = await browser.newPage();
  await signIn(page, user.login, user.password);

  const open = async () => {
    await page.locator('header').getByRole('button', { name: user.login }).click();
    await page.getByRole('link', { name: 'Сменить пароль' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Смена пароля' }).waitFor();
    return dialog;
  };
  const submit = async (dialog, oldPassword, newPassword, confirmation, outcome) => {
    await dialog.getByLabel('Старый пароль').fill(oldPassword);
    await dialog.getByLabel('Новый пароль', { exact: true }).fill(newPassword);
    await dialog.getByLabel('Повторите новый пароль').fill(confirmation);
    await dialog.getByRole('button', { name: 'Сменить' }).click();
    await dialog.getByText(outcome).waitFor();
  };

  let dialog = await open();
  await submit(dialog, user.password, 'Second123', 'Second124', 'Подтверждение не совпадает');
  // The confirmation is right now; the server refuses the old password instead.
  await submit(dialog, 'not-the-password', 'Second123', 'Second123', 'Не правильно указан пароль');
  const text = await dialog.innerText();
  assert.doesNotMatch(text, /Подтверждение не совпадает/);
  assert.equal(await dialog.locator('.is-invalid, .invalid-feedback').count(), 0);
  await screenshot(page, 'password-dialog-second-reply');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });

  dialog = await open();
  await submit(dialog, user.password, 'Second123', 'Second123', 'Пароль изменён');
  assert.equal(await dialog.locator('.alert-danger').count(), 0);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  await page.close();
});

// Bootstrap focuses the dialog itself once its fade ends; typing begun in a field before then
// must go on in that field, not jump to the first one.
test('typing that starts while the dialog fades in stays in its field', async () => {
  const admin = { login: process.env.E2E_ADMIN_LOGIN || 'admin', password: process.env.E2E_ADMIN_PASSWORD || '' };
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  await signIn(page, admin.login, admin.password);
  // A slow fade, as on a busy machine: the form is there and in use well before it ends.
  await page.addStyleTag({ content: '.modal.fade .modal-dialog { transition-duration: 3s !important; }' });
  await page.evaluate(() => {
    window.dialogShown = new Promise((resolve) => document.addEventListener('shown.bs.modal', () => {
      window.dialogIsShown = true;
      resolve();
    }, { once: true }));
  });
  await page.locator('header').getByRole('button', { name: admin.login }).click();
  await page.getByRole('link', { name: 'Сменить пароль' }).click();
  const dialog = page.getByRole('dialog');
  const fresh = dialog.getByLabel('Новый пароль', { exact: true });
  // Focused as a click or Tab would, without waiting for the dialog to stop moving.
  await fresh.focus();
  await page.keyboard.type('Typed', { delay: 20 });
  assert.ok(!(await page.evaluate(() => window.dialogIsShown)), 'the fade ended before the typing began');
  await page.evaluate(() => window.dialogShown);
  await page.keyboard.type('1234');
  assert.equal(await fresh.inputValue(), 'Typed1234');
  assert.equal(await dialog.getByLabel('Старый пароль').inputValue(), '');
  await page.close();
});
