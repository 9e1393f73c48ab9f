// A demand's team is set by a user who may change it and seen disabled by one who may only
// view it; the administrator hands a user's open task and team place over to another user from
// the user list, and the answer counts both.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, scrambled, screenshot, signIn, signInAs, url } from './lib/browser.mjs';
import { dialog, walk } from './lib/flow.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// An editor and a viewer of one demand, both holding a document role of their own.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const editor = await addUser('e2e_wg_edit');
  const viewer = await addUser('e2e_wg_view');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: editor.id });
  const role = await sql(`INSERT INTO configurator.roles (role_id, organization_id, role_name)
     VALUES (:'id', :'org', :'name') RETURNING role_id`, { id: randomInt(900000, 990000), org, name: `Куратор ${tag}` });
  await sql(`UPDATE passport.users SET user_lastname = :'name' WHERE user_id = :'id'`,
    { name: `Смотров${tag}`, id: viewer.id });
  for (const u of [editor, viewer])
    await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
       ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: u.id, org, role });
  const rights = { [editor.id]: ['demand_view', 'demand_workgroup_edit'], [viewer.id]: ['demand_view'] };
  const demand = await sql(`INSERT INTO demand.items (organization_id, user_id, meta_info, current_rights)
     VALUES (:'org', :'user', :'meta'::jsonb, :'rights'::jsonb) RETURNING id`, {
    org, user: editor.id, rights: JSON.stringify(rights),
    meta: JSON.stringify({ n: `WG-${tag}`, form_values: { tender_object: { v: `Бумага ${tag}`, l: '' } } }),
  });
  return { tag, editor, viewer, org, role, demand };
}

test('an editor sets a demand team, a viewer sees it disabled', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const path = `/workgroup/demand/${scrambled(s.demand)}`;
  const select = (page) => page.locator(`[data-element="user_role_${s.role}"] select`);

  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  await signInAs(page, s.editor.login, s.editor.password);
  await page.goto(url(path));
  await page.getByRole('heading', { name: /Команда документа потребностей/ }).waitFor();
  assert.equal(await select(page).isDisabled(), false);
  await select(page).selectOption([s.viewer.id]);
  await Promise.all([page.waitForEvent('load'), page.locator('[data-test="workgroup-save"]').click()]);
  assert.equal(new URL(page.url()).pathname, path);
  assert.deepEqual(await select(page).evaluate((n) => [...n.selectedOptions].map((o) => o.value)), [s.viewer.id]);
  await screenshot(page, 'workgroup-editor');
  const stored = await sql(`SELECT W.users::text FROM workgroups.items W JOIN objects.object O USING (object_id)
     WHERE O.object_name = 'demand' AND O.object_value = :'id'`, { id: s.demand });
  assert.ok(JSON.parse(stored).some((m) => JSON.stringify(m[s.role]) === `[${s.viewer.id}]`), stored);

  const other = await openBrowser();
  try {
    const seen = await other.newPage();
    seen.on('pageerror', (e) => failures.push(e.message));
    await signInAs(seen, s.viewer.login, s.viewer.password);
    await seen.goto(url(path));
    await seen.getByRole('heading', { name: /Команда документа/ }).waitFor();
    assert.equal(await select(seen).isDisabled(), true);
    assert.equal(await seen.locator('[data-test="workgroup-save"]').count(), 0);
    assert.deepEqual(await select(seen).evaluate((n) => [...n.selectedOptions].map((o) => o.value)), [s.viewer.id]);
    await screenshot(seen, 'workgroup-viewer');
  } finally {
    await other.close();
  }
  assert.deepEqual(failures, []);
});

test('replacing a user moves his open task and team place, the answer counting both', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const heir = await addUser('e2e_wg_heir');
  await sql(`UPDATE workgroups.items SET users = :'users'::jsonb WHERE object_id =
     (SELECT object_id FROM objects.object WHERE object_name = 'demand' AND object_value = :'id')`,
  { users: JSON.stringify([{ [s.role]: [Number(s.viewer.id)] }]), id: s.demand });
  const task = await sql(`INSERT INTO personal_tasks.tasks (organization_id, user_id, object, object_id, parent_object,
       parent_object_id, task_type, current_task_state, rights, assignees, meta_info)
     VALUES (:'org', :'user', 'demand', :'id', 'demand', :'id', 1, 'new', '{}', ARRAY[:'viewer'::bigint],
       :'meta'::jsonb) RETURNING id`,
  { org: s.org, user: s.editor.id, id: s.demand, viewer: s.viewer.id, meta: JSON.stringify({ organization_id: Number(s.org) }) });

  // A browser of its own: the shared one is signed in as the editor of the test before.
  const fresh = await openBrowser();
  try {
    await walk(fresh, 'workgroup-replace', async (page) => {
      await signIn(page, '/configurator/users/');
      await page.getByLabel('Поиск').fill(s.viewer.login);
      await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Найти' }).click()]);
      const r = page.locator(`tr[data-login="${s.viewer.login}"]`);
      await r.getByRole('button', { name: 'Действия' }).click();
      await r.getByRole('link', { name: 'Заменить в документах и задачах', exact: true }).click();
      const box = await dialog(page, 'Заменить пользователя во всех активных документах и задачах на');
      await box.getByLabel('Новый пользователь').selectOption(heir.id);
      await box.getByRole('button', { name: 'Заменить', exact: true }).click();
      await page.getByText('всего будут изменены 1 документов и 1 задач').waitFor();
      await screenshot(page, 'workgroup-replace-answer');
    });
  } finally {
    await fresh.close();
  }

  let assignees = '';
  let users = '';
  for (let i = 0; i < 100; i += 1) {
    assignees = await sql(`SELECT assignees::text FROM personal_tasks.tasks WHERE id = :'id'`, { id: task });
    users = await sql(`SELECT W.users::text FROM workgroups.items W JOIN objects.object O USING (object_id)
       WHERE O.object_name = 'demand' AND O.object_value = :'id'`, { id: s.demand });
    if (assignees === `{${heir.id}}` && users.includes(heir.id)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(assignees, `{${heir.id}}`);
  assert.deepEqual(JSON.parse(users), [{ [s.role]: [Number(heir.id)] }]);
});
