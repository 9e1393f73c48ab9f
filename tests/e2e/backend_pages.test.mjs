// The outside back end's pages, reached through nginx where the system hands a person over: a
// plan added on its page is offered by the demand's "Создать позицию плана", the position the
// system makes opens on its page and moves through "GoGpz", a procedure is made from it with a
// lot holding its lines, and a proposal is entered by hand on the lot with a counteragent of
// the register. Each page links to the system's own pages of its record.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { canQuery, sql } from './support/db.mjs';
import { demandBuyer } from './support/demand_buyer.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// The user with a role of the organisation, a demand type and group for the demand, a position
// type whose access maps give the role positions, procedures, lots and proposals, and a
// counteragent in the register.
async function seed() {
  const { tag, user, org, role, demandType, group } = await demandBuyer('e2e_bkp',
    { roleName: 'Закупки', groupName: 'Хозтовары', numberPrefix: 'ПБ' });
  const positionType = `Котировки ${tag}`;
  const r = (names) => names.map((n) => `${role}_${n}`);
  await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb)`, {
    name: positionType, org,
    meta: JSON.stringify({
      access_gpz: {
        state_initial: r(['gpz_create', 'gpz_view', 'gpz_edit']),
        state_planned: r(['gpz_view']),
        state_progress: r(['gpz_view']),
      },
      access: {
        form: {
          state_initial: r(['view_procedure']),
          state_published: r(['view_procedure']),
          state_lot_initial: r(['lot_view', 'proposal_add']),
        },
      },
    }),
  });
  const counteragent = `ООО Участник ${tag}`;
  await sql(`INSERT INTO counteragent.counteragents (organization_id, counteragent_name) VALUES (:'org', :'name')`,
    { org, name: counteragent });
  return { tag, user, org, demandType, group, positionType, counteragent };
}

// What happened to the demand outside the pages: its approval ended and it holds one line.
async function approveWithLine(id, org) {
  await sql(`UPDATE demand.items SET current_approval_state = 'approved',
       meta_info = jsonb_set(jsonb_set(meta_info, '{cs}', jsonb_build_object('ID', 100,
         'Alias', 'state_consolidation_required', 'Title', 'Требуется включить в план закупок')),
         '{form_values,kLSJiLE2aD6D7q4OlTG6}', jsonb_build_object('v', subdivision_id::text, 'l', 'Отдел'))
     WHERE id = :'id'`, { id });
  await sql(`UPDATE demand.items SET current_rights = demand.current_rights(id) WHERE id = :'id'`, { id });
  await sql(`INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okei_meta, okdp_id,
       okved_id, quantity, price_vat)
     VALUES (specification.get_working_object('demand', :'id', :'org'), 1, 'Бумага А4', 796,
       '{"name": "шт", "code": "796"}', '{1}', '{1}', 25, 300)`, { id, org });
}

// Clicks and waits for the page the form or link leads to (a move comes back to its own page).
async function submit(page, button, path) {
  await Promise.all([page.waitForNavigation({ url: (u) => path.test(u.pathname) }), button.click()]);
}

test('plan, position, procedure, lot and proposal on the back end pages', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const { tag, user, org, demandType, group, positionType, counteragent } = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    // Signed out, the plans page sends to the sign-in page.
    await page.goto(url('/gpz/plans/'));
    assert.equal(new URL(page.url()).pathname, '/login/');
    await signInAs(page, user.login, user.password);

    // A plan of the organisation, added on its page, which the main menu leads to.
    await page.goto(url('/'));
    await page.getByRole('button', { name: 'Планирование' }).click();
    await submit(page, page.getByRole('link', { name: 'Планы закупок' }), /^\/gpz\/plans\/$/);
    const planName = `ПЗ ${tag}`;
    await page.getByLabel('Год').fill('2026');
    await page.getByLabel('Наименование').fill(planName);
    await page.getByLabel('Тип плана').selectOption('commodity');
    await page.getByLabel('Публиковать план в ЕИС').check();
    await submit(page, page.getByRole('button', { name: 'Добавить план' }), /^\/gpz\/plans\/[^/]+\/$/);
    assert.match(await page.locator('[data-test=plan-title]').innerText(), new RegExp(planName));
    assert.ok(await page.getByLabel('Публиковать план в ЕИС').isChecked(), 'the plan is not marked for the portal');
    const marked = () => sql(`SELECT use_in_eis FROM gpz.gpz WHERE organization_id = :'org' AND number = :'name'`,
      { org, name: planName });
    assert.equal(await marked(), 't');
    // Taken off again on the plan's page: the positions below move on without a portal publication.
    await page.getByLabel('Публиковать план в ЕИС').uncheck();
    await submit(page, page.locator('[data-test=plan-eis-submit]'), /^\/gpz\/plans\/[^/]+\/$/);
    assert.equal(await page.getByLabel('Публиковать план в ЕИС').isChecked(), false);
    assert.equal(await marked(), 'f');
    const planPage = page.url();
    await screenshot(page, 'backend-plan');

    // The demand's "Создать позицию плана" offers it, and the new position opens on its page.
    await page.goto(url('/demand_item/add/'));
    await page.getByLabel('Шаблон потребности').selectOption({ label: demandType });
    await page.getByLabel('Группа потребностей').selectOption({ label: group });
    await page.getByLabel('Предмет закупки').fill('Бумага офисная');
    await submit(page, page.getByRole('button', { name: 'Создать' }), /^\/demand_item\/edit\//);
    const demand = await sql(`SELECT max(id) FROM demand.items WHERE template_id =
      (SELECT template_id FROM configurator.demand_templates WHERE template_name = :'type')`, { type: demandType });
    await approveWithLine(demand, org);
    await page.goto(url(`/demand_item/view/${new URL(page.url()).pathname.split('/')[3]}/`));
    await submit(page, page.getByRole('link', { name: 'Создать позицию плана' }), /^\/demand_item\/create_gpz\//);
    await page.getByLabel('План').selectOption({ label: `${planName} (2026)` });
    await page.getByLabel('Тип документа').selectOption({ label: positionType });
    await submit(page, page.getByRole('button', { name: 'Создать позицию плана' }), /^\/gpz\/edit_item\/[^/]+\/$/);
    assert.match(await page.locator('[data-test=position-title]').innerText(), /Позиция плана/);
    assert.equal(await page.locator('[data-test=position-state]').innerText(), 'Проект');
    assert.match(await page.locator('[data-test=lines]').innerText(), /Бумага А4/);
    const links = page.locator('[data-test=system-link]');
    assert.match(await links.filter({ hasText: 'Лист согласования' }).getAttribute('href'), /^\/object_approval\/gpz\/[^/]+\/[^/]+\/$/);
    const position = await sql(`SELECT right_id FROM refs."demand_item/gpz_item" WHERE left_id = :'id'`, { id: demand });

    // Its approval ended outside the page; the move to planned goes through "GoGpz".
    await sql(`UPDATE gpz.gpz_items SET current_approval_state = 'approved' WHERE id = :'id'`, { id: position });
    await page.reload();
    await submit(page, page.getByRole('button', { name: 'Перевести в статус Ожидается реализация' }), /^\/gpz\/edit_item\//);
    assert.equal(await page.locator('[data-test=position-state]').innerText(), 'Ожидается реализация плана');
    await screenshot(page, 'backend-position');

    // A procedure from the approved position: one lot with the position's line.
    await page.goto(planPage);
    await page.locator('[data-test=position-check]').check();
    await page.getByLabel('Предмет процедуры').fill(`Бумага ${tag}`);
    await submit(page, page.getByRole('button', { name: 'Создать процедуру' }), /^\/procedure\/view\/[^/]+\/$/);
    const procedureKey = new URL(page.url()).pathname.split('/')[3];
    assert.equal(await page.locator('[data-test=procedure-state]').innerText(), 'Проект процедуры');
    assert.equal(await page.locator('[data-test=lot]').count(), 1);
    assert.equal(await page.locator('[data-test=system-link]').filter({ hasText: 'Комиссия: заседания' }).getAttribute('href'),
      `/sessions/${procedureKey}/`);
    const procedurePage = page.url();
    await screenshot(page, 'backend-procedure');

    // The system's own pages of the procedure are there under the links (their rights decide the rest).
    for (const title of ['Комиссия: заседания', 'Критерии оценки', 'Ранжирование заявок', 'Лист согласования',
      'Контейнеры документов', 'Журнал событий']) {
      const href = await page.locator('[data-test=system-link]').filter({ hasText: title }).getAttribute('href');
      const answer = await page.goto(url(href));
      assert.notEqual(answer.status(), 404, `${title}: ${href}`);
      await page.goto(procedurePage);
    }

    // The lot and a proposal entered by hand.
    await submit(page, page.locator('[data-test=lot-link]'), /^\/procedure\/lots\/[^/]+\/view\/[^/]+\/$/);
    assert.match(await page.locator('[data-test=lines]').innerText(), /Бумага А4/);
    await page.getByLabel('Участник (контрагент из реестра)').selectOption({ label: counteragent });
    await page.getByLabel('Цена, руб.').fill('0');
    await page.getByLabel('Дата подачи').fill('2026-03-01');
    await page.getByRole('button', { name: 'Внести заявку' }).click();
    await page.locator('[data-test=form-error]').waitFor();
    assert.equal(await page.locator('[data-test=form-error]').innerText(), 'Цена: должна быть больше нуля');
    await page.getByLabel('Цена, руб.').fill('12345,67');
    await submit(page, page.getByRole('button', { name: 'Внести заявку' }), /^\/procedure\/lots\//);
    assert.equal(await page.locator('[data-test=proposal-counteragent]').innerText(), counteragent);
    assert.equal(await page.locator('[data-test=proposal-price]').innerText(), '12345.67');
    assert.equal(await page.locator('[data-test=proposal-date]').innerText(), '01.03.2026');
    await submit(page, page.locator('[data-test=proposal-approve]'), /^\/procedure\/lots\//);
    assert.equal(await page.locator('[data-test=proposal-state]').innerText(), 'Заявка допущена');
    await screenshot(page, 'backend-lot');

    await submit(page, page.locator('[data-test=proposal-link]'), /^\/procedure\/proposal\/[^/]+\/view\/[^/]+\/$/);
    assert.match(await page.locator('[data-test=proposal-title]').innerText(), new RegExp(counteragent));
    const spec = await page.locator('[data-test=system-link]').filter({ hasText: 'Спецификация заявки' }).getAttribute('href');
    assert.notEqual((await page.goto(url(spec))).status(), 404, spec);

    // The procedure moves by the stand-in's table.
    await page.goto(procedurePage);
    await submit(page, page.locator('[data-test=procedure-move][data-action=procedure_publish]'), /^\/procedure\/view\//);
    assert.equal(await page.locator('[data-test=procedure-state]').innerText(), 'Проводится процедура');
  } catch (e) {
    await screenshot(page, 'backend-pages-failure');
    throw e;
  }
  assert.deepEqual(failures, []);
  await page.close();
});
