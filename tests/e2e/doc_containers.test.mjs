// A new user with the document rights of a contract opens the contract's containers from its
// card, adds a container of the contract type's container type, sets its number and date,
// uploads two files into it, downloads one through its signed link, removes the other and
// deletes the container; a file over the upload limit is refused.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, url, signInAs, scrambled } from './lib/browser.mjs';
import { dialog } from './lib/flow.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const rights = ['contract_view', 'contract_documents_view', 'contract_documents_edit', 'contract_documents_publish',
  'contract_upload_files', 'contract_download_files', 'contract_delete_files'];

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_dc');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  // Reading contracts, reading and storing files.
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{4000,4001,12000}')
     RETURNING role_id`, { org, name: `Документы ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });
  const type = await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id)
     VALUES (:'name', :'org') RETURNING template_id`, { name: `Поставка ${tag}`, org });
  const containerType = `Акт приёмки ${tag}`;
  await sql(`INSERT INTO configurator.document_containers (title, organization_id, object, object_id, meta_info)
     VALUES (:'title', :'org', 'contract', :'type', :'meta'::jsonb)`, {
    title: containerType, org, type,
    meta: JSON.stringify({ rights: [`${role}.right_doc_container_edit`, `${role}.right_doc_container_files`] }),
  });
  const contract = await sql(`INSERT INTO contracts.contracts (template_id, organization_id, meta_info, current_rights)
     VALUES (:'type', :'org', :'meta'::jsonb, :'rights'::jsonb) RETURNING contracts_id`, {
    type, org,
    meta: JSON.stringify({ form_values: { contract_number: { v: `Д-${tag}` }, contract_object: { v: `Бумага ${tag}` } } }),
    rights: JSON.stringify({ [user.id]: rights }),
  });
  return { tag, user, contract, containerType };
}

// Submits the dialog's form and answers the reply's status; a success reloads the page, which
// the caller waits for by what the page then shows.
async function submit(page, box, button, path) {
  const answered = page.waitForResponse((r) => r.url().includes(path) && r.request().method() === 'POST');
  await box.getByRole('button', { name: button, exact: true }).click();
  return (await answered).status();
}

test('a new user keeps a contract document with its files in a container', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url(`/contract/view/${await scrambled(s.contract)}/`));
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/doc_containers/list/contract/')),
      page.locator('[data-test="contract-menu"]').getByRole('link', { name: 'Контейнеры документов' }).click()]);
    await page.locator('[data-test="dc-empty"]').waitFor();

    // A container of the type made for the contract type.
    await page.locator('[data-test="dc-add"]').click();
    let box = await dialog(page, 'Добавить контейнер документов');
    await box.locator('select').selectOption({ label: s.containerType });
    assert.equal(await submit(page, box, 'Добавить', '/doc_containers/add/'), 200);
    const row = page.locator('[data-test="dc-row"]');
    await row.first().waitFor();
    assert.equal(await row.count(), 1);
    assert.equal((await row.locator('[data-test="dc-title"]').innerText()).trim(), s.containerType);

    // Its number and date.
    await row.locator('[data-test="dc-edit"]').click();
    box = await dialog(page, 'Свойства контейнера документов');
    await box.getByLabel('Номер документа').fill(`А-${s.tag}`);
    await box.getByLabel('Дата документа').fill('05.03.2026');
    assert.equal(await submit(page, box, 'Сохранить', '/doc_containers/edit/'), 200);
    await row.locator('[data-test="dc-number"]', { hasText: `А-${s.tag}` }).waitFor();
    assert.equal((await row.locator('[data-test="dc-date"]').innerText()).trim(), '05.03.2026');

    // Two files: uploaded, then attached.
    const first = Buffer.from(`первый файл ${s.tag}\n`);
    const second = Buffer.from(`второй файл ${s.tag}\n`);
    await row.locator('[data-test="dc-upload-input"]').setInputFiles([
      { name: `first-${s.tag}.txt`, mimeType: 'text/plain', buffer: first },
      { name: `second-${s.tag}.txt`, mimeType: 'text/plain', buffer: second },
    ]);
    const files = page.locator('[data-test="dc-file"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-test="dc-file"]').length === 2);
    assert.deepEqual((await files.allInnerTexts()).map((x) => x.trim()), [`first-${s.tag}.txt`, `second-${s.tag}.txt`]);
    await screenshot(page, 'doc-containers-files');

    // The download goes through the signed link and gives the same bytes.
    const href = await files.first().getAttribute('href');
    const download = await page.request.get(url(href));
    assert.equal(download.status(), 200);
    assert.deepEqual(Buffer.from(await download.body()), first);

    // A file over the upload limit is refused before it is read.
    const tooLarge = await page.request.post(url('/storage/fileupload/'), {
      multipart: {
        filemeta: JSON.stringify({ Entity: 'contract', EntityId: await scrambled(s.contract), ParentId: await scrambled(s.contract) }),
        'file[0]': { name: 'big.txt', mimeType: 'text/plain', buffer: Buffer.alloc(33 * 1024 * 1024, 120) },
      },
    });
    assert.equal(tooLarge.status(), 413);

    // One file removed; then the whole container.
    await row.locator('[data-test="dc-file-remove"]').nth(1).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-test="dc-file"]').length === 1);
    assert.equal((await files.first().innerText()).trim(), `first-${s.tag}.txt`);
    await row.locator('[data-test="dc-delete"]').click();
    await page.locator('[data-test="dc-empty"]:not(.d-none)').waitFor();
    assert.equal(await page.locator('[data-test="dc-row"]').count(), 0);
    // The container's file went with it.
    const gone = await page.request.get(url(href), { maxRedirects: 0 });
    assert.notEqual(gone.status(), 302);
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});
