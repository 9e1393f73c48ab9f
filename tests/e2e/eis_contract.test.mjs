// A contract on a lot goes to the portal: its user opens the portal page from the card's menu,
// sends the contract with one stored file, and once the bridge's stand-in has published it the
// refresh shows it published, the contract row holds the portal's address and the published
// event is queued once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signInAs, scrambled, url } from './lib/browser.mjs';
import { walk } from './lib/flow.mjs';
import { addUser, canQuery, grantRoutes, sql } from './support/db.mjs';
import { canSteerBridge, steerBridge } from './support/bridge.mjs';
import { fetchPortalSetup, portalContract, portalProcedure } from './support/portal.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_eis_contract');
  // Contracts and stored files are route rights of their own.
  await grantRoutes(user, [4000, 4001, 12000]);
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const { procedure, lot } = await portalProcedure({ user, org, tag, rights: ['view_procedure'] });
  const { contract, number } = await portalContract({
    user, org, tag, procedure, lot,
    rights: ['contract_view', 'contract_integration', 'contract_upload_files', 'contract_download_files'],
  });
  return { user, contract, number };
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

// The contract's "document_published_oos" events on the queue's outbox.
const published = (id) => sql(`SELECT count(*) FROM integration.outbox
   WHERE payload::jsonb ->> 'BusinessEvent' = 'document_published_oos'
     AND payload::jsonb ->> 'Object' = 'contract' AND payload::jsonb ->> 'ObjectId' = :'id'`, { id });

test('a contract on a lot goes to the portal from its card', async (t) => {
  if (!canQuery()) return t.skip('no database access for the seed (TOLM_PG_* not set)');
  if (!canSteerBridge()) return t.skip('no bridge stand-in (E2E_BRIDGE_URL not set)');
  await fetchPortalSetup(browser);
  const s = await seed();
  await walk(browser, 'eis-contract', async (page) => {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url(`/contract/view/${scrambled(s.contract)}/`));
    const contractPage = `/registry/contracts/integration/eis/${scrambled(s.contract)}/`;
    await Promise.all([
      page.waitForURL((u) => u.pathname === contractPage),
      page.locator('[data-test="contract-menu"]').getByRole('link', { name: 'Интеграция с ЕИС' }).click(),
    ]);
    await page.locator('[data-test="eis-no-message"]').waitFor();

    // One stored file of the contract goes with it.
    const content = Buffer.from(`договор ${s.number}`);
    const uploaded = await page.request.post(url('/storage/fileupload/'), {
      multipart: {
        filemeta: JSON.stringify({ Entity: 'contract', EntityId: scrambled(s.contract), ParentId: scrambled(s.contract) }),
        'file[0]': { name: 'contract.txt', mimeType: 'text/plain', buffer: content },
      },
    });
    assert.equal(uploaded.status(), 200, await uploaded.text());
    const answer = await uploaded.json();
    assert.equal(answer.result?.length, 1, JSON.stringify(answer));
    await page.reload();
    await page.getByLabel('Отправить contract.txt').check();
    await page.getByLabel('Причина изменений').fill('Заключение договора');
    await page.getByLabel('Тип сведений (n_o_contract)').fill('1');
    await Promise.all([page.waitForURL((u) => u.pathname === contractPage.slice(0, -1) || u.pathname === contractPage),
      page.locator('[data-test="eis-send"]').click()]);
    await page.locator('[data-test="eis-message"]').waitFor();

    // The stand-in publishes the message only when its schema check finds nothing.
    await refreshUntil(page, '5');
    assert.match(await page.locator('[data-test="eis-message-state"]').innerText(), /^Опубликовано на ЕИС/);
    const sent = JSON.parse(await sql(`SELECT request_message::text FROM integration.results
       WHERE entity = 'contract' AND entity_id = :'id' ORDER BY id DESC LIMIT 1`, { id: s.contract }));
    assert.equal(sent.ModificationDescription, 'Заключение договора');
    assert.equal(sent.TolmNumber, s.number);
    assert.deepEqual(sent.files.map((f) => f.name), ['contract.txt']);
    const held = await steerBridge('upload', { id: sent.files[0].id });
    assert.equal(held.size, content.length);
    assert.equal(held.sha256, createHash('sha256').update(content).digest('hex'));

    // The contract's row holds the portal's state and address; the event is queued once, also
    // after another refresh.
    const row = await sql(`SELECT eis_integration_status || ' ' || eis_url FROM contracts.contracts
       WHERE contracts_id = :'id'`, { id: s.contract });
    const address = await page.locator('[data-test="eis-message-url"]').getAttribute('href');
    assert.equal(row, `5 ${address}`);
    assert.equal(await published(s.contract), '1');
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="eis-refresh"]').click()]);
    assert.equal(await published(s.contract), '1');
    await screenshot(page, 'eis-contract');
  });
});
