// A procedure of the back end's stand-in goes to the trading platform: a user with the
// platform right opens its platform page, sends it, and once the bridge's stand-in has
// published it, the refresh shows it published. The result protocol of a container on the
// procedure, with one ranked proposal on the platform, is then sent; the message the bridge
// took names that proposal the winner, and a refresh shows it published too.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signIn, signInAs, scrambled, url } from './lib/browser.mjs';
import { walk } from './lib/flow.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';
import { canSteerBridge } from './support/bridge.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_sb');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const type = await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING id`, {
    name: `ЭТП ${tag}`, org,
    meta: JSON.stringify({ integration: { procedure_sb: {
      'Purchase.TypeId': { Alias: 'sb_type', Label: 'Способ на ЭТП' },
      'Purchase.Customers': { Alias: 'sb_customer', Label: 'Заказчик' },
    } } }),
  });
  const customer = { v: 'Головная', i: { Name: 'АО Завод', INN: '7701234567', KPP: '770101001', OGRN: '1027700132195',
    IKO: '' } };
  const procedure = await sql(`INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info,
       current_rights) VALUES (:'org', :'type', :'number', :'meta'::jsonb, :'rights'::jsonb) RETURNING id`, {
    org, type, number: `ЭТП-${tag}`,
    meta: JSON.stringify({ form_values: { tender_object: { v: `Бумага ${tag}` }, sb_type: { v: '3' },
      sb_customer: customer } }),
    rights: JSON.stringify({ [user.id]: ['procedure_etp_integration_view', 'procedure_documents_view'] }),
  });
  const lot = await sql(`INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES (:'p',
       '{"lot_number": {"v": "1"}, "tender_object": {"v": "Бумага А4"}}') RETURNING id`, { p: procedure });
  await sql(`INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, quantity,
       price_vat) SELECT specification.get_working_object('procedure_lot', :'lot', :'org'), n, 'Пачка ' || n, 796,
       '{"name": "шт", "code": "796"}', 10, 250 FROM generate_series(1, 2) n`, { lot, org });
  await sql(`INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info, sbast_id, rank) VALUES
       (:'lot', :'p', :'meta'::jsonb, '7001', 1)`, {
    lot, p: procedure,
    meta: JSON.stringify({ form: { q52TCw6yP1E5k5sZyVX7: { v: '1' }, CZSrvFDewX7RM1wXjI7Z: { v: '05.03.2024 10:15' },
      L4Le35zZWEWMyP3FqT5Y: { v: '990.50' } } }),
  });
  const containerType = await sql(`INSERT INTO configurator.document_containers (title, organization_id, object,
       object_id, meta_info) VALUES (:'title', :'org', 'procedure', :'type', '{}') RETURNING id`,
  { title: `Протокол ${tag}`, org, type });
  const container = await sql(`SELECT document_containers.extend_document('procedure', :'p', :'ct', :'user')`,
    { p: procedure, ct: containerType, user: user.id });
  await sql(`UPDATE document_containers.documents SET document_date = '2024-03-05 12:00:00+00' WHERE id = :'id'`,
    { id: container });
  return { user, procedure, container };
}

// Clicks the refresh until the newest listed message is in the state (the stand-in publishes
// valid messages after a short while).
async function refreshUntil(page, state) {
  for (let i = 0; i < 20; i += 1) {
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="sb-refresh"]').click()]);
    const states = await page.locator('[data-test="sb-message"]').evaluateAll((rows) => rows.map((r) => r.dataset.state));
    if (states.at(-1) === state) return;
    await page.waitForTimeout(500);
  }
  assert.fail(`no message reached state ${state}`);
}

test('a procedure and its result protocol go to the trading platform', async (t) => {
  if (!canQuery()) return t.skip('no database access for the seed (TOLM_PG_* not set)');
  if (!canSteerBridge()) return t.skip('no bridge stand-in (E2E_BRIDGE_URL not set)');
  // The organisation's stored message schemas, as the bridge publishes them.
  await walk(browser, 'sb-schemas', async (page) => {
    await signIn(page, '/configurator/integration/schemas/');
    await page.goto(url('/configurator/integration/schemas/fetch/'));
    assert.equal(new URL(page.url()).pathname, '/configurator/integration/schemas/');
  });
  const s = await seed();
  await walk(browser, 'sb-ast', async (page) => {
    await signInAs(page, s.user.login, s.user.password);
    const procedurePage = `/registry/procedure/integration/sb/${scrambled(s.procedure)}/`;
    await page.goto(url(procedurePage));
    await page.locator('[data-test="sb-no-messages"]').waitFor();
    assert.equal(await page.locator('[data-test="sb-total-errors"]').innerText(), '0',
      await page.locator('[data-test="sb-errors"]').allInnerTexts().then((e) => e.join('\n')).catch(() => ''));
    await page.getByLabel('Причина изменений').fill('Первая публикация');
    await Promise.all([page.waitForURL((u) => u.pathname === procedurePage), page.locator('[data-test="sb-send"]').click()]);
    await page.locator('[data-test="sb-message"]').first().waitFor();
    await refreshUntil(page, '5');
    await screenshot(page, 'sb-ast-procedure');

    const protocolPage = `/registry/procedure/integration/sb_protocol/${scrambled(s.container)}/`;
    await page.goto(url(protocolPage));
    await page.getByLabel('Вид протокола').selectOption({ label: 'Протокол подведения итогов' });
    await page.getByLabel('Итоговый протокол').check();
    await Promise.all([page.waitForURL((u) => u.pathname === protocolPage), page.locator('[data-test="sb-send"]').click()]);
    await page.locator('[data-test="sb-message"]').first().waitFor();
    const sent = JSON.parse(await sql(`SELECT request_message::text FROM integration.results
       WHERE entity = 'protocol' AND entity_id = :'id' ORDER BY id DESC LIMIT 1`, { id: s.container }));
    assert.equal(sent.Type, 'ResultProtocol');
    assert.deepEqual(sent.Options, { AdditionalStagesRequired: false });
    assert.equal(sent.Lots.length, 1);
    assert.deepEqual(sent.Lots[0].Proposals.map((p) => [p.Id, p.Result.Winner]), [[7001, true]]);
    await refreshUntil(page, '5');
    await screenshot(page, 'sb-ast-protocol');
  });
});
