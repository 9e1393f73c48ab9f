// A new user ticks three demands in their registry, sends them on an approval route with one
// comment and reads one outcome line per demand: the one already approved is refused, the
// others are started.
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

// Three demands the user may view and send, the second already approved; a one-stage route
// of the organisation for demands, decided by the user.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_mass');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const role = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{8000,14000}')
     RETURNING role_id`, { org, name: `Массовый запуск ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
  const rights = JSON.stringify({ [user.id]: ['demand_view', 'demand_approval_view', 'demand_approve_start'] });
  const numbers = [1, 2, 3].map((i) => `МС-${tag}-${i}`);
  for (const [i, number] of numbers.entries()) {
    await sql(`INSERT INTO demand.items (organization_id, user_id, meta_info, current_rights, current_approval_state)
       VALUES (:'org', :'id', jsonb_build_object('n', :'number'::text, 'form_values', '{}'::jsonb), :'rights'::jsonb,
               :'state')`, { org, id: user.id, number, rights, state: i === 1 ? 'approved' : '' });
  }
  const route = await sql(
    `INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)
     VALUES (:'org', :'name', 1, '["demand"]', '{"demand_templates": [0]}') RETURNING id`,
    { org, name: `Маршрут ${tag}` });
  const stage = `ms-${tag}`;
  await sql(`INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info)
     VALUES (:'stage', :'route', 'Руководитель', 'ev_user', '{"decisions": ["approval-next"]}')`, { stage, route });
  await sql(`INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES (:'stage', :'id', 'ev_user')`,
    { stage, id: user.id });
  await sql(`INSERT INTO approval.connections (out, "in", route_id) VALUES ('started-block', :'stage', :'route'),
     (:'stage', 'accepted-block', :'route')`, { stage, route });
  return { tag, user, numbers, route };
}

test('a new user sends three demands on a route and reads one outcome each', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url('/registry/demands/'));
    const rows = page.locator('[data-test="row"]');
    assert.equal(await rows.count(), 3);
    // Newest first: the third, the second (approved), the first.
    await page.locator('[data-test="pick-all"]').check();
    assert.equal(await page.locator('[data-test="mass-action"]').inputValue(), 'mass_approval_start_demand');
    await page.locator('[data-test="mass-run"]').click();

    const dialog = page.locator('.app-jform');
    await dialog.locator('.modal-title', { hasText: 'Выбор маршрута' }).waitFor();
    await dialog.locator('select').selectOption({ label: `Маршрут ${s.tag}` });
    await dialog.locator('textarea').fill('Прошу согласовать');
    await screenshot(page, 'registry-mass-start-form');
    await dialog.locator('button[type="submit"]', { hasText: 'Отправить' }).click();

    const lines = dialog.locator('[data-test="mass-outcome"]');
    await lines.nth(2).waitFor();
    const texts = await lines.allInnerTexts();
    assert.equal(texts.length, 3);
    assert.match(texts[0], new RegExp(`${s.numbers[2]}: Документ отправлен на согласование`));
    assert.match(texts[1], new RegExp(`${s.numbers[1]}: Документ уже согласован или находится в процессе согласования`));
    assert.match(texts[2], new RegExp(`${s.numbers[0]}: Документ отправлен на согласование`));
    await screenshot(page, 'registry-mass-start-outcomes');
    const started = await sql(
      `SELECT count(*) FROM approval.approvals WHERE object = 'demand' AND route_id = :'route'
          AND approval_comment = 'Прошу согласовать'`, { route: s.route });
    assert.equal(String(started).trim(), '2');
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});

test('the mass action asks for ticked rows first', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  try {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url('/registry/demands/'));
    await page.locator('[data-test="mass-run"]').click();
    assert.equal((await page.locator('[data-test="mass-error"]').innerText()).trim(), 'Отметьте документы в списке');
    assert.equal(await page.locator('.app-jform.show').count(), 0);
  } finally {
    await page.close();
  }
});
