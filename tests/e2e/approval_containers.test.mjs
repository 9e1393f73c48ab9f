// A contract's container is approved on its own sheet as new users live it: the author starts
// the approval from the container list, replaces the stage's approver in the dialog, and the new
// approver decides. Then a contract declined by its approver is reset from its confirmation page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, signInAs, url, scrambled } from './lib/browser.mjs';
import { dialog } from './lib/flow.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const authorRights = ['contract_view', 'contract_documents_view', 'contract_approval_view', 'contract_approve_start',
  'contract_approval_unblock', 'contract_dc_approve_start', 'contract_dc_approval_withdraw', 'contract_dc_approve_edit'];
const approverRights = ['contract_view', 'contract_documents_view', 'contract_approval_view'];

// The author and two approvers with the contract, approval and reset route rights; a contract
// type whose roles give the author every approval right and the approvers the view rights; a
// container type whose approval rights go to all three in every state; a contract with one
// container; a route for the container type and one for the contract type, each with one stage
// of the first approver.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const author = await addUser('e2e_dc_author');
  const first = await addUser('e2e_dc_first');
  const second = await addUser('e2e_dc_second');
  await sql(`UPDATE passport.users SET user_lastname = 'Первый', user_firstname = :'name' WHERE user_id = :'id'`,
    { name: `Согласующий${tag}`, id: first.id });
  await sql(`UPDATE passport.users SET user_lastname = 'Второй', user_firstname = :'name' WHERE user_id = :'id'`,
    { name: `Заменяющий${tag}`, id: second.id });
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: author.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights)
     VALUES (:'org', :'name', '{4000,4001,8000,8001,12000,12001,14000,14001}') RETURNING role_id`,
    { org, name: `Контейнеры ${tag}` });
  const authorRole = String(randomInt(500000, 700000));
  const approverRole = String(randomInt(700001, 900000));
  for (const [u, role] of [[author, authorRole], [first, approverRole], [second, approverRole]]) {
    await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
      { role: routeRole, id: u.id });
    await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
       ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: u.id, org, role });
  }
  const typeRights = authorRights.map((r) => `${authorRole}.${r}`).concat(approverRights.map((r) => `${approverRole}.${r}`));
  const type = await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING template_id`,
  { name: `Поставка ${tag}`, org, meta: JSON.stringify({ r: { '': typeRights } }) });
  const containerRights = [];
  for (const role of [authorRole, approverRole]) {
    for (const r of ['right_doc_container_approval_view', 'right_doc_container_approval_start',
      'right_doc_container_approval_withdraw']) {
      containerRights.push(`${role}.${r}`, `${role}.${r}:approving`, `${role}.${r}:approved`);
    }
  }
  const containerType = await sql(`INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)
     VALUES (:'title', :'org', 'contract', :'type', :'meta'::jsonb) RETURNING id`, {
    title: `Акт ${tag}`, org, type, meta: JSON.stringify({ rights: containerRights.concat([`${authorRole}.right_doc_container_edit`]) }),
  });
  const contract = await sql(`INSERT INTO contracts.contracts (template_id, organization_id, meta_info)
     VALUES (:'type', :'org', :'meta'::jsonb) RETURNING contracts_id`, {
    type, org, meta: JSON.stringify({ form_values: { contract_number: { v: `Д-${tag}` }, contract_object: { v: 'Бумага' } } }),
  });
  await sql(`SELECT contracts.refresh_rights(:'id'::bigint)`, { id: contract });
  const container = await sql(`SELECT document_containers.extend_document('contract', :'contract'::bigint, :'type'::bigint, :'user'::bigint)`,
    { contract, type: containerType, user: author.id });
  const route = async (name, kind, settings) => {
    const id = await sql(`INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)
       VALUES (:'org', :'name', 1, :'kinds', :'settings') RETURNING id`,
    { org, name, kinds: JSON.stringify([kind]), settings: JSON.stringify(settings) });
    const guid = `st-${kind}-${tag}`;
    await sql(`INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info)
       VALUES (:'guid', :'route', 'Проверка', 'ev_user', '{"decisions": ["approval-next", "approval-fail"]}')`, { guid, route: id });
    await sql(`INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES (:'guid', :'user', 'ev_user')`,
      { guid, user: first.id });
    await sql(`INSERT INTO approval.connections (out, "in", route_id) VALUES ('started-block', :'guid', :'route'),
       (:'guid', 'accepted-block', :'route')`, { guid, route: id });
  };
  const containerRoute = `Акты ${tag}`;
  const contractRoute = `Договоры ${tag}`;
  await route(containerRoute, 'doc_container', { doc_container_templates: [Number(containerType)] });
  await route(contractRoute, 'contract', { contract_templates: [Number(type)] });
  return { tag, author, first, second, contract, container, containerRoute, contractRoute };
}

async function send(page, decision) {
  await page.locator(`[data-test="event-${decision}"]`).check();
  await Promise.all([page.waitForEvent('load'), page.locator('[data-test=send-decision]').click()]);
}

async function start(page, routeName) {
  await page.getByLabel('Маршрут согласования').selectOption({ label: routeName });
  await page.getByLabel('Комментарий к решению').fill('Прошу согласовать');
  await send(page, 'approval-start');
}

test('a container is approved by the approver put in the stage, and a declined contract is reset', async (t) => {
  if (!canQuery()) return t.skip('no database access for the users, types and routes (TOLM_PG_* not set)');
  const s = await seed();
  const authorPage = await browser.newPage();
  const other = await openBrowser();
  const failures = [];
  authorPage.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(authorPage, s.author.login, s.author.password);
    const contractKey = await scrambled(s.contract);
    await authorPage.goto(url(`/doc_containers/list/contract/${contractKey}/`));
    await Promise.all([authorPage.waitForURL((u) => u.pathname.startsWith('/object_approval/doc_container/')),
      authorPage.locator('[data-test="dc-approval"]').first().click()]);
    const sheet = new URL(authorPage.url()).pathname;
    assert.match(await authorPage.locator('[data-test=container-heading]').innerText(), /документа №/);
    await start(authorPage, s.containerRoute);
    assert.equal(new URL(authorPage.url()).pathname, sheet);
    assert.equal(await sql(`SELECT current_approval_state FROM document_containers.documents WHERE id = :'id'`,
      { id: s.container }), 'approving');
    await screenshot(authorPage, 'container-approval-started');

    // The stage's approver is replaced in the dialog.
    const open = authorPage.locator('[data-test=approver-edit-open]');
    await open.first().waitFor();
    await open.first().click();
    const box = await dialog(authorPage, 'Согласующие');
    const choice = box.getByLabel('Пользователи');
    await choice.selectOption(await choice.locator('option', { hasText: `Заменяющий${s.tag}` }).getAttribute('value'));
    await screenshot(authorPage, 'container-approver-dialog');
    await Promise.all([authorPage.waitForEvent('load'), box.getByRole('button', { name: 'Изменить', exact: true }).click()]);
    assert.equal(await sql(`SELECT string_agg(W.object_id::text, ',') FROM approval.approval_workflow W
       JOIN approval.approvals A ON A.id = W.approval_id WHERE W.entity = 'ev_user' AND A.object = 'doc_container' AND A.object_id = :'id'`,
    { id: s.container }), String(s.second.id));

    // The new approver decides; the first one is offered nothing.
    const firstPage = await other.newPage();
    firstPage.on('pageerror', (e) => failures.push(e.message));
    await signInAs(firstPage, s.first.login, s.first.password);
    await firstPage.goto(url(sheet));
    assert.equal(await firstPage.locator('[data-test="event-approval-next"]').count(), 0);
    await firstPage.close();
    const secondPage = await other.newPage();
    secondPage.on('pageerror', (e) => failures.push(e.message));
    await signInAs(secondPage, s.second.login, s.second.password);
    await secondPage.goto(url(sheet));
    await send(secondPage, 'approval-next');
    assert.equal(await sql(`SELECT current_approval_state FROM document_containers.documents WHERE id = :'id'`,
      { id: s.container }), 'approved');
    assert.match(await secondPage.locator('[data-test=current-approval]').innerText(), new RegExp(`Заменяющий${s.tag}`));
    await screenshot(secondPage, 'container-approved');

    // The contract is declined by its approver ...
    const contractSheet = `/object_approval/contract/${contractKey}/Qw/`;
    await authorPage.goto(url(contractSheet));
    await start(authorPage, s.contractRoute);
    const firstAgain = await other.newPage();
    firstAgain.on('pageerror', (e) => failures.push(e.message));
    await signInAs(firstAgain, s.first.login, s.first.password);
    await firstAgain.goto(url(contractSheet));
    await send(firstAgain, 'approval-fail');
    assert.equal(await sql(`SELECT finished FROM approval.approvals WHERE object = 'contract' AND object_id = :'id'`,
      { id: s.contract }), '3');

    // ... and its author resets it from the confirmation page.
    await authorPage.goto(url(`/object_approval/unblock/contract/${contractKey}/Qw/`));
    await authorPage.locator('[data-test=reset-submit]').waitFor();
    await screenshot(authorPage, 'contract-reset-confirmation');
    await Promise.all([authorPage.waitForURL((u) => u.pathname === `/contract/view/${contractKey}/`),
      authorPage.locator('[data-test=reset-submit]').click()]);
    assert.equal(await sql(`SELECT coalesce(current_approval_state, '') FROM contracts.contracts WHERE contracts_id = :'id'`,
      { id: s.contract }), '');
    assert.equal(await sql(`SELECT count(*) FROM event_log.log_entries E JOIN event_log.log_objects O USING (object_id)
       WHERE O.object_name = 'contract' AND O.object_value = :'id' AND E.comment = 'Сброс результатов согласования'`,
    { id: s.contract }), '1');
    assert.deepEqual(failures, []);
  } finally {
    await authorPage.close();
    await other.close();
  }
});
