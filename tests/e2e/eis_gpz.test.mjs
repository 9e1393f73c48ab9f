// A plan of two positions goes to the portal: a user with the plan's portal right sends it from
// the list, the bridge's stand-in publishes it, and the refresh gives both positions the
// published state and one publication event each. The view and the spreadsheet then open.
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

const region = 'D92FOsc3L25rmHjluOG4';

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_gpz_eis');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const role = await sql(`INSERT INTO rights.roles (organization_id, role_name, role_rights)
     VALUES (:'org', :'name', '{6003}') RETURNING role_id`, { org, name: `План в ЕИС ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
  await sql(`INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)
     VALUES (:'org', :'org', '7701234567', '770101001', '1027700132195', '37701234567770101001')
     ON CONFLICT (organization_id, subdivision_id) DO UPDATE SET
       code_inn = coalesce(nullif(passport.codes.code_inn, ''), EXCLUDED.code_inn),
       code_kpp = coalesce(nullif(passport.codes.code_kpp, ''), EXCLUDED.code_kpp),
       code_ogrn = coalesce(nullif(passport.codes.code_ogrn, ''), EXCLUDED.code_ogrn),
       code_iko = coalesce(nullif(passport.codes.code_iko, ''), EXCLUDED.code_iko)`, { org });
  const type = await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING id`, {
    name: `Позиция ${tag}`, org,
    meta: JSON.stringify({ integration: { gpz: {
      PurchasePlannedDate: { Alias: 'planned', Label: 'Дата размещения' },
      ContractEndDate: { Alias: 'end', Label: 'Срок исполнения' },
      Currency: { Alias: 'currency', Label: 'Валюта' },
      Okato: { Alias: region, Label: 'Регион' },
    } } }),
  });
  const plan = await sql(`INSERT INTO gpz.gpz (organization_id, number, year, use_in_eis)
     VALUES (:'org', :'number', 2026, true) RETURNING id`, { org, number: `ПЗ-${tag}` });
  await sql(`INSERT INTO gpz.eis (gpz_id, title, begin_at, end_at) VALUES (:'plan', :'title', '2026-01-01', '2026-12-31')`,
    { plan, title: `План ${tag}` });
  const positions = [];
  for (const n of [1, 2]) {
    const meta = {
      gpz_number: `ПЗ-${tag}`, state: 'state_approved', template_id: Number(type),
      form_values: {
        '7I9P4q58cSjw3LCfHU0w': { v: '1' },
        v86phLzQtQkgJ4rH67uI: { v: '1', l: ['Запрос котировок', 'нет'] },
        eiEet0eTphjYvZ1v1cW9: { v: String(1000 * n) },
        tender_object: { v: `Бумага ${n}` },
        planned: { v: '01.03.2026' },
        end: { v: '01.06.2026' },
        currency: { v: '643' },
        [region]: { v: '45', i: { [region]: { v: '45000000' }, bA7d42TKZEmtD9AbSK2n: { v: 'Москва' } } },
      },
    };
    positions.push(await sql(`INSERT INTO gpz.gpz_items (gpz_id, organization_id, pos_number, meta_info,
         current_approval_state) VALUES (:'plan', :'org', :'n', :'meta'::jsonb, 'approved') RETURNING id`,
    { plan, org, n, meta: JSON.stringify(meta) }));
    await sql(`INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, quantity,
         price_vat) SELECT specification.get_working_object('gpz', :'id', :'org'), l, 'Пачка ' || l, 796,
         '{"name": "шт", "code": "796"}', 10, 250 FROM generate_series(1, 2) l`, { id: positions.at(-1), org });
  }
  return { user, plan, positions };
}

async function refreshUntil(page, plan, state) {
  const row = page.locator(`[data-test="eis-plan"][data-plan-id="${plan}"] [data-test="eis-plan-state"]`);
  for (let i = 0; i < 20; i += 1) {
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="eis-refresh"]').click()]);
    if (await row.count() && await row.getAttribute('data-state') === state) return;
    await page.waitForTimeout(500);
  }
  assert.fail(`the plan's message did not reach state ${state}`);
}

test('a plan of two positions is published on the portal', async (t) => {
  if (!canQuery()) return t.skip('no database access for the seed (TOLM_PG_* not set)');
  if (!canSteerBridge()) return t.skip('no bridge stand-in (E2E_BRIDGE_URL not set)');
  // The organisation's stored message schemas, as the bridge has them.
  await walk(browser, 'eis-gpz-setup', async (page) => {
    await signIn(page, '/configurator/integration/schemas/');
    await page.goto(url('/configurator/integration/schemas/fetch/'));
    assert.equal(new URL(page.url()).pathname, '/configurator/integration/schemas/');
  });
  const s = await seed();
  await walk(browser, 'eis-gpz', async (page) => {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url('/registry/gpz/integration/eis/'));
    const row = page.locator(`[data-test="eis-plan"][data-plan-id="${s.plan}"]`);
    await Promise.all([page.waitForURL((u) => u.pathname.includes('/send/')), row.locator('[data-test="eis-plan-send"]').click()]);
    assert.equal(await page.locator('[data-test="eis-positions"]').innerText(), '2');
    await page.locator('[data-test="eis-confirmed"]').fill('15.02.2026');
    await Promise.all([
      page.waitForURL((u) => u.pathname === '/registry/gpz/integration/eis/'),
      page.locator('[data-test="eis-send"]').click(),
    ]);
    await refreshUntil(page, s.plan, '5');
    const states = await sql(`SELECT string_agg(eis_integration_status::text, ',' ORDER BY id) FROM gpz.gpz_items
       WHERE gpz_id = :'plan'`, { plan: s.plan });
    assert.equal(states, '5,5');
    for (const id of s.positions) {
      const events = await sql(`SELECT count(*) FROM integration.outbox WHERE event_key LIKE :'key'`,
        { key: `document_published_oos|gpz_item|${id}|%` });
      assert.equal(events, '1', `position ${id}`);
    }
    await screenshot(page, 'eis-gpz-list');

    await page.goto(url(`/registry/gpz/integration/eis/view/${scrambled(s.plan)}/`));
    assert.equal(await page.locator('[data-test="eis-view-row"]').count(), 2);
    const sheet = await page.request.get(url(`/registry/gpz/integration/eis/xlsx/${scrambled(s.plan)}/`));
    assert.equal(sheet.status(), 200);
    assert.match(sheet.headers()['content-disposition'] ?? '', /attachment/);
    const doc = await page.request.get(url(`/registry/gpz/integration/eis/doc/${scrambled(s.plan)}/`));
    assert.equal(doc.status(), 200);
    assert.match(doc.headers()['content-type'] ?? '', /charset=utf-8/);
  });
});
