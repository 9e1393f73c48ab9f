// A procedure's evaluation as a new user works it: a two-level criteria tree built in the
// dialogs, both approved proposals scored, the lot ranked from the ranking tab, a changed
// score that withdraws the ranking, and the lot ranked again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, url, scrambled } from './lib/browser.mjs';
import { dialog, submitAndReload, walk } from './lib/flow.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// A user with the procedure rights, a procedure of a type with one ranking rule (price, lowest
// first), one lot and two approved proposals; the user holds the criteria and ranking rights.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_criteria');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const role = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{5000,5001}')
     RETURNING role_id`, { org, name: `Процедуры ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
  const type = String(randomInt(700000, 900000));
  await sql(`INSERT INTO configurator.ranking_rules (template_id, field_sort, direction, order_type, ord)
     VALUES (:'type', 'price', 'ASC', 'numeric', 1)`, { type });
  const procedureRights = JSON.stringify({ [user.id]: ['procedure_criteria_view', 'procedure_criteria_edit'] });
  const procedure = await sql(
    `INSERT INTO procedure_1.procedures (organization_id, template_id, number, meta_info, current_rights)
     VALUES (:'org', :'type', :'number', '{"state": "state_published", "form_values": {"tender_object": {"v": "Бумага офисная"}}}',
             :'rights'::jsonb) RETURNING id`,
    { org, type, number: `E2E-${tag}`, rights: procedureRights });
  const lotRights = JSON.stringify({ [user.id]: ['proposal_criteria_view', 'proposal_criteria_edit', 'proposal_ranking'] });
  const lot = await sql(
    `INSERT INTO procedure_1.lots (procedure_id, meta_info, current_rights)
     VALUES (:'procedure', '{"lot_number": {"v": "1"}}', :'rights'::jsonb) RETURNING id`,
    { procedure, rights: lotRights });
  const proposal = (number, price, name) => sql(
    `INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info) VALUES (:'lot', :'procedure', :'meta'::jsonb)
     RETURNING id`,
    { lot, procedure, meta: JSON.stringify({ state: 'state_proposal_approved', form: {
      q52TCw6yP1E5k5sZyVX7: { v: number }, price: { v: price }, counteragent: { v: '1', i: { w: name } } } }) });
  const dear = await proposal('101', '2 000', 'ООО Дорогой');
  const cheap = await proposal('102', '1 500', 'ИП Дешёвый');
  return { user, procedure, lot, dear, cheap };
}

async function signIn(page, login, password, target) {
  await page.goto(url(`/login/?url=${encodeURIComponent(target)}`));
  await page.getByLabel('Логин').fill(login);
  await page.getByLabel('Пароль').fill(password);
  await Promise.all([page.waitForURL((u) => u.pathname === target),
    page.getByRole('button', { name: 'Войти' }).click()]);
}

async function addCriterion(page, trigger, name, weight) {
  await trigger.click();
  const box = await dialog(page, 'Добавить критерий');
  await box.getByLabel('Название критерия').fill(name);
  await box.getByLabel('Вес критерия в процентах').fill(weight);
  await submitAndReload(page, box, 'Добавить');
}

async function score(page, criterion, value) {
  await page.locator('[data-test=score-row]', { hasText: criterion }).getByRole('link', { name: 'Оценить' }).click();
  const box = await dialog(page, `Оценка по критерию ${criterion}`);
  await box.getByLabel('Оценка в баллах').fill(value);
  await submitAndReload(page, box, 'Сохранить');
}

async function rank(page) {
  await Promise.all([page.waitForEvent('load'), page.locator('[data-test=rank]').click()]);
}

async function places(page) {
  return page.locator('[data-test=place-proposal]').allInnerTexts();
}

test('a new user scores two proposals on a criteria tree and ranks the lot', async (t) => {
  if (!canQuery() || !process.env.CONFIG) return t.skip('no database access or server configuration');
  const { user, procedure, dear, cheap } = await seed();
  const id = scrambled(procedure);
  const criteria = `/criteria/procedure/${id}/`;
  await walk(browser, 'criteria', async (page) => {
    await signIn(page, user.login, user.password, criteria);
    assert.match(await page.locator('[data-test=procedure-title]').innerText(), /E2E-/);

    await addCriterion(page, page.locator('[data-test=add-criterion]'), 'Цена', '60');
    await addCriterion(page, page.locator('[data-test=add-criterion]'), 'Качество', '40');
    const quality = page.locator('[data-test=criterion]', { hasText: 'Качество' });
    await addCriterion(page, quality.locator('[data-test=add-sub]'), 'Опыт', '25,1');
    await addCriterion(page, quality.locator('[data-test=add-sub]'), 'Кадры', '74.9');
    // Sub-criteria beyond 100 % are refused in the dialog.
    await quality.locator('[data-test=add-sub]').click();
    const box = await dialog(page, 'Добавить критерий');
    await box.getByLabel('Название критерия').fill('Лишний');
    await box.getByLabel('Вес критерия в процентах').fill('0.1');
    await box.getByRole('button', { name: 'Добавить', exact: true }).click();
    await box.locator('.invalid-feedback', { hasText: 'Вес всех подкритериев одного уровня не должен превышать 100%' })
      .waitFor();
    await screenshot(page, 'criteria-weight-refused');
    await page.goto(url(criteria));
    const levels = await page.locator('[data-test=criterion]').evaluateAll((rows) => rows.map((r) => r.dataset.level));
    assert.deepEqual(levels, ['1', '1', '2', '2']);
    await screenshot(page, 'criteria-tree');

    // Both proposals are scored from their pages.
    for (const [proposal, values] of [[dear, ['5', '8', '4']], [cheap, ['3', '2', '6']]]) {
      await page.goto(url(criteria));
      await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/criteria/proposal/')),
        page.locator('[data-test=proposal]', { hasText: proposal === dear ? '101' : '102' })
          .getByRole('link', { name: 'Оценки' }).click()]);
      await score(page, 'Цена', values[0]);
      await score(page, 'Опыт', values[1]);
      await score(page, 'Кадры', values[2]);
    }
    // 3 × 60 % + (2 × 25.1 % + 6 × 74.9 %) × 40 % = 1.8 + 4.996 × 0.4.
    assert.equal(await page.locator('[data-test=sum]').innerText(), '3.7984');
    await screenshot(page, 'criteria-scores');

    // Ranking: the cheaper proposal first.
    await page.locator('[data-test=tab-ranking]').click();
    await page.locator('[data-test=not-ranked]').waitFor();
    await rank(page);
    assert.deepEqual(await places(page), ['№ 102', '№ 101']);
    assert.deepEqual(await page.locator('[data-test=place-number]').allInnerTexts(), ['1', '2']);
    await screenshot(page, 'ranking-done');

    // A changed score withdraws the ranking; the lot is ranked again.
    await page.goto(url(criteria));
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/criteria/proposal/')),
      page.locator('[data-test=proposal]', { hasText: '101' }).getByRole('link', { name: 'Оценки' }).click()]);
    await score(page, 'Цена', '7');
    await page.locator('[data-test=tab-ranking]').click();
    await page.locator('[data-test=not-ranked]').waitFor();
    assert.deepEqual(await places(page), []);
    await rank(page);
    assert.deepEqual(await places(page), ['№ 102', '№ 101']);
    await screenshot(page, 'ranking-again');
  });
  assert.equal(await sql(`SELECT string_agg(rank::text, ',' ORDER BY id) FROM procedure_1.proposals
    WHERE procedure_id = :'procedure'`, { procedure }), '2,1');
});
