// Signing in without a target lands on the dashboard; its procedure types on a phone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomInt } from 'node:crypto';
import { openBrowser, screenshot, signInAs, url } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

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

// A unit with many procedure types, on a phone: the types take one scrolling line and the
// tasks stay in the first screen; on a wide screen they wrap.
test('the procedure types stay one line at 390 px', async (t) => {
  if (!canQuery()) return t.skip('no database access for the unit and its types (TOLM_PG_* not set)');
  const user = await addUser('e2e_phone');
  // A unit of its own, so that its types are only this test's.
  const org = String(randomInt(800000000, 900000000));
  await sql(`INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,
       parent_id, is_head) VALUES (:'org', :'org', 'Телефонный отдел', text2ltree(:'org'), 0, true)`, { org });
  await sql(`UPDATE passport.users SET organization_id = :'org', subdivision_id = :'org' WHERE user_id = :'id'`,
    { org, id: user.id });
  await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id)
     SELECT 'Тип процедуры № ' || n, :'org' FROM generate_series(1, 30) n`, { org });
  const page = await browser.newPage();
  try {
    await page.setViewportSize({ width: 390, height: 844 });
    await signInAs(page, user.login, user.password);
    await page.goto(url('/dashboard/'));
    const strip = page.locator('[data-test="procedure-types"]');
    assert.equal(await strip.locator('.badge').count(), 30);
    const narrow = await strip.boundingBox();
    assert.ok(narrow.height < 48, `the types take ${narrow.height} px`);
    assert.ok(await strip.evaluate((n) => n.scrollWidth > n.clientWidth), 'the types scroll');
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the page does not');
    const tasks = await page.getByRole('heading', { name: 'Мои задачи' }).boundingBox();
    assert.ok(tasks.y + tasks.height < 844, `the tasks start at ${tasks.y} px`);
    await screenshot(page, 'dashboard-390');

    await page.setViewportSize({ width: 1280, height: 900 });
    assert.ok((await strip.boundingBox()).height > narrow.height * 2, 'a wide screen wraps the types');
  } finally {
    await page.close();
  }
});
