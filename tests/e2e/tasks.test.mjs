// A task through its pages: the administrator fills a demand's team and adds a task from a
// manual template (loaded by the import command); the assignee finds it among his active tasks
// and comments with a file; the administrator closes it with approval and finds it among the
// closed ones. The mail stand-in hands the notices to a loopback SMTP sink of this test.
// Runs alone: its mail stand-in takes every queued message, also those of other tests.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openBrowser, screenshot, scrambled, signIn, signInAs, url } from './lib/browser.mjs';
import { dialog } from './lib/flow.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';
import { bodies, smtpSink, startMailer, subjects, waitFor } from './support/mail.mjs';
import { importTaskTemplates } from './support/tolm.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// The assignee holds the curator's document role and may store files; the administrator heads
// the demand's team. The template sets the task on demands of its type for the curators.
async function seed(dir) {
  const tag = randomBytes(3).toString('hex');
  const assignee = await addUser('e2e_task');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: assignee.id });
  const adminId = await sql(`SELECT user_id FROM passport.users WHERE user_login = :'login' AND organization_id = :'org'`,
    { login: process.env.E2E_ADMIN_LOGIN || 'admin', org });
  const curator = randomInt(900000, 940000);
  const head = curator + 50000;
  for (const [id, name] of [[curator, `Исполнитель ${tag}`], [head, `Руководитель ${tag}`]])
    await sql(`INSERT INTO configurator.roles (role_id, organization_id, role_name) VALUES (:'id', :'org', :'name')`,
      { id, org, name });
  for (const [user, role] of [[assignee.id, curator], [adminId, head]])
    await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
       ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = configurator.user_roles.roles || EXCLUDED.roles`,
    { id: user, org, role });
  const files = await sql(`INSERT INTO rights.roles (organization_id, role_name, role_rights)
     VALUES (:'org', :'name', '{4000,4001}') RETURNING role_id`, { org, name: `Файлы ${tag}` });
  // The assignee lives in Yekaterinburg (+05:00), two hours ahead of the administrator's Moscow.
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint], user_lastname = :'last', timezone_id = 17
     WHERE user_id = :'id'`, { role: files, last: `Исполнов${tag}`, id: assignee.id });
  const type = randomInt(700000, 800000);
  const rights = { [adminId]: ['demand_view', 'demand_workgroup_edit'], [assignee.id]: ['demand_view'] };
  const demand = await sql(`INSERT INTO demand.items (organization_id, user_id, template_id, meta_info, current_rights)
     VALUES (:'org', :'user', :'type', :'meta'::jsonb, :'rights'::jsonb) RETURNING id`, {
    org, user: adminId, type, rights: JSON.stringify(rights),
    meta: JSON.stringify({ n: `TASK-${tag}`, form_values: { tender_object: { v: `Картриджи ${tag}`, l: '' } } }),
  });
  const title = `Проверка ${tag}`;
  const template = [{
    title, event: ['manual'], is_deleted: false,
    meta_info: {
      title, components: { use_chat: true, approves_object: true }, event: ['manual'], event_close: [], event_cancel: [],
      conditions: {}, conditions_close: {}, conditions_cancel: {},
      unique_in_document: { if_exists: 'RESTRICT', if_closed: 'CREATE', if_canceled: 'CREATE' },
      assignees: { rule: 'role', Context: [curator] }, assignees_restrict: { rule: '', Context: [] },
      visibility: [curator, head], access: [head], manual_close: true, manual_cancel: true,
      manual_close_restrict: [], manual_cancel_restrict: [], assignee_changer: [], assignee_receiver: '',
      manual_assign_restrict: false, task_object: 'demand', task_object_id: [type], doc_container_type_ids: [],
      default_title: `Сверить спецификацию ${tag}`, default_description: 'Сверьте и закройте.', days_to_complete: 2,
      workdays: false, mail_template_assigned: 'mail/tasks/assigned.html',
      mail_template_unassigned: 'mail/tasks/unassigned.html', mail_template_closed: 'mail/tasks/closed.html',
      mail_template_canceled: 'mail/tasks/canceled.html', mail_template_reopen: 'mail/tasks/reopened.html',
      mail_template_feed_added: 'mail/tasks/feed_added.html',
    },
  }];
  await importTaskTemplates(dir, org, template);
  const tid = await sql(`SELECT id FROM configurator.task_templates WHERE organization_id = :'org' AND title = :'title'`,
    { org, title });
  await sql(`SELECT personal_settings.modify_subscriptions(:'id', '{}', '{}', :'tasks'::jsonb)`, {
    id: assignee.id, tasks: JSON.stringify({ smtp_task_user_assigned: [tid], smtp_task_closed: [tid] }),
  });
  return { tag, assignee, adminId, curator, head, demand, title, tid };
}

test('a task is added, commented with a file, closed with approval and mailed', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'e2e-tasks-'));
  const sink = await smtpSink();
  const standin = startMailer(dir, sink);
  const failures = [];
  let due = '';
  try {
    const s = await seed(dir);
    const key = scrambled(s.demand);

    // The administrator fills the team and adds the task.
    const page = await browser.newPage();
    page.on('pageerror', (e) => failures.push(e.message));
    await signIn(page, `/workgroup/demand/${key}`);
    await page.locator(`[data-element="user_role_${s.curator}"] select`).selectOption([s.assignee.id]);
    await page.locator(`[data-element="user_role_${s.head}"] select`).selectOption([s.adminId]);
    await Promise.all([page.waitForEvent('load'), page.locator('[data-test="workgroup-save"]').click()]);
    await page.goto(url(`/tasks/documenttasks/demand/${key}/`));
    await page.getByRole('heading', { name: /Задачи потребностей/ }).waitFor();
    await page.locator('[data-test="task-add"]').click();
    const box = await dialog(page, 'Тип задачи');
    await box.getByLabel('Какую задачу Вы хотите создать?').selectOption({ label: `[${s.title}] Сверить спецификацию ${s.tag}` });
    await Promise.all([page.waitForURL(/\/tasks\/task\/[^/]+\/$/), box.getByRole('button', { name: 'Создать', exact: true }).click()]);
    const taskPath = new URL(page.url()).pathname;
    await page.locator('[data-test="task-title"]').getByText(`Сверить спецификацию ${s.tag}`).waitFor();
    assert.match(await page.locator('[data-test="task-assignees"]').innerText(), new RegExp(`Исполнов${s.tag}`));
    await screenshot(page, 'tasks-added');

    // The assignee finds it and comments with a file.
    const other = await openBrowser();
    try {
      const seen = await other.newPage();
      seen.on('pageerror', (e) => failures.push(e.message));
      await signInAs(seen, s.assignee.login, s.assignee.password);
      await seen.goto(url('/tasks/activetasks'));
      // One deadline on the assignee's clock everywhere: the list, the task page and the mail.
      due = await sql(`SELECT to_char(due_date AT TIME ZONE 'Asia/Yekaterinburg', 'DD.MM.YYYY HH24:MI')
         FROM personal_tasks.tasks WHERE object = 'demand' AND object_id = :'id'`, { id: s.demand });
      const row = seen.locator('[data-test="active-task"]').filter({ hasText: `Сверить спецификацию ${s.tag}` });
      assert.match(await row.innerText(), new RegExp(due.replace(/\./g, '\\.')));
      await Promise.all([seen.waitForURL((u) => u.pathname === taskPath),
        seen.getByRole('link', { name: `Сверить спецификацию ${s.tag}` }).click()]);
      assert.equal(await seen.locator('[data-test="task-due"]').innerText(), due);
      await seen.locator('[data-test="feed-message"]').fill(`Замечаний нет <b>${s.tag}</b>`);
      await seen.locator('[data-test="feed-files"]').setInputFiles({
        name: `акт-${s.tag}.txt`, mimeType: 'text/plain', buffer: Buffer.from('проверено\n'),
      });
      await seen.locator('[data-test="feed-send"]').click();
      const comment = seen.locator('[data-test="feed-line"]').filter({ hasText: `Замечаний нет <b>${s.tag}</b>` });
      await comment.waitFor();
      await comment.getByRole('link', { name: `акт-${s.tag}.txt` }).waitFor();
      await screenshot(seen, 'tasks-commented');
    } finally {
      await other.close();
    }

    // The administrator sees the comment and closes the task with approval.
    await page.reload();
    await page.locator('[data-test="feed-line"]').filter({ hasText: `Замечаний нет <b>${s.tag}</b>` }).waitFor();
    await Promise.all([page.waitForEvent('load'), page.locator('[data-test="act-close"]').click()]);
    await page.locator('[data-test="task-state"][data-state="complete"]').waitFor();
    assert.equal(await sql(`SELECT current_approval_state FROM demand.items WHERE id = :'id'`, { id: s.demand }), 'approved');
    await page.goto(url(`/tasks/documenttasks/demand/${key}/?st=closed`));
    await page.locator('[data-test="document-task"]').filter({ hasText: `Сверить спецификацию ${s.tag}` }).waitFor();
    await screenshot(page, 'tasks-closed');

    const email = `${s.assignee.login}@example.org`;
    await waitFor(() => subjects(sink.messages, email).length >= 2, 'the assignment and closing mails');
    const got = subjects(sink.messages, email);
    assert.ok(got.some((x) => x.startsWith(`На вас задача: Сверить спецификацию ${s.tag}`)), got.join(' | '));
    assert.ok(got.some((x) => x.startsWith(`Задача закрыта: Сверить спецификацию ${s.tag}`)), got.join(' | '));
    assert.ok(bodies(sink.messages, email).every((b) => b.includes(`Срок: ${due}`)), `Срок: ${due}`);
  } finally {
    standin.kill('SIGTERM');
    sink.server.close();
    rmSync(dir, { recursive: true, force: true });
  }
  assert.deepEqual(failures, []);
});
