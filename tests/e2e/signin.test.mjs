// Sign-in, sign-out and the verification code, as a visitor sees them.
// Runs alone: it switches the organisation's lock after failed sign-ins.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, screenshot, url } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

const admin = {
  login: process.env.E2E_ADMIN_LOGIN || 'admin',
  password: process.env.E2E_ADMIN_PASSWORD || '',
};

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

async function fillSignIn(page, login, password) {
  await page.getByLabel('Логин').fill(login);
  await page.getByLabel('Пароль').fill(password);
}

test('a wrong password shows the refusal on the sign-in page', async () => {
  const page = await browser.newPage();
  await page.goto(url('/login/'));
  await screenshot(page, 'login');
  await fillSignIn(page, admin.login, 'not-the-password');
  await submit(page);
  assert.equal(new URL(page.url()).pathname, '/login/');
  assert.match(await page.locator('[data-test=login-error]').innerText(), /Неверный логин или пароль/);
  // The login stays typed, the password does not.
  assert.equal(await page.getByLabel('Логин').inputValue(), admin.login);
  assert.equal(await page.getByLabel('Пароль').inputValue(), '');
  await screenshot(page, 'login-error');

  // Empty fields are refused at the fields themselves.
  await page.getByLabel('Логин').fill('');
  await submit(page);
  assert.equal(await page.locator('.invalid-feedback').first().innerText(), 'Поле не должно быть пустым');
  await page.close();
});

test('signing in lands on the page asked for, query string kept; signing out ends the session', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  const wanted = '/password/edit-policy/?tab=rules&q=a%20b';
  await page.goto(url(wanted));
  const login = new URL(page.url());
  assert.equal(login.pathname, '/login/');
  assert.equal(login.searchParams.get('url'), wanted);

  await fillSignIn(page, admin.login, admin.password);
  await submit(page);
  await page.waitForURL((u) => u.pathname === '/password/edit-policy/');
  const landed = new URL(page.url());
  assert.equal(landed.pathname + landed.search, wanted);
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Парольная политика');
  await screenshot(page, 'password-policy');

  // Sign out through the user menu.
  await page.locator('header').getByRole('button', { name: admin.login }).click();
  await page.getByRole('link', { name: 'Выйти' }).click();
  await page.waitForURL((u) => u.pathname === '/login/');
  const cookies = await browser.cookies(url('/'));
  assert.equal(cookies.filter((c) => c.name === 'uid' && c.value !== '').length, 0);
  await page.goto(url('/password/edit-policy/'));
  assert.equal(new URL(page.url()).pathname, '/login/');
  await page.close();
});

test('a forced verification code shows a picture and accepts the typed code', async (t) => {
  if (!canQuery()) return t.skip('no database access for reading the code (TOLM_PG_* not set)');
  const user = await addUser('e2e_code');
  // The seeded policy locks the account after failed attempts; for this test it asks for a code.
  const lock = (on) =>
    sql(`UPDATE password.policy SET lock_on_errors = ${on} WHERE organization_id =
           (SELECT organization_id FROM passport.users WHERE user_id = :'id'::bigint)`, { id: user.id });
  await lock(false);
  t.after(() => lock(true));
  const page = await browser.newPage();
  await page.goto(url('/login/?url=%2Fusage%2F'));

  // Failed attempts until the system asks for the code.
  let asked = false;
  for (let i = 0; i < 12 && !asked; i++) {
    await fillSignIn(page, user.login, 'wrong-' + i);
    await submit(page);
    asked = (await page.locator('[data-test=captcha]').count()) > 0;
  }
  assert.ok(asked, 'no verification code was asked for');
  assert.match(await page.locator('[data-test=login-untrusted]').innerText(), /код/);
  const picture = page.locator('[data-test=captcha]');
  assert.match(await picture.getAttribute('src'), /^data:image\/png;base64,iVBORw0KGgo/);
  assert.ok((await picture.evaluate((img) => img.naturalWidth)) === 210);
  await screenshot(page, 'login-captcha');

  const code = async () =>
    sql(`SELECT verification_code FROM auth.login_attempts WHERE login_key = lower(:'login')`, { login: user.login });

  // A wrong code is refused with a new picture.
  await fillSignIn(page, user.login, user.password);
  await page.getByLabel('Код с картинки').fill('000000x');
  await submit(page);
  assert.equal(await page.locator('[data-test=captcha]').count(), 1);

  await fillSignIn(page, user.login, user.password);
  await page.getByLabel('Код с картинки').fill(await code());
  await submit(page);
  await page.waitForURL((u) => u.pathname === '/usage/');
  assert.match(await page.locator('header').innerText(), new RegExp(user.login));
  await screenshot(page, 'usage-signed-in');
  await page.close();
});
