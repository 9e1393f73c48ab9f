// Signing in without a target lands on the dashboard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, screenshot, url } from './lib/browser.mjs';

const admin = {
  login: process.env.E2E_ADMIN_LOGIN || 'admin',
  password: process.env.E2E_ADMIN_PASSWORD || '',
};

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('the root sends a visitor to sign in and then to the dashboard', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  await page.goto(url('/'));
  assert.equal(new URL(page.url()).pathname, '/login/');
  await page.getByLabel('Логин').fill(admin.login);
  await page.getByLabel('Пароль').fill(admin.password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Войти' }).click()]);
  assert.equal(new URL(page.url()).pathname, '/dashboard/');
  assert.equal(await page.locator('h1').first().innerText(), 'Рабочий стол');
  assert.match(await page.locator('body').innerText(), /Открытых задач нет/);
  await screenshot(page, 'dashboard');
  await page.close();
});
