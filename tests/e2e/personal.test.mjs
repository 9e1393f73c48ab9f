// A user's dashboard lists his task and alert, and marking the alert viewed drops the count; his
// mail subscriptions survive a reload; the followed tasks filter by state and page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_personal');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const role = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{15000}')
     RETURNING role_id`, { org, name: `Личные ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
  const template = await sql(
    `INSERT INTO configurator.task_templates (organization_id, title) VALUES (:'org', :'title') RETURNING id`,
    { org, title: `Проверить ${tag}` });
  const task = (state, n) => sql(
    `INSERT INTO personal_tasks.tasks (organization_id, assignees, task_type, current_task_state, rights, due_date)
     SELECT :'org', ARRAY[:'id'::bigint], :'template', :'state', jsonb_build_object(:'id'::text, '["right_view"]'::jsonb),
            now() + interval '2 days' FROM generate_series(1, :'n'::int) RETURNING 1`,
    { org, id: user.id, template, state, n });
  await task('new', 30);
  await task('complete', 3);
  await sql(`INSERT INTO personal_tasks.alerts (user_id, object, object_id, event) VALUES (:'id', 'demand', 1, :'event')`,
    { id: user.id, event: `ev_${tag}` });
  return { tag, user, template };
}

test('dashboard alerts, mail subscriptions and followed tasks', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, s.user.login, s.user.password);
    assert.equal(new URL(page.url()).pathname, '/dashboard/');
    assert.equal(await page.locator('[data-test="task"]').count(), 30);
    const alerts = page.locator('[data-test="alert"]');
    assert.equal(await alerts.count(), 1);
    assert.match(await alerts.first().innerText(), new RegExp(`ev_${s.tag}`));
    assert.equal(await page.locator('[data-test="alert-count"]').innerText(), '1');
    await alerts.first().locator('[data-alert-viewed]').click();
    await page.locator('[data-test="no-alerts"]').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-test="alert-count"]').textContent === '0');
    await page.reload();
    assert.equal(await page.locator('[data-test="alert"]').count(), 0);
    await screenshot(page, 'personal-dashboard');

    await page.goto(url('/personal/'));
    const box = page.locator(`tr[data-template="${s.template}"] input[name="smtp_task_closed[]"]`);
    assert.equal(await box.isChecked(), false);
    await box.check();
    // The save is stored once its POST is answered; a new visit then shows what was kept.
    await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/personal/'),
      page.locator('[data-test="save"]').click(),
    ]);
    await page.goto(url('/personal/'));
    assert.equal(new URL(page.url()).pathname, '/personal/');
    assert.equal(await page.locator(`tr[data-template="${s.template}"] input[name="smtp_task_closed[]"]`).isChecked(), true);
    assert.equal(await page.locator(`tr[data-template="${s.template}"] input[name="smtp_task_reopened[]"]`).isChecked(), false);

    await page.goto(url('/followers_tasks/'));
    const rows = page.locator('[data-test="followed-row"]');
    assert.equal(await rows.count(), 25);
    await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="paginator"] a', { hasText: '2' }).click()]);
    assert.equal(new URL(page.url()).pathname, '/followers_tasks/page/2/');
    assert.equal(await rows.count(), 5);
    await page.locator('#f-c').selectOption('true');
    await page.locator('#f-st').selectOption('closed');
    await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="apply"]').click()]);
    assert.equal(await rows.count(), 3);
    assert.equal(await page.locator('[data-test="followed"]').getAttribute('data-active'), '0');
    await screenshot(page, 'personal-followed');
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});
