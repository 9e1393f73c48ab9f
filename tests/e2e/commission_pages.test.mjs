// A new user keeps a commission in the configurator and holds a session of a procedure with it:
// settings, presence with the quorum, two decisions on a proposal's agenda (one with a reason),
// the start, everybody's votes and the stop; the archive keeps the session with its decisions.
// The same on a phone's width.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, url, signInAs, scrambled } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// The clerk keeps commissions and works with procedures; two more users sit on the commission.
// The procedure type's access map gives the clerk's role every session right in the
// procedure's state; the procedure has one lot with two proposals.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const clerk = await addUser('e2e_com_clerk');
  const second = await addUser('e2e_com_second');
  const third = await addUser('e2e_com_third');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: clerk.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{5000,5001,7000,7002}')
     RETURNING role_id`, { org, name: `Комиссии ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint], user_lastname = 'Секретарёв' WHERE user_id = :'id'`,
    { role: routeRole, id: clerk.id });
  await sql(`UPDATE passport.users SET user_lastname = 'Второв' WHERE user_id = :'id'`, { id: second.id });
  await sql(`UPDATE passport.users SET user_lastname = 'Третьяков' WHERE user_id = :'id'`, { id: third.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: clerk.id, org, role });
  const items = ['commission_session_view', 'commission_session_archive', 'commission_session_start',
    'commission_vote_all'].map((r) => `${role}_${r}`);
  const meta = { access: { form: { state_commission: items } } };
  const type = await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING id`, { name: `Конкурс ${tag}`, org, meta: JSON.stringify(meta) });
  const form = { tender_object: { v: `Поставка бумаги ${tag}` }, procedure_type_name: { v: '1', l: 'Открытый конкурс' } };
  const procedure = await sql(`INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info)
     VALUES (:'org', :'type', :'number', :'meta'::jsonb) RETURNING id`,
  { org, type, number: `П-${tag}`, meta: JSON.stringify({ state: 'state_commission', form_values: form }) });
  await sql(`SELECT procedure_1.refresh_rights(:'id'::bigint)`, { id: procedure });
  const lot = await sql(`INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES (:'p', '{"lot_number": {"v": "1"}}')
     RETURNING id`, { p: procedure });
  for (const [number, name] of [['1', 'ООО Ромашка'], ['2', 'ООО Лютик']]) {
    const m = { form: { q52TCw6yP1E5k5sZyVX7: { v: number }, counteragent: { v: number, l: name } } };
    await sql(`INSERT INTO procedure_1.proposals (procedure_id, lot_id, meta_info) VALUES (:'p', :'l', :'m'::jsonb)`,
      { p: procedure, l: lot, m: JSON.stringify(m) });
  }
  return { tag, clerk, second, third, procedure };
}

// The procedure's id as addresses carry it: xored with the installation's key, in URL base64
// without padding. The key is read from the server's configuration file.
// The dialog's form saved; the page reloads after it.
async function saveDialog(page, button = 'Сохранить') {
  await Promise.all([page.waitForEvent('load'), page.locator('.app-jform').getByRole('button', { name: button }).click()]);
}

async function addMember(page, lastName, role, votes, flags = []) {
  await page.getByRole('button', { name: 'Добавить пользователя' }).click();
  const dialog = page.locator('.app-jform');
  // Options read "<last name> <first name> …": pick the one that starts with the last name.
  const users = dialog.getByLabel('Пользователь');
  const labels = await users.locator('option').allTextContents();
  const label = labels.find((l) => l.includes(lastName));
  assert.ok(label, `no user option for ${lastName}: ${labels.join(' | ')}`);
  await users.selectOption({ label });
  await dialog.getByLabel('Роль в комиссии').selectOption({ label: role });
  await dialog.getByLabel('Право голоса').check();
  await dialog.getByLabel('Количество голосов').fill(votes);
  for (const f of flags) await dialog.getByLabel(f).check();
  await saveDialog(page, 'Добавить');
}

async function run(page, s) {
  await signInAs(page, s.clerk.login, s.clerk.password);
  // The commission: from the main menu's configurator list.
  const toggler = page.getByRole('button', { name: 'Меню' });
  if (await toggler.isVisible()) await toggler.click();
  await page.getByRole('button', { name: 'Конфигуратор' }).click();
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Комиссии' }).click()]);
  await page.getByRole('link', { name: 'Добавить комиссию' }).click();
  const name = `Закупочная ${s.tag}`;
  await page.getByLabel('Название комиссии').fill(name);
  await page.getByLabel('Кворум, % голосов').fill('75');
  await page.getByLabel('Активна').check();
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Сохранить' }).click()]);
  await page.getByRole('link', { name: 'Члены комиссии' }).click();
  await addMember(page, 'Секретарёв', 'Председатель комиссии', '2', ['Право вето']);
  await addMember(page, 'Второв', 'Член комиссии', '1');
  await addMember(page, 'Третьяков', 'Член комиссии', '1');
  assert.equal(await page.locator('[data-test="members"] tbody tr').count(), 3);

  // The session, from the procedure's commission address (the procedure card that links it is
  // not served yet).
  await page.goto(url(`/sessions/${s.procEnc}/`));
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Создать заседание' }).click()]);
  await page.getByRole('button', { name: 'Информация о заседании' }).click();
  const dialog = page.locator('.app-jform');
  await dialog.getByLabel('Место заседания комиссии').fill('Зал 1');
  await dialog.getByLabel('Дата и время проведения заседания').fill('20.12.2026 10:00');
  await dialog.getByLabel('Очная', { exact: true }).check();
  await dialog.getByLabel('Выберите комиссию').selectOption({ label: name });
  await saveDialog(page);
  await page.getByRole('button', { name: 'Присутствующие' }).click();
  for (const last of ['Секретарёв', 'Второв', 'Третьяков'])
    await dialog.getByLabel(new RegExp(`Присутствует: ${last}`)).check();
  await saveDialog(page);
  await assert.doesNotReject(page.locator('[data-test="session-quorum"]', { hasText: 'есть' }).waitFor());

  // The agenda of the second proposal: admitted, then refused with a reason.
  const entry = page.locator('[data-test="agenda-entry"]', { hasText: 'ООО Лютик' });
  await entry.locator('[data-test="add-decision"]').selectOption({ label: 'Допустить заявку участника' });
  await page.waitForEvent('load');
  await entry.locator('[data-test="add-decision"]').selectOption({ label: 'Отказать в допуске заявки участника' });
  const decision = page.locator('.modal.show');
  await decision.getByLabel('Причина отказа в допуске').fill('Нет лицензии');
  await Promise.all([page.waitForEvent('load'), decision.locator('[data-test="dialog-save"]').click()]);
  await assert.doesNotReject(page.getByText('Нет лицензии').first().waitFor());

  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Начать заседание' }).click()]);
  assert.equal((await page.locator('[data-test="session-state"]').textContent()).trim(), 'Идет голосование');
  await page.locator('[data-test="agenda-entry"]', { hasText: 'ООО Лютик' }).locator('[data-test="vote"]').click();
  const voting = page.locator('.modal.show');
  await voting.locator('[data-test="voting-form"]').waitFor();
  const rows = voting.locator('input[type="radio"][value="pro"]');
  const n = await rows.count();
  assert.ok(n >= 3, `radios: ${n}`);
  for (let i = 0; i < n; i++) await rows.nth(i).check();
  await voting.locator('[data-test="dialog-save"]').click();
  await voting.locator('[data-test="voting-form"] input[value="pro"]:checked').first().waitFor();
  await voting.getByRole('button', { name: 'Закрыть' }).last().click();
  await voting.waitFor({ state: 'hidden' });
  await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Завершить заседание' }).click()]);

  await page.getByRole('link', { name: 'Архив заседаний' }).click();
  const archived = page.locator('[data-test="archived-session"]');
  assert.equal(await archived.count(), 1);
  await Promise.all([page.waitForNavigation(), archived.getByRole('link').click()]);
  assert.equal((await page.locator('[data-test="session-state"]').textContent()).trim(), 'Заседание завершено');
  await assert.doesNotReject(page.getByText('Нет лицензии').first().waitFor());
  await assert.doesNotReject(page.getByText('Допустить заявку участника').first().waitFor());
}

for (const size of [null, { width: 390, height: 844 }]) {
  test(`a new user holds a commission session${size ? ' at 390 px' : ''}`, async (t) => {
    if (!canQuery()) return t.skip('no database access for the procedure (TOLM_PG_* not set)');
    if (!process.env.CONFIG) return t.skip('no server configuration to address the procedure (CONFIG not set)');
    const s = await seed();
    const page = await browser.newPage();
    if (size) await page.setViewportSize(size);
    const failures = [];
    page.on('pageerror', (e) => failures.push(e.message));
    page.on('dialog', (d) => d.accept());
    try {
      s.procEnc = await scrambled(s.procedure);
      await run(page, s);
      assert.deepEqual(failures, []);
    } catch (e) {
      await screenshot(page, `commission-pages${size ? '-phone' : ''}`);
      throw e;
    } finally {
      await page.close();
    }
  });
}
