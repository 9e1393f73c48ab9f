// A procedure of the back end's stand-in goes to the portal: a user with the portal right has
// the bridge check its message, sends it with one stored file, and once the bridge's stand-in
// has published it, the refresh shows it published. A protocol container of it is then sent
// with a protocol type that the portal's catalog offers for the procedure's purchase method.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signInAs, scrambled, url } from './lib/browser.mjs';
import { walk } from './lib/flow.mjs';
import { addUser, canQuery, grantRoutes, sql } from './support/db.mjs';
import { canSteerBridge } from './support/bridge.mjs';
import { fetchPortalSetup, portalProcedure } from './support/portal.mjs';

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
  // Storing files is a route right of its own.
  await grantRoutes(user, [4000, 4001]);
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const { procedure, container } = await portalProcedure({
    user, org, tag,
    rights: ['procedure_eis_integration_view', 'procedure_documents_view', 'upload_procedure_files',
      'download_procedure_files'],
  });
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

test('a procedure and its protocol go to the portal', async (t) => {
  if (!canQuery()) return t.skip('no database access for the seed (TOLM_PG_* not set)');
  if (!canSteerBridge()) return t.skip('no bridge stand-in (E2E_BRIDGE_URL not set)');
  await fetchPortalSetup(browser);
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
    const answer = await uploaded.json();
    assert.equal(answer.result?.length, 1, JSON.stringify(answer));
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
