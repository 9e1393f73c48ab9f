// A demand's approval as two new users live it: the author starts it on a route whose stage
// takes its participant at start and chooses a colleague, who first declines without the reason
// the stage asks for, then approves with remarks; a second approval is withdrawn by its author.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, signInAs, url } from './lib/browser.mjs';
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
const demandRights = ['demand_view', 'demand_edit', 'demand_change_state', 'demand_approval_view',
  'demand_approve_start', 'demand_approval_withdraw', 'demand_approve_edit'];

// Two users who may work with demands and approvals, a demand type that grants both of them
// every right, an active group, a library field and a route whose one stage is chosen at start.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const author = await addUser('e2e_author');
  const approver = await addUser('e2e_approver');
  await sql(`UPDATE passport.users SET user_lastname = 'Согласующий', user_firstname = :'tag' WHERE user_id = :'id'`,
    { tag: `Ревизор${tag}`, id: approver.id });
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: author.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights)
     VALUES (:'org', :'name', '{8000,8001,14000,14001}') RETURNING role_id`, { org, name: `Согласование ${tag}` });
  const role = String(randomInt(500000, 900000));
  for (const u of [author, approver]) {
    await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
      { role: routeRole, id: u.id });
    await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
       ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: u.id, org, role });
  }
  const rights = {};
  for (const state of allStates) rights[state] = demandRights.map((r) => `${role}.${r}`);
  rights.state_initial.push(`${role}.demand_add`);
  const meta = {
    f: { tender_object: { e: { n: 'tender_object', l: 'Предмет закупки', t: 3 }, o: 1, v: allStates, a: ['state_initial'] } },
    r: rights,
    n: { i: 1, n: '', p: 'SH-{{ seq }}' },
  };
  const type = `Закупка ${tag}`;
  const typeId = await sql(`INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING template_id`, { name: type, org, meta: JSON.stringify(meta) });
  const group = `Канцелярия ${tag}`;
  await sql(`INSERT INTO demand.groups (name, period, organization_id, is_active) VALUES (:'name', 2026, :'org', true)`,
    { name: group, org });
  const alias = `Reason${randomBytes(7).toString('hex')}`;
  const field = await sql(`INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)
     VALUES (:'org', 2, :'alias', 'Замечания') RETURNING field_id`, { org, alias });
  const routeName = `Выбор участника ${tag}`;
  // The route is offered for demands of this type.
  const route = await sql(`INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)
     VALUES (:'org', :'name', 1, '["demand"]', :'settings') RETURNING id`,
  { org, name: routeName, settings: JSON.stringify({ demand_templates: [Number(typeId)] }) });
  const guid = `nd-${tag}`;
  const stageMeta = {
    decisions: ['approval-next', 'approval-next-comment', 'approval-fail'],
    form: [{ i: Number(field), n: alias, t: 2 }],
    fa: { [alias]: ['approval-fail'] },
  };
  await sql(`INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info)
     VALUES (:'guid', :'route', 'Проверка', 'ev_not_defined', :'meta')`,
  { guid, route, meta: JSON.stringify(stageMeta) });
  await sql(`INSERT INTO approval.connections (out, "in", route_id) VALUES ('started-block', :'guid', :'route'),
     (:'guid', 'accepted-block', :'route')`, { guid, route });
  return { author, approver, type, group, routeName, tag };
}

async function send(page, decision) {
  await page.locator(`[data-test="event-${decision}"]`).check();
  await Promise.all([page.waitForEvent('load'), page.locator('[data-test=send-decision]').click()]);
}

// The one action the sheet offers is already chosen: the button alone sends it.
async function sendOnly(page, decision) {
  assert.equal(await page.locator('[data-test=decisions] input[type=radio]').count(), 1);
  assert.ok(await page.locator(`[data-test="event-${decision}"]`).isChecked());
  await Promise.all([page.waitForEvent('load'), page.locator('[data-test=send-decision]').click()]);
}

// Starts the approval on the route with the approver as the stage's participant.
async function start(page, s) {
  await page.getByLabel('Маршрут согласования').selectOption({ label: s.routeName });
  const choice = page.locator('[data-test=stage-user-choice]');
  await choice.waitFor();
  await choice.selectOption(await choice.locator('option', { hasText: `Ревизор${s.tag}` }).getAttribute('value'));
  await page.getByLabel('Комментарий к решению').fill('Прошу согласовать');
  await sendOnly(page, 'approval-start');
}

test('a demand is approved with remarks by the user chosen at start, then withdrawn', async (t) => {
  if (!canQuery()) return t.skip('no database access for the users, type and route (TOLM_PG_* not set)');
  const s = await seed();
  const authorPage = await browser.newPage();
  const other = await openBrowser();
  const failures = [];
  authorPage.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(authorPage, s.author.login, s.author.password);
    await authorPage.goto(url('/demand_item/add/'));
    await authorPage.getByLabel('Шаблон потребности').selectOption({ label: s.type });
    await authorPage.getByLabel('Группа потребностей').selectOption({ label: s.group });
    await authorPage.getByLabel('Предмет закупки').fill('Бумага для отчётов');
    await Promise.all([authorPage.waitForURL((u) => u.pathname.startsWith('/demand_item/edit/')),
      authorPage.getByRole('button', { name: 'Создать' }).click()]);
    const key = new URL(authorPage.url()).pathname.split('/')[3];
    const sheet = `/object_approval/demand_item/${key}/Qw/`;

    await authorPage.goto(url(sheet));
    await authorPage.getByRole('heading', { name: /Лист согласования/ }).waitFor();
    assert.equal(await authorPage.locator('[data-test=bclink]').innerText(), 'Потребность Бумага для отчётов');
    await start(authorPage, s);
    assert.equal(new URL(authorPage.url()).pathname, sheet.slice(0, -1) + '/');
    await screenshot(authorPage, 'approval-sheet-started');

    const approverPage = await other.newPage();
    approverPage.on('pageerror', (e) => failures.push(e.message));
    await signInAs(approverPage, s.approver.login, s.approver.password);
    // Approve and decline: the sheet chooses neither.
    await approverPage.goto(url(sheet));
    assert.equal(await approverPage.locator('[data-test=decisions] input:checked').count(), 0);
    // The mail's link preselects the decision.
    await approverPage.goto(url(`${sheet}?d=approval-fail`));
    assert.ok(await approverPage.locator('[data-test="event-approval-fail"]').isChecked());
    await Promise.all([approverPage.waitForEvent('load'), approverPage.locator('[data-test=send-decision]').click()]);
    assert.match(await approverPage.locator('.has-error .invalid-feedback').innerText(),
      /Поле не должно быть пустым при выбранном решении/);
    await screenshot(approverPage, 'approval-sheet-decline-refused');

    // The sheet offers approve and decline only (a stage's "approval-next-comment" is never
    // offered): the remarks go in the stage's field with the approval.
    assert.equal(await approverPage.locator('[data-test="event-approval-next-comment"]').count(), 0);
    await approverPage.getByLabel('Замечания').fill('Уточнить количество');
    await send(approverPage, 'approval-next');
    const rows = approverPage.locator('[data-test=current-approval] [data-test=approval-row]');
    await rows.first().waitFor();
    const text = await approverPage.locator('[data-test=current-approval]').innerText();
    assert.match(text, /Уточнить количество/);
    assert.match(text, new RegExp(`Ревизор${s.tag}`));
    // The decided row says when, in the reader's zone (Moscow for users without one of their own).
    const decidedAt = await sql(`SELECT to_char(H.date_decision AT TIME ZONE 'Europe/Moscow', 'DD.MM.YYYY HH24:MI')
       FROM approval.approval_history H WHERE btrim(H.guid) = :'guid' AND H.state <> 0`, { guid: `nd-${s.tag}` });
    assert.match(decidedAt, /^\d\d\.\d\d\.\d{4} \d\d:\d\d$/);
    assert.equal((await rows.first().locator('[data-test=row-date]').innerText()).trim(), decidedAt);
    await screenshot(approverPage, 'approval-sheet-approved');

    // A second approval, withdrawn by its author.
    await authorPage.goto(url(sheet));
    await start(authorPage, s);
    await sendOnly(authorPage, 'approval-withdraw');
    assert.equal(await authorPage.locator('[data-test="event-approval-withdraw"]').count(), 0);
    assert.match(await authorPage.locator('[data-test=earlier-approvals]').textContent(), /Уточнить количество/);
    await screenshot(authorPage, 'approval-sheet-withdrawn');
    assert.deepEqual(failures, []);
  } finally {
    await authorPage.close();
    await other.close();
  }
});
