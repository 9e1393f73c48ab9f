// Proposals filed on the trading platform come into a procedure: the bridge's stand-in lists
// three proposals on the procedure's lot, the intake page shows them mapped onto the proposal
// form, the user takes two of them, and the new counteragent, the local proposals and their
// files downloaded from the platform follow.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signIn, signInAs, scrambled, url } from './lib/browser.mjs';
import { walk } from './lib/flow.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';
import { canSteerBridge, steerBridge } from './support/bridge.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_sbp');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const supplier = `sbp${tag}${'0'.repeat(14)}`.slice(0, 20);
  await sql(`INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)
     VALUES (:'org', 23, :'name', 'Поставщик')`, { org, name: supplier });
  const type = await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING id`, {
    name: `Заявки ЭТП ${tag}`, org,
    meta: JSON.stringify({ integration: { proposal_sb: {
      Participant: { Alias: supplier, Label: 'Участник' },
      OrdNum: { Alias: 'sb_ord', Label: 'Номер заявки' },
      ProposedPrice: { Alias: 'sb_price', Label: 'Цена' },
    } } }),
  });
  const procedure = await sql(`INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info,
       current_rights) VALUES (:'org', :'type', :'number', '{"form_values": {}}'::jsonb, :'rights'::jsonb)
       RETURNING id`, {
    org, type, number: `ЗЭТП-${tag}`,
    rights: JSON.stringify({ [user.id]: ['procedure_etp_integration_view'] }),
  });
  const lot = await sql(`INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES (:'p',
       '{"lot_number": {"v": "1"}}') RETURNING id`, { p: procedure });
  // The procedure is published on the platform.
  await sql(`INSERT INTO integration.results (entity, entity_id, obj_state, foreign_system)
     VALUES ('procedure', :'p', 5, 2)`, { p: procedure });
  const inn = `77${Date.now() % 100000000}`.padEnd(10, '0');
  const participant = (name, n) => ({ Id: n, Name: name, LETypeId: 1, INN: n === 3 ? '7709999999' : inn,
    KPP: '770101001', RealAddress: 'Москва', Email: 'etp@example.org', Phone: 74950000000 + n });
  await steerBridge('lot', { object: Number(procedure), lot: { Id: 91, OrdNum: 1, StateText: 'Подача заявок' } });
  const files = [];
  for (const [i, name] of ['Заявка.txt', 'Устав.txt'].entries()) {
    files.push(await steerBridge('file', { name, content: `файл ${i} ${tag}` }));
  }
  const proposal = (id, p, extra) => ({ Id: id, OrdNum: id % 10, StatusName: 'Подана', ProposedPrice: 1000 + id,
    LastBidPrice: 0, Participant: p, ProposalFiles: [], BankGuaranteeFiles: [], ...extra });
  const base = 8000 + Math.floor(Math.random() * 1000) * 10;
  await steerBridge('proposal', { object: Number(procedure), lot: 91,
    proposal: proposal(base + 1, { ...participant(`ООО Первый ${tag}`, 1),
      ParticipantDocs: { FoundingDoc: [files[1]] } }, { ProposalFiles: [files[0]] }) });
  await steerBridge('proposal', { object: Number(procedure), lot: 91,
    proposal: proposal(base + 2, participant(`ООО Первый ${tag}`, 2)) });
  await steerBridge('proposal', { object: Number(procedure), lot: 91,
    proposal: proposal(base + 3, participant(`ООО Третий ${tag}`, 3)) });
  return { user, org, procedure, lot, supplier, base, tag };
}

test('platform proposals are taken into a procedure with counteragents and files', async (t) => {
  if (!canQuery()) return t.skip('no database access for the seed (TOLM_PG_* not set)');
  if (!canSteerBridge()) return t.skip('no bridge stand-in (E2E_BRIDGE_URL not set)');
  // The organisation's stored message schemas, as the bridge publishes them.
  await walk(browser, 'sbp-schemas', async (page) => {
    await signIn(page, '/configurator/integration/schemas/');
    await page.goto(url('/configurator/integration/schemas/fetch/'));
  });
  const s = await seed();
  await walk(browser, 'sb-ast-proposals', async (page) => {
    await signInAs(page, s.user.login, s.user.password);
    const intake = `/registry/procedure/integration/sb_get_proposals/${scrambled(s.procedure)}/`;
    await page.goto(url(intake));
    const cards = page.locator('[data-test="sb-proposal"]');
    assert.equal(await cards.count(), 3);
    const first = page.locator(`[data-test="sb-proposal"][data-sb-id="${s.base + 1}"]`);
    assert.match(await first.innerText(), new RegExp(`Будет создан контрагент ООО Первый ${s.tag}`));
    await screenshot(page, 'sb-ast-proposals');
    await first.locator('[data-test="sb-proposal-choose"]').check();
    await page.locator(`[data-test="sb-proposal"][data-sb-id="${s.base + 2}"] [data-test="sb-proposal-choose"]`).check();
    // The intake hands over to the back end's proposal list, which shows them on the procedure's page.
    await Promise.all([
      page.waitForURL((u) => u.pathname.startsWith('/procedure/view/') && u.hash === '#proposals'),
      page.locator('[data-test="sb-proposals-take"]').click(),
    ]);
  });

  // One counteragent per taken proposal of the new participant; the proposals carry them.
  const counteragents = Number(await sql(`SELECT count(*) FROM counteragent.counteragents
     WHERE organization_id = :'org' AND counteragent_name = :'name'`, { org: s.org, name: `ООО Первый ${s.tag}` }));
  assert.equal(counteragents, 2);
  const stored = JSON.parse(await sql(`SELECT coalesce(json_agg(json_build_object('sb', sbast_id, 'id', id,
       'form', meta_info -> 'form') ORDER BY sbast_id), '[]')::text FROM procedure_1.proposals
     WHERE procedure_id = :'p'`, { p: s.procedure }));
  assert.deepEqual(stored.map((r) => r.sb), [String(s.base + 1), String(s.base + 2)]);
  for (const r of stored) {
    assert.equal(typeof r.form[s.supplier].v, 'number');
    assert.deepEqual(r.form.procedure_lot.l, ['Лот №1']);
  }
  // The first proposal's two files arrive in the background.
  let files = 0;
  for (let i = 0; i < 50 && files < 2; i += 1) {
    files = Number(await sql(`SELECT count(*) FROM files.files WHERE object_name = 'procedure_proposal'
       AND object_value = :'id'`, { id: stored[0].id }));
    if (files < 2) await new Promise((r) => setTimeout(r, 200));
  }
  assert.equal(files, 2);
  const names = await sql(`SELECT string_agg(file_name, ',' ORDER BY file_name) FROM files.files
     WHERE object_name = 'procedure_proposal' AND object_value = :'id'`, { id: stored[0].id });
  assert.equal(names, 'Заявка.txt,Устав.txt');
});
