// A new designer creates a procedure type, adds a contract container type with two states,
// uploads a valid DOCX template and then a broken one (its faults shown, the file not listed),
// ticks a role's container rights; a new container of the type on a contract then offers the
// template.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, url, scrambled, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';
import { zip } from './support/zip.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

function docx(text) {
  return zip([['[Content_Types].xml', '<Types/>'], ['word/document.xml',
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
    `<w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:body></w:document>`]]);
}
const docxType = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const designer = await addUser('e2e_ptypes');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: designer.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{7000,7001,4000,4001}')
     RETURNING role_id`, { org, name: `Типы процедур ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: designer.id });
  const role = await sql(`INSERT INTO configurator.roles (organization_id, role_name) VALUES (:'org', :'name')
     RETURNING role_id`, { org, name: `Делопроизводитель ${tag}` });
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: designer.id, org, role });
  const contractType = await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id)
     VALUES (:'name', :'org') RETURNING template_id`, { name: `Поставка ${tag}`, org });
  const contract = await sql(`INSERT INTO contracts.contracts (template_id, organization_id, meta_info, current_rights)
     VALUES (:'type', :'org', :'meta'::jsonb, :'rights'::jsonb) RETURNING contracts_id`, {
    type: contractType, org,
    meta: JSON.stringify({ form_values: { contract_number: { v: `Д-${tag}` } } }),
    rights: JSON.stringify({ [designer.id]: ['contract_view', 'contract_documents_view', 'contract_documents_edit',
      'contract_documents_publish', 'contract_download_files', 'contract_upload_files'] }),
  });
  return { tag, designer, role, contractType, contract };
}

test('a designer makes a procedure type and a contract container type with a tested template and rights', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.designer.login, s.designer.password);

    // A procedure type, created and described.
    await page.goto(url('/configurator/'));
    await Promise.all([page.waitForURL(/\/configurator\/procedure\/$/),
      page.locator('[data-test="procedure-types"]').click()]);
    await Promise.all([page.waitForURL(/\/configurator\/procedure\/add\/$/),
      page.locator('[data-test="add-procedure-type"]').click()]);
    assert.equal(await page.getByLabel('Наименование').inputValue(), 'Новый тип процедуры');
    await page.getByLabel('Наименование').fill(`Запрос цен ${s.tag}`);
    await page.getByLabel('Описание типа процедуры').fill('Для закупок до ста тысяч');
    await Promise.all([page.waitForURL(/\/configurator\/procedure\/edit\/[^/]+\/1\/$/),
      page.locator('[data-test="save"]').click()]);
    assert.equal((await page.locator('[data-test="procedure-type-title"]').innerText()).trim(), `Запрос цен ${s.tag}`);
    assert.equal(await page.getByLabel('Описание типа процедуры').inputValue(), 'Для закупок до ста тысяч');

    // A container type of the contract type with two states.
    await page.goto(url('/configurator/procedure/doc_containers/'));
    const owner = page.locator(`[data-owner="contract-${s.contractType}"]`);
    await Promise.all([page.waitForURL(/\/configurator\/contracts\/doc_containers\/add\/[^/]+\/$/),
      owner.locator('[data-test="add-container-type"]').click()]);
    await page.getByLabel('Название').fill(`Акт ${s.tag}`);
    await page.locator('[data-kind]').selectOption('contract');
    await page.locator('[data-states][data-loaded="contract"]').waitFor({ state: 'attached' });
    const states = await page.locator('[data-states] option').evaluateAll((os) => os.map((o) => o.value));
    assert.ok(states.length >= 2, 'the contract states are listed');
    await page.locator('[data-states]').selectOption(states.slice(0, 2));
    await page.getByLabel('Согласуется').check();
    await Promise.all([page.waitForURL(/\/configurator\/procedure\/doc_containers\/$/),
      page.locator('[data-test="save"]').click()]);
    const type = await sql(`SELECT id FROM configurator.document_containers WHERE title = :'title'`, { title: `Акт ${s.tag}` });
    assert.ok(type);
    const meta = JSON.parse(await sql(`SELECT meta_info::text FROM configurator.document_containers WHERE id = :'id'`, { id: type }));
    assert.deepEqual(meta.states, states.slice(0, 2));
    assert.equal(meta.is_approvalble, true);

    // A valid template joins the type; a broken one is refused with its faults and not listed.
    await Promise.all([page.waitForURL(/\/configurator\/procedure\/doc_containers\/edit\/[^/]+\/$/),
      page.locator(`[data-container-type="${type}"] a`).click()]);
    const input = page.locator('[data-test="template-file"]');
    await input.setInputFiles({ name: `Акт-${s.tag}.docx`, mimeType: docxType,
      buffer: docx('Договор {{ Object.Entity_number }}') });
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="upload-template"]').click()]);
    await page.locator('[data-test="template-list"]', { hasText: `Акт-${s.tag}.docx` }).waitFor();
    await input.setInputFiles({ name: `Сломан-${s.tag}.docx`, mimeType: docxType, buffer: docx('{% if x %}без конца') });
    await page.locator('[data-test="upload-template"]').click();
    const error = page.locator('[data-test="template-error"]');
    await error.waitFor({ state: 'visible' });
    assert.match(await error.innerText(), /^Шаблон некорректно сформирован: /);
    await screenshot(page, 'procedure-types-broken-template');
    await page.reload();
    assert.equal(await page.locator('[data-test="template-list"] li').count(), 1);
    assert.equal(await sql(`SELECT count(*) FROM files.files WHERE object_name = 'protocol_template'
       AND object_value = :'type' AND is_current AND NOT is_deleted`, { type }), '1');

    // The role's rights, ticked and kept.
    await Promise.all([page.waitForURL(/\/edit_rights\/[^/]+\/$/), page.locator('[data-test="rights-link"]').click()]);
    for (const right of ['right_doc_container_edit', 'right_doc_container_files']) {
      await page.locator(`input[type=checkbox][name="${s.role}.${right}"]`).check();
    }
    await page.locator(`input[type=checkbox][name="${s.role}.right_doc_container_approval_view:approving"]`).check();
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="save-rights"]').click()]);
    assert.ok(await page.locator(`input[name="${s.role}.right_doc_container_files"]`).isChecked());
    const rights = JSON.parse(await sql(`SELECT meta_info -> 'rights' FROM configurator.document_containers WHERE id = :'id'`,
      { id: type }));
    assert.deepEqual([...rights].sort(), [`${s.role}.right_doc_container_approval_view:approving`,
      `${s.role}.right_doc_container_edit`, `${s.role}.right_doc_container_files`]);

    // A new container of the type on a contract offers the template.
    await page.goto(url(`/doc_containers/list/contract/${await scrambled(s.contract)}/`));
    await page.locator('[data-test="dc-add"]').click();
    const box = page.locator('.app-jform.show');
    await box.locator('select').selectOption({ label: `Акт ${s.tag}` });
    await box.getByRole('button', { name: 'Добавить', exact: true }).click();
    const row = page.locator('[data-test="dc-row"]', { hasText: `Акт ${s.tag}` }).first();
    await row.waitFor();
    const offered = (await row.locator('[data-test="dc-template"] option').allInnerTexts()).map((x) => x.trim());
    assert.ok(offered.includes(`Акт-${s.tag}.docx`), offered.join(', '));
    assert.deepEqual(failures, []);
  } catch (e) {
    await screenshot(page, 'procedure-types-failure');
    throw e;
  } finally {
    await page.close();
  }
});
