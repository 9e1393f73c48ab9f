// A new user's demand from start to end: created from the main menu, edited, moved out of and
// back into the draft state, refused the move that needs an approval, and deleted.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const allStates = ['state_initial', 'state_consolidation_required', 'state_distributed_partially',
  'state_consolidating', 'state_planned', 'state_excluded', 'state_not_actual', 'state_progress', 'state_finished'];

// A user who may work with demands, a demand type that lets the user's role create and handle
// demands, and an active group; the names carry the run's tag.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_demand');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{14000,14001}')
     RETURNING role_id`, { org, name: `Потребности ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });
  const rights = {};
  for (const state of allStates)
    rights[state] = ['demand_view', 'demand_edit', 'demand_change_state', 'demand_delete'].map((r) => `${role}.${r}`);
  rights.state_initial.push(`${role}.demand_add`);
  const field = (name, label, kind, order, required = false) => ({
    e: { n: name, l: label, t: kind }, o: order, v: allStates, a: ['state_initial'], fr: required,
  });
  const meta = {
    f: {
      tender_object: field('tender_object', 'Предмет закупки', 3, 1),
      amount: field('amount', 'Сумма', 15, 2, true),
      note: field('note', 'Примечание', 2, 3),
    },
    r: rights,
    n: { i: 1, n: '', p: 'E2E-{{ seq }}' },
  };
  const type = `Закупка ${tag}`;
  await sql(`INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb)`, { name: type, org, meta: JSON.stringify(meta) });
  const group = `Канцелярия ${tag}`;
  await sql(`INSERT INTO demand.groups (name, period, organization_id, is_active) VALUES (:'name', 2026, :'org', true)`,
    { name: group, org });
  return { user, type, group };
}

// Clicks a state move of the card and waits for the card to come back.
async function move(page, title) {
  await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: title, exact: true }).click()]);
}

test('a new user adds, edits, moves and deletes a demand', async (t) => {
  if (!canQuery()) return t.skip('no database access for the demand type and group (TOLM_PG_* not set)');
  const { user, type, group } = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, user.login, user.password);
    await page.getByRole('button', { name: 'Планирование' }).click();
    await Promise.all([page.waitForURL((u) => u.pathname === '/demand_item/add/'),
      page.getByRole('link', { name: 'Создать потребность' }).click()]);
    await page.getByRole('heading', { name: 'Создание потребности' }).waitFor();

    await page.getByLabel('Шаблон потребности').selectOption({ label: type });
    await page.getByLabel('Группа потребностей').selectOption({ label: group });
    await page.getByLabel('Предмет закупки').fill('Бумага офисная');
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/demand_item/edit/')),
      page.getByRole('button', { name: 'Создать' }).click()]);
    const id = await sql(`SELECT max(id) FROM demand.items WHERE template_id =
      (SELECT template_id FROM configurator.demand_templates WHERE template_name = :'type')`, { type });
    assert.ok(Number(id) > 0);
    assert.match(await page.locator('[data-test=demand-title]').innerText(), /E2E-1/);
    assert.equal(await page.locator('[data-test=demand-state]').innerText(), 'Проект');
    await screenshot(page, 'demand-added');

    await page.getByLabel('Сумма').fill('1 500,25');
    await page.getByLabel('Примечание').fill('Срочно');
    await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Сохранить' }).click()]);
    await page.locator('[data-test=demand-saved]').waitFor();
    assert.equal(await page.getByLabel('Сумма').inputValue(), '1500.25');
    assert.equal(await page.getByLabel('Примечание').inputValue(), 'Срочно');
    assert.equal(await sql(`SELECT meta_info->'form_values'->'note'->>'v' FROM demand.items WHERE id = :'id'`, { id }),
      'Срочно');

    await move(page, 'Потребность не актуальна');
    assert.equal(await page.locator('[data-test=demand-state]').innerText(), 'Потребность не актуальна');
    // The card comes back by a GET, not by posting the saved form again.
    assert.equal(await page.locator('[data-test=demand-saved]').count(), 0);
    await move(page, 'Вернуть в статус Проект');
    assert.equal(await page.locator('[data-test=demand-state]').innerText(), 'Проект');

    await page.getByRole('button', { name: 'Отправить на включение в план закупкок', exact: true }).click();
    const refusal = page.locator('[data-move-error]');
    await refusal.waitFor({ state: 'visible' });
    assert.equal(await refusal.innerText(),
      'Невозможно изменить статус потребности: Документ должен быть согласован');
    assert.equal(await page.locator('[data-test=demand-state]').innerText(), 'Проект');
    await screenshot(page, 'demand-move-refused');

    // The read card shows what was saved.
    await page.getByRole('link', { name: 'Просмотр данных' }).click();
    await page.locator('[data-test=demand-view]').waitFor();
    assert.match(await page.locator('.proc-view').innerText(), /Срочно/);

    // The delete link answers 302 to the registry, which has no page yet.
    const [answer] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname.startsWith('/demand_item/delete/')),
      page.locator('[data-test=demand-delete]').click(),
    ]);
    assert.equal(answer.status(), 302);
    assert.equal(new URL(answer.headers().location, url('/')).pathname, '/registry/demands/');
    await page.waitForURL((u) => u.pathname === '/registry/demands/');
    assert.equal(await sql(`SELECT deleted::text FROM demand.items WHERE id = :'id'`, { id }), 'true');
  } catch (e) {
    await screenshot(page, 'demands-failure');
    throw e;
  }
  assert.deepEqual(failures, []);
  await page.close();
});
