// A new user with the publishing right of a contract chooses a template of a container and the
// generated document downloads, filled with the contract's number and the container's title;
// on a procedure's container the commission dialog offers the procedure's closed session.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { openBrowser, screenshot, url, scrambled, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';
import { unzipEntry, zip } from './support/zip.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const body = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
  '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
  '<w:p><w:r><w:t>Договор {{ Object.Entity_number }}: {{ Getters.SrcCont.Title }}</w:t></w:r></w:p>' +
  '</w:body></w:document>';

// A template stored as the storage service keeps files and listed by the container type.
async function storeTemplate(org, user, containerType, tag) {
  const dir = process.env.STORAGE_DIR;
  assert.ok(dir, 'STORAGE_DIR is not set');
  const rel = `/protected/e2e-docx-${tag}/Шаблон-${tag}.docx`;
  await mkdir(path.dirname(path.join(dir, rel)), { recursive: true });
  const bytes = zip([['[Content_Types].xml', '<Types/>'], ['word/document.xml', body]]);
  await writeFile(path.join(dir, rel), bytes);
  const id = await sql(`INSERT INTO files.files (file_id, version_id, bucket, object_name, object_value, file_name,
       file_content_type, file_size, file_path, is_protected, changer_id, organization_id)
     SELECT nextval('files.file_id_seq'), 1, (SELECT bucket FROM files.buckets LIMIT 1), 'protocol_template', :'type',
            :'name', 'application/octet-stream', :'size', :'path', true, :'user', :'org'
     RETURNING file_id`, { type: containerType, name: `Шаблон-${tag}.docx`, size: bytes.length, path: rel, user, org });
  await sql(`UPDATE configurator.document_containers SET meta_info = jsonb_set(meta_info, '{docx_templates}',
       jsonb_build_array(jsonb_build_object('FileId', :'id'::bigint, 'FileName', :'name'::text))) WHERE id = :'type'`,
  { id, name: `Шаблон-${tag}.docx`, type: containerType });
  return id;
}

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_docgen');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{4000,4001,12000}')
     RETURNING role_id`, { org, name: `Документы ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });
  const containerMeta = JSON.stringify({ rights: [`${role}.right_doc_container_edit`, `${role}.right_doc_container_files`] });

  const contractType = await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id)
     VALUES (:'name', :'org') RETURNING template_id`, { name: `Поставка ${tag}`, org });
  const contractContainerType = await sql(`INSERT INTO configurator.document_containers
       (title, organization_id, object, object_id, meta_info)
     VALUES (:'title', :'org', 'contract', :'type', :'meta'::jsonb) RETURNING id`,
  { title: `Акт ${tag}`, org, type: contractType, meta: containerMeta });
  const contract = await sql(`INSERT INTO contracts.contracts (template_id, organization_id, meta_info, current_rights)
     VALUES (:'type', :'org', :'meta'::jsonb, :'rights'::jsonb) RETURNING contracts_id`, {
    type: contractType, org,
    meta: JSON.stringify({ form_values: { contract_number: { v: `Д-${tag}` } } }),
    rights: JSON.stringify({ [user.id]: ['contract_view', 'contract_documents_view', 'contract_documents_edit',
      'contract_documents_publish', 'contract_download_files', 'contract_upload_files'] }),
  });
  await storeTemplate(org, user.id, contractContainerType, `c${tag}`);

  const procedureTemplate = String(randomInt(100000, 900000));
  const procedureContainerType = await sql(`INSERT INTO configurator.document_containers
       (title, organization_id, object, object_id, meta_info)
     VALUES (:'title', :'org', 'procedure', :'type', :'meta'::jsonb) RETURNING id`,
  { title: `Протоколы ${tag}`, org, type: procedureTemplate, meta: containerMeta });
  const procedure = await sql(`INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info, current_rights)
     VALUES (:'org', :'type', :'number', '{}', :'rights'::jsonb) RETURNING id`, {
    org, type: procedureTemplate, number: `П-${tag}`,
    rights: JSON.stringify({ [user.id]: ['procedure_view', 'procedure_documents_view', 'procedure_documents_edit',
      'procedure_documents_publish'] }),
  });
  await storeTemplate(org, user.id, procedureContainerType, `p${tag}`);
  const session = await sql(`INSERT INTO commissions.sessions (organization_id, procedure_id, active, session_date_start, commission)
     VALUES (:'org', :'procedure', false, '2019-03-05 07:00:00+00', :'commission'::jsonb) RETURNING session_id`,
  { org, procedure, commission: JSON.stringify({ ID: 1, Commission: { Name: `Комиссия ${tag}` } }) });
  return { tag, user, contract, contractContainerType, procedure, procedureContainerType, session };
}

// A container of the type on the page, added through its dialog when the seed made none.
async function ensureContainer(page, title) {
  const row = page.locator('[data-test="dc-row"]', { hasText: title });
  if (await row.count() === 0) {
    await page.locator('[data-test="dc-add"]').click();
    const box = page.locator('.app-jform.show');
    await box.locator('select').selectOption({ label: title });
    await box.getByRole('button', { name: 'Добавить', exact: true }).click();
  }
  await row.first().waitFor();
  return row.first();
}

test('a user downloads documents generated from containers of a contract and a procedure', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage({ acceptDownloads: true });
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.user.login, s.user.password);

    // The contract's container: the document comes at once.
    await page.goto(url(`/doc_containers/list/contract/${await scrambled(s.contract)}/`));
    const row = await ensureContainer(page, `Акт ${s.tag}`);
    const title = (await row.locator('[data-test="dc-title"]').innerText()).trim();
    await row.locator('[data-test="dc-template"]').selectOption({ label: `Шаблон-c${s.tag}.docx` });
    const [download] = await Promise.all([page.waitForEvent('download'),
      row.locator('[data-test="dc-generate"]').click()]);
    assert.equal(download.suggestedFilename(), `${title} - Шаблон-c${s.tag}.docx`);
    const saved = await download.path();
    const xml = unzipEntry(await readFile(saved), 'word/document.xml');
    assert.match(xml, new RegExp(`Договор Д-${s.tag}: ${title}`));
    await screenshot(page, 'doc-generation-contract');

    // The procedure's container: the dialog offers the closed session, and the choice builds.
    await page.goto(url(`/doc_containers/list/procedure/${await scrambled(s.procedure)}/`));
    const prow = await ensureContainer(page, `Протоколы ${s.tag}`);
    await prow.locator('[data-test="dc-generate"]').click();
    const form = page.locator('[data-test="dc-session-form"]');
    await form.waitFor();
    const session = form.locator('[data-test="dc-form-select"]').first();
    const offered = (await session.locator('option').allInnerTexts()).map((x) => x.trim());
    assert.deepEqual(offered, ['—', `Заседание #${s.session} от 2019-03-05 10:00:00 +0300 MSK. Комиссия ${s.tag}`]);
    await screenshot(page, 'doc-generation-session');
    await session.selectOption(String(s.session));
    const [built] = await Promise.all([page.waitForEvent('download'),
      form.locator('[data-test="dc-form-submit"]').click()]);
    assert.match(built.suggestedFilename(), new RegExp(`Шаблон-p${s.tag}\\.docx$`));
    assert.deepEqual(failures, []);
  } catch (e) {
    await screenshot(page, 'doc-generation-failure');
    throw e;
  } finally {
    await page.close();
  }
});
