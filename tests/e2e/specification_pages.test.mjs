// A new user with the lot, proposal and demand rights edits specifications by their addresses:
// two lines added to a lot with the nomenclature, OKEI and OKPD2 pickers, one edited, one
// deleted; a proposal line bound to a lot line; a demand line added from the demand card's menu
// with its distribution shown; a lot linked to the plan refilled from its plan position.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, url, signInAs, scrambled } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const lotRights = ['procedure_specification_view', 'procedure_specification_edit', 'procedure_specification_delete',
  'procedure_specification_edit_linked', 'proposal_specification_view', 'proposal_specification_edit',
  'proposal_specification_delete'];
const demandStates = ['state_initial', 'state_approval', 'state_approved', 'state_consolidation_required',
  'state_consolidating', 'state_planned', 'state_excluded', 'state_not_actual', 'state_progress', 'state_finished'];

// The user holds the route rights of procedures and demands; the back end gives the user every
// specification right on the lots; a demand type gives the user's role the demand's.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_spec');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{5000,14000,14001}')
     RETURNING role_id`, { org, name: `Спецификации ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const rights = JSON.stringify({ [user.id]: lotRights });
  const procedure = async (number, meta) => sql(
    `INSERT INTO procedure_1.procedures (organization_id, number, meta_info) VALUES (:'org', :'number', :'meta'::jsonb)
     RETURNING id`, { org, number, meta: JSON.stringify(meta) });
  const lot = async (p) => sql(
    `INSERT INTO procedure_1.lots (procedure_id, meta_info, current_rights) VALUES (:'p', '{"lot_number": {"v": "1"}}',
     :'rights'::jsonb) RETURNING id`, { p, rights });
  const free = await procedure(`П-${tag}`, { form_values: { tender_object: { v: `Канцелярия ${tag}` } } });
  const freeLot = await lot(free);
  const proposal = await sql(`INSERT INTO procedure_1.proposals (procedure_id, lot_id) VALUES (:'p', :'l') RETURNING id`,
    { p: free, l: freeLot });
  const linked = await procedure(`ПС-${tag}`, {});
  const linkedLot = await lot(linked);
  const position = await sql(`INSERT INTO gpz.gpz_items (organization_id, meta_info) VALUES (:'org',
     jsonb_build_object('gpz_number', 'ПЗ-' || :'tag', 'gpz_pos_number', 1)) RETURNING id`, { org, tag });
  await sql(`INSERT INTO refs."gpz_item/procedure" (left_id, right_id) VALUES (:'g', :'p')`, { g: position, p: linked });
  await sql(`INSERT INTO refs."gpz_item/procedure_lot" (left_id, right_id) VALUES (:'g', :'l')`, { g: position, l: linkedLot });
  await sql(`INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okdp_id, okved_id, quantity)
     VALUES (specification.get_working_object('gpz', :'g', :'org'), 1, :'label', 796, '{1}', '{1}', 40)`,
  { g: position, org, label: `Скрепки ${tag}` });
  const group = await sql(`SELECT nomenclature.add(:'org', 0, :'name', '', 0, '{}', '{}')`, { org, name: `Канцтовары ${tag}` });
  for (const name of [`Бумага ${tag}`, `Ручка ${tag}`]) await sql(`SELECT nomenclature.add(:'org', :'g', :'name', '', 0, '{}', '{}')`, { org, g: group, name });

  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });
  const demandRights = {};
  for (const state of demandStates) {
    demandRights[state] = ['demand_view', 'demand_specification_view', 'demand_specification_edit',
      'demand_specification_delete'].map((r) => `${role}.${r}`);
  }
  const type = await sql(`INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING template_id`,
  { name: `Закупка ${tag}`, org, meta: JSON.stringify({ f: {}, r: demandRights, n: { i: 1 } }) });
  const demand = await sql(`INSERT INTO demand.items (template_id, organization_id, subdivision_id, meta_info)
     SELECT :'type', :'org', subdivision_id, jsonb_build_object('n', 'Д-' || :'tag', 'tn', 'Закупка',
       'cs', jsonb_build_object('ID', 1, 'Alias', 'state_initial', 'Title', 'Черновик'),
       'form_values', jsonb_build_object('tender_object', jsonb_build_object('v', 'Бумага для офиса ' || :'tag', 'l', '')))
       FROM passport.users WHERE user_id = :'id' RETURNING id`, { type, org, tag, id: user.id });
  await sql(`UPDATE demand.items SET current_rights = demand.current_rights(id) WHERE id = :'id'`, { id: demand });
  return { tag, user, free, freeLot, proposal, linked, linkedLot, demand };
}

const rows = (page) => page.locator('[data-test="spec-row"]');
const form = (page) => page.locator('[data-test="spec-form"]');

// Opens a classifier picker of the line form and takes an entry: the one named in the section
// named, else the first.
async function pick(page, element, section = '', name = '') {
  const field = form(page).locator(`[data-element="${element}"]`);
  await field.getByRole('button', { name: 'Выбрать' }).click();
  const picker = page.locator('[data-test="picker"].show');
  await picker.locator('[data-test="picker-tree"] li').first().waitFor();
  let node = picker.locator('[data-test="picker-tree"] li:has(> [data-test="picker-open"])');
  if (section) node = node.filter({ hasText: section });
  let entry = node.first().locator('ul li');
  if (name) entry = entry.filter({ hasText: name });
  entry = entry.first();
  if (!(await entry.isVisible())) await node.first().locator('> [data-test="picker-open"]').click();
  await entry.waitFor();
  await entry.locator('> [data-test="picker-choice"]').check();
  await picker.locator('[data-test="picker-choose"]').click();
  await picker.waitFor({ state: 'detached' });
}

async function saveLine(page) {
  const answer = page.waitForResponse((r) => r.request().method() === 'POST');
  await form(page).locator('[data-test="spec-save"]').click();
  await answer;
  await form(page).waitFor({ state: 'hidden' });
}

// Every typed input of the line form that the page offers as a text field.
async function fillText(page, element, value) {
  await form(page).locator(`[data-element="${element}"] input:not([type=hidden])`).fill(value);
}

async function chooseUnit(page) {
  const unit = form(page).locator('[data-element="OKEI"] select');
  if (await unit.count()) await unit.selectOption({ index: (await unit.locator('option').count()) > 1 ? 1 : 0 });
  else await fillText(page, 'OKEI', '796');
}

test('a new user edits the specifications of a lot, a proposal and a demand, and refills a linked lot', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.user.login, s.user.password);
    const proc = await scrambled(s.free);

    // The lot: two lines with the pickers, one edited, one deleted.
    await page.goto(url(`/specification/procedure_lot/list/${proc}/${await scrambled(s.freeLot)}`));
    await page.locator('[data-test="spec-empty"]').waitFor();
    for (const [quantity, item] of [['10', `Бумага ${s.tag}`], ['3', `Ручка ${s.tag}`]]) {
      await page.locator('[data-test="spec-add"]').click();
      await pick(page, 'Nomenclature', `Канцтовары ${s.tag}`, item);
      await fillText(page, 'TRUQuantity', quantity);
      await chooseUnit(page);
      await pick(page, 'OKDP2');
      await pick(page, 'OKVED');
      await saveLine(page);
      await rows(page).filter({ hasText: item }).first().waitFor();
    }
    await rows(page).nth(1).waitFor();
    assert.equal(await rows(page).count(), 2);
    await screenshot(page, 'specification-lot');

    await rows(page).first().locator('[data-test="spec-edit"]').click();
    await form(page).waitFor();
    assert.equal(await form(page).locator('[data-element="TRUQuantity"] input').inputValue(), '10');
    await fillText(page, 'TRUQuantity', '12.5');
    await saveLine(page);
    await rows(page).first().locator('[data-col="numeric"]', { hasText: '12.5' }).waitFor();

    await rows(page).nth(1).locator('[data-test="spec-delete"]').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-test="spec-row"]').length === 1);
    const kept = await rows(page).first().locator('[data-col="nomenclature"]').innerText();

    // The proposal: a line bound to the lot's line with a quantity.
    await page.goto(url(`/specification/proposal/list/${proc}/${await scrambled(s.proposal)}`));
    await page.locator('[data-test="spec-empty"]').waitFor();
    await page.locator('[data-test="spec-add"]').click();
    await fillText(page, 'stock_list_fname', 'Бумага «Снегурочка»');
    await form(page).locator('[data-test="spec-source"]').selectOption({ index: 1 });
    await fillText(page, 'TRUQuantity', '5');
    await chooseUnit(page);
    await fillText(page, 'SumWithVat', '500');
    await fillText(page, 'PriceWithVat', '100');
    await saveLine(page);
    const bound = rows(page).first();
    await bound.waitFor();
    assert.match(await bound.locator('[data-col="spec_lot_item"]').innerText(), new RegExp(kept.trim()));
    assert.equal((await bound.locator('[data-col="numeric"]').innerText()).trim(), '5');
    await screenshot(page, 'specification-proposal');

    // The demand: its card's menu leads to the specification; a line added shows undistributed.
    const demand = await scrambled(s.demand);
    await page.goto(url(`/demand_item/view/${demand}/`));
    const cardMenu = await page.locator('[data-test="demand-menu"] a').allInnerTexts();
    assert.ok(cardMenu.includes('Журнал событий'), cardMenu.join(', '));
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/specification/demand_item/list/')),
      page.locator('[data-test="demand-menu"]').getByRole('link', { name: 'Спецификация' }).click()]);
    await page.locator('[data-test="spec-empty"]').waitFor();
    await page.locator('[data-test="spec-add"]').click();
    assert.equal(await form(page).locator('[data-element="comment"] input').inputValue(), `Бумага для офиса ${s.tag}`);
    await fillText(page, 'TRUQuantity', '7');
    await fillText(page, 'PriceWithVat', '10');
    await fillText(page, 'SumWithVat', '70');
    await fillText(page, 'DateStartDelivery', '01.02.2027');
    await fillText(page, 'DateEndDelivery', '01.03.2027');
    await saveLine(page);
    await rows(page).first().waitFor();
    await page.locator('[data-test="spec-consolidated-row"]', { hasText: 'Не распределено' }).waitFor();
    // The page names the document in words, and its menu is the card's.
    assert.equal((await page.locator('[data-test="spec-page"] h2').first().innerText()).trim(), 'Спецификация потребности');
    assert.deepEqual(await page.locator('[data-test="demand-menu"] a').allInnerTexts(), cardMenu);
    await screenshot(page, 'specification-demand');
    // The row's actions are whole inside the table's box, unscrolled, on a desktop and on a phone.
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      const remove = rows(page).first().locator('[data-test="spec-delete"]');
      const placed = await remove.evaluate((b) => {
        const box = b.closest('.table-responsive').getBoundingClientRect();
        const r = b.getBoundingClientRect();
        return { inside: r.left >= box.left - 0.5 && r.right <= box.right + 0.5,
          onScreen: r.left >= 0 && r.right <= window.innerWidth,
          pageFits: document.documentElement.scrollWidth <= window.innerWidth };
      });
      assert.deepEqual(placed, { inside: true, onScreen: true, pageFits: true }, `at ${width} px`);
      await screenshot(page, `specification-demand-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 900 });

    // The linked lot: editing is blocked; the refill brings the plan position's line.
    await page.goto(url(`/specification/procedure_lot/list/${await scrambled(s.linked)}/${await scrambled(s.linkedLot)}`));
    await page.locator('[data-test="spec-blocked"]').waitFor();
    assert.equal(await page.locator('[data-test="spec-add"]').isVisible(), false);
    await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="spec-refill"]').click()]);
    await rows(page).filter({ hasText: `Скрепки ${s.tag}` }).waitFor();
    assert.equal(await rows(page).count(), 1);
    await screenshot(page, 'specification-refilled');

    // A page script asks "references" for the lot's links: the plan position it came from; a lot
    // nobody has answers the lot client's refusal.
    await page.addScriptTag({ url: url('/static/js/xhr.js') });
    const refs = await page.evaluate(async ([lot, missing]) => {
      const found = await window.Xhr.call('references.Get', { lot_id: lot });
      let refused = 'resolved';
      try {
        await window.Xhr.call('references.Get', { lot_id: missing });
      } catch (e) {
        refused = e.message;
      }
      return { positions: (found.gpz_items || []).length, refused };
    }, [Number(s.linkedLot), Number(s.linkedLot) + 1000000]);
    assert.equal(refs.positions, 1);
    assert.notEqual(refs.refused, 'resolved');
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});
