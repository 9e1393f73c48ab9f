// A decision taken from an approval mail as new users live it: A starts a demand's approval and
// approves the first stage on the sheet; the events stand-in sets B's task for the second stage
// from a "ByApproval" template, whose notice the mail stand-in hands to a loopback SMTP sink.
// B opens "Согласовать" from that mail, signs in and lands on the sheet with the stage approved
// "from the mail"; the same link again, and as user C, decides nothing.
// Runs alone: its mail stand-in takes every queued message, also those of other tests.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { baseURL, openBrowser, screenshot, scrambled, signInAs, url } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';
import { bodies, smtpSink, startMailer, waitFor } from './support/mail.mjs';
import { importTaskTemplates } from './support/tolm.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const allStates = ['state_initial', 'state_consolidation_required', 'state_distributed_partially',
  'state_consolidating', 'state_planned', 'state_excluded', 'state_not_actual', 'state_progress', 'state_finished'];
const demandRights = ['demand_view', 'demand_approval_view', 'demand_approve_start', 'demand_approval_withdraw'];

// Three users with the approval pages and a document role that sees every demand of a new type;
// a demand of A's; a route of two stages, A's then B's; the task template that sets a stage's
// task with the approval notice, and B's subscription to its mails.
async function seed(dir) {
  const tag = randomBytes(3).toString('hex');
  const a = await addUser('e2e_mail_a');
  const b = await addUser('e2e_mail_b');
  const c = await addUser('e2e_mail_c');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: a.id });
  const routeRole = await sql(`INSERT INTO rights.roles (organization_id, role_name, role_rights)
     VALUES (:'org', :'name', '{8000,8001}') RETURNING role_id`, { org, name: `Согласование ${tag}` });
  const role = randomInt(500000, 900000);
  for (const u of [a, b, c]) {
    await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
      { role: routeRole, id: u.id });
    await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
       ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: u.id, org, role });
  }
  const rights = {};
  for (const state of allStates) rights[state] = demandRights.map((r) => `${role}.${r}`);
  const typeId = await sql(`INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING template_id`,
  { name: `Закупка ${tag}`, org, meta: JSON.stringify({ f: {}, r: rights }) });
  const held = Object.fromEntries([a, b, c].map((u) => [u.id, demandRights]));
  const demand = await sql(`INSERT INTO demand.items (organization_id, user_id, template_id, meta_info, current_rights)
     VALUES (:'org', :'user', :'type', :'meta'::jsonb, :'rights'::jsonb) RETURNING id`, {
    org, user: a.id, type: typeId, rights: JSON.stringify(held),
    meta: JSON.stringify({
      n: `MAIL-${tag}`, cs: { Alias: 'state_initial' }, form_values: { tender_object: { v: `Бумага ${tag}`, l: '' } },
    }),
  });

  const routeName = `Два этапа ${tag}`;
  const route = await sql(`INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)
     VALUES (:'org', :'name', 1, '["demand"]', :'settings') RETURNING id`,
  { org, name: routeName, settings: JSON.stringify({ demand_templates: [Number(typeId)] }) });
  const stages = [[`ma-${tag}`, 'Первая проверка', a], [`mb-${tag}`, `Проверка ${tag}`, b]];
  const meta = JSON.stringify({ decisions: ['approval-next', 'approval-fail'] });
  let from = 'started-block';
  for (const [guid, name, user] of stages) {
    await sql(`INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info)
       VALUES (:'guid', :'route', :'name', 'ev_user', :'meta')`, { guid, route, name, meta });
    await sql(`INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES (:'guid', :'user', 'ev_user')`,
      { guid, user: user.id });
    await sql(`INSERT INTO approval.connections (out, "in", route_id) VALUES (:'from', :'guid', :'route')`,
      { from, guid, route });
    from = guid;
  }
  await sql(`INSERT INTO approval.connections (out, "in", route_id) VALUES (:'from', 'accepted-block', :'route')`,
    { from, route });

  const title = `Согласование ${tag}`;
  await importTaskTemplates(dir, org, [{
    title, event: ['approval_new_step'], is_deleted: false,
    meta_info: {
      title, setter: 'ByApproval', components: {}, event: ['approval_new_step'], event_close: [], event_cancel: [],
      conditions: {}, conditions_close: {}, conditions_cancel: {},
      unique_in_document: { if_exists: 'CREATE', if_closed: 'CREATE', if_canceled: 'CREATE' },
      assignees: { rule: 'user', Context: [] }, assignees_restrict: { rule: '', Context: [] },
      visibility: [role], access: [role], manual_close: true, manual_cancel: true,
      manual_close_restrict: [], manual_cancel_restrict: [], assignee_changer: [], assignee_receiver: '',
      manual_assign_restrict: false, task_object: 'demand', task_object_id: [Number(typeId)], doc_container_type_ids: [],
      default_title: 'Согласовать', default_description: '', days_to_complete: 2, workdays: true,
      mail_template_assigned: 'mail/tasks/approval_assigned.html',
      mail_template_unassigned: 'mail/tasks/unassigned.html', mail_template_closed: 'mail/tasks/closed.html',
      mail_template_canceled: 'mail/tasks/canceled.html', mail_template_reopen: 'mail/tasks/reopened.html',
      mail_template_feed_added: 'mail/tasks/feed_added.html',
    },
  }]);
  const tid = await sql(`SELECT id FROM configurator.task_templates WHERE organization_id = :'org' AND title = :'title'`,
    { org, title });
  await sql(`SELECT personal_settings.modify_subscriptions(:'id', '{}', '{}', :'tasks'::jsonb)`,
    { id: b.id, tasks: JSON.stringify({ smtp_task_user_assigned: [tid] }) });
  return { tag, a, b, c, demand, routeName, stageB: stages[1][0] };
}

async function send(page, decision) {
  await page.locator(`[data-test="event-${decision}"]`).check();
  await Promise.all([page.waitForEvent('load'), page.locator('[data-test=send-decision]').click()]);
}

// Approvals of B's stage.
function decided(s) {
  return sql(`SELECT count(*) FROM approval.approval_history WHERE btrim(guid) = :'guid' AND state = 1`,
    { guid: s.stageB });
}

test('a mailed approval link decides once, for its own user', async (t) => {
  if (!canQuery()) return t.skip('no database access for the users, route and template (TOLM_PG_* not set)');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'e2e-approval-mail-'));
  const sink = await smtpSink();
  const mailer = startMailer(dir, sink);
  const failures = [];
  const others = [];
  try {
    const s = await seed(dir);
    const sheet = `/object_approval/demand_item/${scrambled(s.demand)}/Qw/`;

    // A starts the approval and approves the first stage on the sheet.
    const pageA = await browser.newPage();
    pageA.on('pageerror', (e) => failures.push(e.message));
    await signInAs(pageA, s.a.login, s.a.password);
    await pageA.goto(url(sheet));
    await pageA.getByLabel('Маршрут согласования').selectOption({ label: s.routeName });
    await pageA.getByLabel('Комментарий к решению').fill('Прошу согласовать');
    await send(pageA, 'approval-start');
    await send(pageA, 'approval-next');
    await screenshot(pageA, 'approval-mail-first-stage');

    // B's stage sets B's task, whose notice carries the two decision links.
    const email = `${s.b.login}@example.org`;
    await waitFor(() => bodies(sink.messages, email).some((m) => m.includes('>Согласовать</a>')), "B's approval mail");
    const mail = bodies(sink.messages, email).find((m) => m.includes('>Согласовать</a>'));
    assert.match(mail, new RegExp(`Этап: Проверка ${s.tag}`));
    const approve = /<a href="([^"]+)"[^>]*>Согласовать<\/a>/.exec(mail)[1];
    const decline = /<a href="([^"]+)"[^>]*>Отклонить<\/a>/.exec(mail)[1];
    const origin = new URL(baseURL).origin;
    assert.ok(approve.startsWith(`${origin}/simple_approval/demand/`), approve);
    assert.match(new URL(approve).pathname, new RegExp(`/${s.stageB}/approve/$`));
    assert.match(new URL(decline).pathname, new RegExp(`/${s.stageB}/decline/$`));
    assert.notEqual(new URL(approve).searchParams.get('t'), new URL(decline).searchParams.get('t'));

    // B opens it signed out: the sign-in page first, then the decision and the sheet.
    const browserB = await openBrowser();
    others.push(browserB);
    const pageB = await browserB.newPage();
    pageB.on('pageerror', (e) => failures.push(e.message));
    await pageB.goto(approve);
    assert.equal(new URL(pageB.url()).pathname, '/login/');
    await pageB.getByLabel('Логин').fill(s.b.login);
    await pageB.getByLabel('Пароль').fill(s.b.password);
    await Promise.all([pageB.waitForURL((u) => u.pathname !== '/login/'),
      pageB.getByRole('button', { name: 'Войти' }).click()]);
    assert.equal(new URL(pageB.url()).pathname, sheet);
    assert.equal(new URL(pageB.url()).search, '?d=');
    assert.match(await pageB.locator('[data-test=current-approval]').innerText(), /Решение принято из почты/);
    assert.equal(await decided(s), '1');
    await screenshot(pageB, 'approval-mail-decided');

    // The same link again decides nothing.
    await pageB.goto(approve);
    await pageB.waitForURL((u) => u.pathname === sheet);
    assert.equal(await decided(s), '1');

    // Nor does it for C, who is sent to the sheet to decide there.
    const browserC = await openBrowser();
    others.push(browserC);
    const pageC = await browserC.newPage();
    pageC.on('pageerror', (e) => failures.push(e.message));
    await signInAs(pageC, s.c.login, s.c.password);
    await pageC.goto(approve);
    await pageC.waitForURL((u) => u.pathname === sheet);
    assert.equal(new URL(pageC.url()).search, '?d=approve');
    assert.equal(await decided(s), '1');
    assert.equal(await sql(`SELECT count(*) FROM approval.approval_history WHERE user_id = :'id'`, { id: s.c.id }), '0');
  } finally {
    for (const b of others) await b.close();
    mailer.kill('SIGTERM');
    sink.server.close();
    rmSync(dir, { recursive: true, force: true });
  }
  assert.deepEqual(failures, []);
});
