// A plan position from a demand's card, as a new user does it: on an approved demand awaiting
// inclusion in the plan, with complete specification lines and an internal customer, the user
// opens "Создать позицию плана", chooses the plan and the document type and is sent to the new
// position; the demand is then consolidated into it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { canQuery, sql } from './support/db.mjs';
import { demandBuyer } from './support/demand_buyer.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// The user, a demand type granting the user's role every card right (and new demands), an
// active group, a plan of the organisation and a position type on which the role may create
// positions.
async function seed() {
  const { tag, user, org, role, demandType: type, group } = await demandBuyer('e2e_gpz',
    { roleName: 'Позиции', groupName: 'Канцелярия', numberPrefix: 'ПГ' });
  const plan = `ПЗ-${tag}`;
  await sql(`INSERT INTO gpz.gpz (organization_id, number, year) VALUES (:'org', :'plan', 2026)`, { org, plan });
  const positionType = `Позиция ${tag}`;
  await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb)`, {
    name: positionType, org,
    meta: JSON.stringify({ access_gpz: { state_initial: [`${role}_gpz_create`, `${role}_gpz_view`] } }),
  });
  return { user, org, type, group, plan: `${plan} (2026)`, positionType };
}

// What happened to the demand outside the card: its approval ended (it awaits inclusion in the
// plan), its specification holds one complete line and its internal customer is chosen.
async function approveWithLines(id, org) {
  await sql(`UPDATE demand.items SET current_approval_state = 'approved',
       meta_info = jsonb_set(jsonb_set(meta_info, '{cs}', jsonb_build_object('ID', 100,
         'Alias', 'state_consolidation_required', 'Title', 'Требуется включить в план закупок')),
         '{form_values,kLSJiLE2aD6D7q4OlTG6}', jsonb_build_object('v', subdivision_id::text, 'l', 'Отдел'))
     WHERE id = :'id'`, { id });
  await sql(`UPDATE demand.items SET current_rights = demand.current_rights(id) WHERE id = :'id'`, { id });
  await sql(`INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, okdp_id,
       okved_id, quantity, price_vat)
     VALUES (specification.get_working_object('demand', :'id', :'org'), 1, 'Бумага А4', 796,
       '{"name": "шт", "code": "796"}', '{1}', '{1}', 25, 300)`, { id, org });
}

test('a new user creates a plan position from an approved demand', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const { user, org, type, group, plan, positionType } = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, user.login, user.password);
    await page.goto(url('/demand_item/add/'));
    await page.getByLabel('Шаблон потребности').selectOption({ label: type });
    await page.getByLabel('Группа потребностей').selectOption({ label: group });
    await page.getByLabel('Предмет закупки').fill('Бумага офисная');
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/demand_item/edit/')),
      page.getByRole('button', { name: 'Создать' }).click()]);
    const scrambled = new URL(page.url()).pathname.split('/')[3];
    const demand = await sql(`SELECT max(id) FROM demand.items WHERE template_id =
      (SELECT template_id FROM configurator.demand_templates WHERE template_name = :'type')`, { type });
    await approveWithLines(demand, org);
    const card = url(`/demand_item/view/${scrambled}/`);

    await page.goto(card);
    assert.equal(await page.locator('[data-test=demand-state]').innerText(), 'Требуется включить в план закупок');
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/demand_item/create_gpz/')),
      page.getByRole('link', { name: 'Создать позицию плана' }).click()]);
    await page.getByRole('heading', { name: 'Создание позиции плана на основании потребности' }).waitFor();
    await page.getByLabel('План').selectOption({ label: plan });
    await page.getByLabel('Тип документа').selectOption({ label: positionType });
    await screenshot(page, 'create-gpz-form');

    // The new position's page belongs to the outside back end: only the redirect is ours.
    const [answer] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname.startsWith('/demand_item/create_gpz/')
        && r.request().method() === 'POST'),
      page.getByRole('button', { name: 'Создать позицию плана' }).click(),
    ]);
    assert.equal(answer.status(), 302);
    const location = new URL(answer.headers().location, url('/')).pathname;
    assert.match(location, /^\/gpz\/edit_item\/[^/]+$/);
    const position = await sql(`SELECT right_id FROM refs."demand_item/gpz_item" WHERE left_id = :'id'`, { id: demand });
    assert.ok(Number(position) > 0, 'the demand is linked to a position');

    await page.goto(card);
    assert.equal(await page.locator('[data-test=demand-state]').innerText(), 'Включено в план закупок');
    await screenshot(page, 'create-gpz-planned');
  } catch (e) {
    await screenshot(page, 'create-gpz-failure');
    throw e;
  }
  assert.deepEqual(failures, []);
  await page.close();
});
