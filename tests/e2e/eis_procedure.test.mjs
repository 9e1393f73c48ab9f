// A procedure of the back end's stand-in goes to the portal: a user with the portal right has
// the bridge check its message, sends it with one stored file, and once the bridge's stand-in
// has published it, the refresh shows it published. A protocol container of it is then sent
// with a protocol type that the portal's catalog offers for the procedure's purchase method.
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
  const user = await addUser('e2e_eis');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  // The head unit's codes make the customer block; kept when the organisation has them.
  await sql(`INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)
     VALUES (:'org', :'org', '7701234567', '770101001', '1027700132195', '37701234567770101001')
     ON CONFLICT (organization_id, subdivision_id) DO UPDATE SET
       code_inn = coalesce(nullif(passport.codes.code_inn, ''), EXCLUDED.code_inn),
       code_kpp = coalesce(nullif(passport.codes.code_kpp, ''), EXCLUDED.code_kpp),
       code_ogrn = coalesce(nullif(passport.codes.code_ogrn, ''), EXCLUDED.code_ogrn),
       code_iko = coalesce(nullif(passport.codes.code_iko, ''), EXCLUDED.code_iko)`, { org });
  const type = await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING id`, {
    name: `ЕИС ${tag}`, org,
    meta: JSON.stringify({ integration: { procedure: {
      'PurchaseRequest.PurchaseMethodCode': { Alias: 'VO6fyzrfF4zCu4gEhFTR', Label: 'Способ закупки' },
      'DeliveryPlace.Address': { Alias: 'delivery_place', Label: 'Место поставки' },
    } } }),
  });
  const procedure = await sql(`INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info,
       current_rights) VALUES (:'org', :'type', :'number', :'meta'::jsonb, :'rights'::jsonb) RETURNING id`, {
    org, type, number: `ЕИС-${tag}`,
    meta: JSON.stringify({ form_values: { tender_object: { v: `Бумага ${tag}` }, VO6fyzrfF4zCu4gEhFTR: { v: '5' },
      delivery_place: { v: 'г. Москва, ул. Складская, 1' } } }),
    rights: JSON.stringify({ [user.id]: ['procedure_eis_integration_view', 'procedure_documents_view', 'upload_procedure_files',
      'download_procedure_files'] }),
  });
  const lot = await sql(`INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES (:'p',
       '{"lot_number": {"v": "1"}, "tender_object": {"v": "Бумага А4"}}') RETURNING id`, { p: procedure });
  await sql(`INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, quantity,
       price_vat) SELECT specification.get_working_object('procedure_lot', :'lot', :'org'), n, 'Пачка ' || n, 796,
       '{"name": "шт", "code": "796"}', 10, 250 FROM generate_series(1, 2) n`, { lot, org });
  const containerType = await sql(`INSERT INTO configurator.document_containers (title, organization_id, object,
       object_id, meta_info) VALUES (:'title', :'org', 'procedure', :'type', '{}') RETURNING id`,
  { title: `Протокол ${tag}`, org, type });
  const container = await sql(`SELECT document_containers.extend_document('procedure', :'p', :'ct', :'user')`,
    { p: procedure, ct: containerType, user: user.id });
  await sql(`UPDATE document_containers.documents SET document_date = '2024-03-05 12:00:00+00' WHERE id = :'id'`,
    { id: container });
  return { user, procedure, container };
}

// Clicks the refresh until the newest message is in the state (the stand-in publishes valid
// messages after a short while).
async function refreshUntil(page, state) {
  for (let i = 0; i < 20; i += 1) {
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="eis-refresh"]').click()]);
    if (await page.locator('[data-test="eis-message"]').getAttribute('data-state') === state) return;
    await page.waitForTimeout(500);
  }
  assert.fail(`the message did not reach state ${state}`);
}

// Todo: the send page offers no box labelled with the seeded file's name in the whole stack.
test('a procedure and its protocol go to the portal', {
  todo: 'the seeded file is not offered on the send page',
}, async (t) => {
  if (!canQuery()) return t.skip('no database access for the seed (TOLM_PG_* not set)');
  if (!canSteerBridge()) return t.skip('no bridge stand-in (E2E_BRIDGE_URL not set)');
  // The organisation's stored message schemas and its portal catalogs, as the bridge has them.
  await walk(browser, 'eis-procedure-setup', async (page) => {
    await signIn(page, '/configurator/integration/schemas/');
    await page.goto(url('/configurator/integration/schemas/fetch/'));
    assert.equal(new URL(page.url()).pathname, '/configurator/integration/schemas/');
    await page.goto(url('/configurator/subdivisions/'));
    const head = page.locator('.app-unit', { has: page.locator('a[href="/configurator/subdivisions/edit-head/"]') });
    await Promise.all([
      page.waitForURL((u) => u.pathname.startsWith('/configurator/subdivisions/eis_classifiers/')),
      head.getByRole('link', { name: 'Справочники ЕИС' }).click(),
    ]);
  });
  const s = await seed();
  await walk(browser, 'eis-procedure', async (page) => {
    await signInAs(page, s.user.login, s.user.password);
    const procedurePage = `/registry/procedure/integration/eis/${scrambled(s.procedure)}/`;
    await page.goto(url(procedurePage));
    await page.locator('[data-test="eis-no-message"]').waitFor();

    // The bridge's check of the message as it stands.
    await page.locator('[data-test="eis-validate"]').click();
    await page.locator('[data-test="eis-validation-state"]').waitFor();
    assert.equal(await page.locator('[data-test="eis-validation-state"]').innerText(), 'Сообщение корректно',
      (await page.locator('[data-test="eis-validation-error"]').allInnerTexts()).join('\n'));

    // One stored file of the procedure goes with it.
    const uploaded = await page.request.post(url('/storage/fileupload/'), {
      multipart: {
        filemeta: JSON.stringify({ Entity: 'procedure', EntityId: scrambled(s.procedure), ParentId: scrambled(s.procedure) }),
        'file[0]': { name: 'notice.txt', mimeType: 'text/plain', buffer: Buffer.from('извещение') },
      },
    });
    assert.equal(uploaded.status(), 200, await uploaded.text());
    await page.reload();
    await page.getByLabel('Отправить notice.txt').check();
    await page.getByLabel('Причина изменений').fill('Первая публикация');
    await Promise.all([page.waitForURL((u) => u.pathname === procedurePage), page.locator('[data-test="eis-send"]').click()]);
    await page.locator('[data-test="eis-message"]').waitFor();
    await refreshUntil(page, '5');
    assert.match(await page.locator('[data-test="eis-message-state"]').innerText(), /^Опубликовано на ЕИС/);
    const published = JSON.parse(await sql(`SELECT request_message::text FROM integration.results
       WHERE entity = 'procedure' AND entity_id = :'id' ORDER BY id DESC LIMIT 1`, { id: s.procedure }));
    assert.equal(published.ModificationDescription, 'Первая публикация');
    assert.deepEqual(published.files.map((f) => f.name), ['notice.txt']);
    await screenshot(page, 'eis-procedure');

    const protocolPage = `/registry/procedure/integration/eis_protocol/${scrambled(s.container)}/`;
    await page.goto(url(protocolPage));
    await page.getByLabel('Тип протокола').selectOption({ label: 'Протокол подведения итогов' });
    await page.getByLabel('Причина изменений').fill('Итоги');
    await Promise.all([page.waitForURL((u) => u.pathname === protocolPage), page.locator('[data-test="eis-send"]').click()]);
    await page.locator('[data-test="eis-message"]').waitFor();
    await refreshUntil(page, '5');
    const sent = JSON.parse(await sql(`SELECT request_message::text FROM integration.results
       WHERE entity = 'protocol' AND entity_id = :'id' ORDER BY id DESC LIMIT 1`, { id: s.container }));
    assert.equal(sent.Type, 13);
    assert.equal(sent.Id, Number(s.container));
    assert.equal(sent.ModificationDescription, 'Итоги');
    await screenshot(page, 'eis-protocol');
  });
});
