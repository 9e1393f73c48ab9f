// Documents the portal's stand-in takes without findings: the head unit's customer codes, a
// procedure of one lot with lines and a protocol container, and a contract on that lot with
// lines and a supplier from the register. Each call makes its own rows, named by `tag`.
import assert from 'node:assert/strict';
import { signIn, url } from '../lib/browser.mjs';
import { walk } from '../lib/flow.mjs';
import { sql } from './db.mjs';

// The organisation's message schemas and its portal catalogs, fetched from the bridge by the
// administrator as a deployment does once.
export async function fetchPortalSetup(browser) {
  await walk(browser, 'eis-setup', async (page) => {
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
}

// The head unit's codes make the customer block; kept when the organisation has them.
export async function customerCodes(org) {
  await sql(`INSERT INTO passport.codes (organization_id, subdivision_id, code_inn, code_kpp, code_ogrn, code_iko)
     VALUES (:'org', :'org', '7701234567', '770101001', '1027700132195', '37701234567770101001')
     ON CONFLICT (organization_id, subdivision_id) DO UPDATE SET
       code_inn = coalesce(nullif(passport.codes.code_inn, ''), EXCLUDED.code_inn),
       code_kpp = coalesce(nullif(passport.codes.code_kpp, ''), EXCLUDED.code_kpp),
       code_ogrn = coalesce(nullif(passport.codes.code_ogrn, ''), EXCLUDED.code_ogrn),
       code_iko = coalesce(nullif(passport.codes.code_iko, ''), EXCLUDED.code_iko)`, { org });
}

// Two lines of an object's working specification.
async function lines(entity, id, org) {
  await sql(`INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, quantity,
       price_vat) SELECT specification.get_working_object(:'entity', :'id', :'org'), n, 'Пачка ' || n, 796,
       '{"name": "шт", "code": "796"}', 10, 250 FROM generate_series(1, 2) n`, { entity, id, org });
}

// A procedure of a type mapping its purchase method and delivery place, with one lot, on which
// the user holds `rights`, and a protocol container of it dated 5 March 2024.
export async function portalProcedure({ user, org, tag, rights }) {
  await customerCodes(org);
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
    rights: JSON.stringify({ [user.id]: rights }),
  });
  const lot = await sql(`INSERT INTO procedure_1.lots (procedure_id, meta_info, current_rights) VALUES (:'p',
       '{"lot_number": {"v": "1"}, "tender_object": {"v": "Бумага А4"}}', :'rights'::jsonb) RETURNING id`,
  { p: procedure, rights: JSON.stringify({ [user.id]: ['lot_documents_view'] }) });
  await lines('procedure_lot', lot, org);
  const containerType = await sql(`INSERT INTO configurator.document_containers (title, organization_id, object,
       object_id, meta_info) VALUES (:'title', :'org', 'procedure', :'type', '{}') RETURNING id`,
  { title: `Протокол ${tag}`, org, type });
  const container = await sql(`SELECT document_containers.extend_document('procedure', :'p', :'ct', :'user')`,
    { p: procedure, ct: containerType, user: user.id });
  await sql(`UPDATE document_containers.documents SET document_date = '2024-03-05 12:00:00+00' WHERE id = :'id'`,
    { id: container });
  return { type, procedure, lot, container };
}

// A contract on the lot with two lines and a supplier of the register, of a type mapping the
// supplier; the user holds `rights` on it.
export async function portalContract({ user, org, tag, rights, procedure, lot }) {
  await customerCodes(org);
  const supplier = await sql(`INSERT INTO counteragent.counteragents (organization_id, counteragent_name,
       counteragent_full_name, legal_form_id, email) VALUES (:'org', :'name', :'name', 1, 'supply@example.org')
       RETURNING counteragent_id`, { org, name: `ООО Поставщик ${tag}` });
  await sql(`INSERT INTO counteragent.codes (counteragent_id, code_inn, code_kpp, code_ogrn, code_okpo, post_code)
       VALUES (:'id', '7702345678', '770201001', '1027700000017', '12345678', '101000')`, { id: supplier });
  const type = await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING template_id`, {
    name: `Поставка ЕИС ${tag}`, org,
    meta: JSON.stringify({ im: { SupplierInfo: { Alias: 'contract.counteragent', Label: 'Поставщик' } } }),
  });
  const number = `Д-${tag}`;
  const contract = await sql(`INSERT INTO contracts.contracts (organization_id, user_id, template_id, meta_info,
       current_rights, contract_number) VALUES (:'org', :'user', :'type', :'meta'::jsonb, :'rights'::jsonb, :'number')
       RETURNING contracts_id`, {
    org, user: user.id, type, number,
    meta: JSON.stringify({
      tn: `Поставка ЕИС ${tag}`, li: Number(lot), pi: Number(procedure),
      cs: { Alias: 'state_initial', Title: 'Проект' },
      form_values: { contract_number: { v: number }, contract_object: { v: `Бумага ${tag}` },
        counteragent: { v: Number(supplier) } },
    }),
    rights: JSON.stringify({ [user.id]: rights }),
  });
  await lines('contract', contract, org);
  return { contract, supplier, number };
}
