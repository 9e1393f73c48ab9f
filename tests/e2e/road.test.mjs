// The whole road of one purchase as the staff walk it in their browsers, through the pages only:
// the initiator's demand with lines, approved on the sheet and from the mailed link; a plan
// position of it in a new plan, approved, and the plan published; a procedure with lots made of
// the position; proposals entered by hand and taken from the trading platform; the commission's
// session; criteria scores and the ranking; the contract from the winning lot with its schedules
// and a closing document; a DOCX from the container's template; the registries; the desks and
// the dashboard; the contract's log; a report; the main pages at a phone's width.
// Runs alone: its mail stand-in takes every queued message, also those of other tests.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { admin, baseURL, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { dialog, submitAndReload } from './lib/flow.mjs';
import { Desk, sheetRows, sidewaysOverflow, step, unzipEntry } from './lib/road.mjs';
import { canSteerBridge, steerBridge } from './support/bridge.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';
import { customerCodes } from './support/portal.mjs';
import { bodies, smtpSink, startMailer, waitFor } from './support/mail.mjs';
import { importTaskTemplates } from './support/tolm.mjs';
import { zip } from './support/zip.mjs';

const phone = { width: 390, height: 844 };
const demandStates = ['state_initial', 'state_consolidation_required', 'state_distributed_partially',
  'state_consolidating', 'state_planned', 'state_excluded', 'state_not_actual', 'state_progress', 'state_finished'];
const demandRights = ['demand_add', 'demand_view', 'demand_edit', 'demand_change_state', 'demand_approval_view',
  'demand_approve_start', 'demand_approval_withdraw', 'demand_approve_edit', 'demand_specification_view',
  'demand_specification_edit', 'demand_specification_delete', 'demand_create_gpz', 'demand_documents_view'];
const positionStates = ['', 'state_initial', 'state_progress', 'state_planned', 'state_finished', 'state_irrelevant',
  'state_draft', 'state_approved'];
const positionRights = ['gpz_create', 'gpz_view', 'gpz_edit', 'gpz_approval_view', 'gpz_approval_start', 'gpz_approval_edit',
  'gpz_approval_withdraw', 'gpz_specification_view', 'gpz_specification_edit', 'gpz_documents_view', 'gpz_eis'];
// The position form's fields: alias, label, kind (28 the portal's placing mode, 15 a number, 26 a
// currency, 1000 a list classifier, 8 a date) and the loader of a kind's choices.
const positionFields = [['7I9P4q58cSjw3LCfHU0w', 'Размещение в ЕИС', 28, 15], ['eiEet0eTphjYvZ1v1cW9', 'НМЦ позиции', 15],
  ['ucnoyyEroDz6C9SUXwdR', 'Валюта', 26, 13], ['eis_region', 'Регион поставки', 1000, 6],
  ['eis_planned_date', 'Планируемая дата размещения', 8], ['eis_contract_end', 'Срок исполнения договора', 8]];
const procedureStates = ['', 'state_initial', 'state_draft', 'state_published', 'state_bidding', 'state_review',
  'state_comparison', 'state_summingup', 'state_finished_success', 'state_lot_initial', 'state_lot_draft',
  'state_lot_published', 'state_lot_bidding', 'state_lot_review', 'state_lot_comparison', 'state_lot_summingup',
  'state_lot_finished_success', 'state_commission'];
const procedureRights = ['view_procedure', 'procedure_view', 'procedure_edit', 'procedure_approval_view', 'procedure_approval_start',
  'procedure_specification_view', 'procedure_specification_edit', 'procedure_criteria_view', 'procedure_criteria_edit',
  'procedure_contracts_create', 'procedure_documents_view', 'procedure_documents_edit', 'procedure_etp_integration_view',
  'procedure_eis_integration_view', 'proposal_add', 'proposal_specification_view', 'proposal_specification_edit',
  'proposal_criteria_view', 'proposal_criteria_edit', 'proposal_ranking', 'lot_view', 'lot_documents_view',
  'commission_session_view', 'commission_session_archive', 'commission_session_start', 'commission_vote_all'];
const contractStates = ['state_initial', 'state_contract_initial', 'state_contract_progress', 'state_contract_closing',
  'state_contract_not_actual', 'state_contract_canceled', 'state_contract_signed', 'state_contract_finished'];
const contractRights = ['contract_add', 'contract_view', 'contract_edit', 'contract_change_state',
  'contract_specification_view', 'contract_specification_edit', 'contract_payments_view', 'contract_payments_edit',
  'contract_shipments_view', 'contract_shipments_edit', 'contract_fulfilment_docs_view', 'contract_fulfilment_docs_edit',
  'contract_documents_view', 'contract_documents_edit', 'contract_documents_publish', 'contract_download_files',
  'contract_upload_files', 'contract_approval_view', 'contract_approve_start'];
// The route rights every staff member holds: files, procedures, the plan and its portal,
// commissions, approvals, reports and widgets, counteragents, contracts, demands.
const routes = [4000, 4001, 5000, 5001, 6000, 6001, 6003, 7002, 8000, 8001, 10000, 10001, 10002, 10003, 10004, 10005,
  11000, 11001, 11002, 12000, 12001, 14000, 14001];

// The template of the contract's closing-act container: the contract's number and the
// container's title.
const docxBody = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
  '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
  '<w:p><w:r><w:t>Акт по договору {{ Object.Entity_number }}: {{ Getters.SrcCont.Title }}</w:t></w:r></w:p>' +
  '</w:body></w:document>';

const s = {};
const desks = {};
let mail;

before(async () => {
  if (!canQuery() || !process.env.CONFIG) return;
  s.dir = mkdtempSync(path.join(os.tmpdir(), 'e2e-road-'));
  mail = await smtpSink();
  mail.standin = startMailer(s.dir, mail);
});

after(async () => {
  for (const d of Object.values(desks)) await d.close();
  mail?.standin.kill('SIGTERM');
  mail?.server.close();
  if (s.dir) rmSync(s.dir, { recursive: true, force: true });
});

// A stage of a route for one user.
async function route(org, name, objects, settings, stages) {
  const id = await sql(`INSERT INTO approval.routes (organization_id, name, active, object_list_json, object_settings_json)
     VALUES (:'org', :'name', 1, :'objects', :'settings') RETURNING id`,
  { org, name, objects: JSON.stringify(objects), settings: JSON.stringify(settings) });
  let from = 'started-block';
  for (const [guid, title, user] of stages) {
    await sql(`INSERT INTO approval.route_stages (guid, routes_id, name, entity, meta_info)
       VALUES (:'guid', :'route', :'name', 'ev_user', :'meta')`,
    { guid, route: id, name: title, meta: JSON.stringify({ decisions: ['approval-next', 'approval-fail'] }) });
    await sql(`INSERT INTO approval.route_stage_users (route_stages_id, object_id, entity) VALUES (:'guid', :'user', 'ev_user')`,
      { guid, user: user.id });
    await sql(`INSERT INTO approval.connections (out, "in", route_id) VALUES (:'from', :'guid', :'route')`,
      { from, guid, route: id });
    from = guid;
  }
  await sql(`INSERT INTO approval.connections (out, "in", route_id) VALUES (:'from', 'accepted-block', :'route')`,
    { from, route: id });
  return id;
}

// What the organisation's configurators made before the road: the staff with their roles, a
// demand type and group, approval routes of demands and plan positions, the approval task
// template with its decision mail, a procedure type with its ranking rule and access map, a
// contract type with its schedules, a container type with a DOCX template, a supplier of the
// register, and the classifier entries the specification lines name.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  s.tag = tag;
  const people = [['initiator', 'Инициаторов'], ['approver', 'Согласов'], ['chief', 'Начальников'],
    ['specialist', 'Закупкин'], ['second', 'Второв'], ['third', 'Третьяков']];
  for (const [key, last] of people) {
    s[key] = await addUser(`e2e_road_${key}`);
    s[key].last = `${last}${tag}`;
    await sql(`UPDATE passport.users SET user_lastname = :'last', user_firstname = :'first' WHERE user_id = :'id'`,
      { last: s[key].last, first: key, id: s[key].id });
  }
  const staff = people.map(([key]) => s[key]);
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: s.initiator.id });
  s.org = org;
  s.unit = await sql(`SELECT subdivision_name FROM subdivisions.subdivisions WHERE subdivision_id =
     (SELECT subdivision_id FROM passport.users WHERE user_id = :'id')`, { id: s.initiator.id });
  const routeRole = await sql(`INSERT INTO rights.roles (organization_id, role_name, role_rights)
     VALUES (:'org', :'name', :'codes'::bigint[]) RETURNING role_id`,
  { org, name: `Закупки ${tag}`, codes: `{${routes.join(',')}}` });
  const role = randomInt(500000, 900000);
  s.role = role;
  for (const u of staff) {
    await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role: routeRole, id: u.id });
    await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
       ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: u.id, org, role });
  }

  // The demand type: subject and internal customer, every right of the role in every state.
  const field = (name, label, kind, order) => ({ e: { n: name, l: label, t: kind }, o: order, v: demandStates,
    a: ['state_initial'] });
  const rights = Object.fromEntries(demandStates.map((st) => [st, demandRights.map((r) => `${role}.${r}`)]));
  s.demandType = `Закупка ${tag}`;
  const demandType = await sql(`INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING template_id`, {
    name: s.demandType, org, meta: JSON.stringify({
      f: { tender_object: field('tender_object', 'Предмет закупки', 3, 1),
        kLSJiLE2aD6D7q4OlTG6: { ...field('kLSJiLE2aD6D7q4OlTG6', 'Внутренний заказчик', 20, 2),
          e: { n: 'kLSJiLE2aD6D7q4OlTG6', l: 'Внутренний заказчик', t: 20, r: 7, wi: true } } },
      r: rights, n: { i: 1, n: '', p: `Р-${tag}-{{ seq }}` },
    }),
  });
  s.group = `Канцелярия ${tag}`;
  await sql(`INSERT INTO demand.groups (name, period, organization_id, is_active) VALUES (:'name', 2026, :'org', true)`,
    { name: s.group, org });

  // The participant of a platform proposal lands in a counteragents field of the library.
  s.participantField = `road${tag}${'0'.repeat(20)}`.slice(0, 20);
  await sql(`INSERT INTO elements.fields (organization_id, field_type, field_name, field_label)
     VALUES (:'org', 23, :'name', 'Участник с площадки')`, { org, name: s.participantField });

  // The delivery regions a position names: a list classifier whose item keeps the region's OKATO
  // code beside its name.
  const regions = await sql(`SELECT classifier_id FROM user_classifiers.add_classifier_list(:'org', :'name', '', :'user')`,
    { org, name: `Регионы ${tag}`, user: s.specialist.id });
  await sql(`SELECT item_id FROM user_classifiers.add_list_item(:'org', :'c', :'meta', 'Москва', :'user')`, {
    org, c: regions, user: s.specialist.id, meta: JSON.stringify({ t: '', e: [
      { n: 'bA7d42TKZEmtD9AbSK2n', l: 'Регион', t: 2, v: ['Москва'], o: 1 },
      { n: 'D92FOsc3L25rmHjluOG4', l: 'Код ОКАТО', t: 2, v: ['45000000000'], o: 2, da: true }] }),
  });
  const positionField = ([n, l, t, r], i) => [n, { e: { n, l, t, ...(r ? { r } : {}),
    ...(t === 1000 ? { c: { reference: Number(regions), version_id: 0, direct_loader: 1 } } : {}) },
  o: i + 1, v: positionStates, a: ['', 'state_initial'] }];

  // The procedure type: plan positions and procedures of it, lowest price first.
  s.procedureType = `Запрос котировок ${tag}`;
  const item = (r) => `${role}_${r}`;
  const procedureType = await sql(`INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING id`, {
    name: s.procedureType, org, meta: JSON.stringify({
      access_gpz: Object.fromEntries(positionStates.map((st) => [st, positionRights.map(item)])),
      access: { form: Object.fromEntries(procedureStates.map((st) => [st, procedureRights.map(item)])) },
      // What the platform's purchase needs besides the subject is entered on the procedure's page,
      // what the portal's plan needs of a position (placing, price, currency, dates) on the position's.
      forms: { form: {
        sb_type: { e: { n: 'sb_type', l: 'Вид процедуры на площадке', t: 2 }, o: 1, v: procedureStates,
          a: procedureStates, fr: true },
        sb_customer: { e: { n: 'sb_customer', l: 'Заказчик на площадке', t: 20, r: 7, wi: true }, o: 2,
          v: procedureStates, a: procedureStates, fr: true },
      },
      gpz: Object.fromEntries(positionFields.map(positionField)) },
      integration: {
        gpz: { PurchasePlannedDate: { Alias: 'eis_planned_date', Label: 'Планируемая дата размещения', Required: true },
          ContractEndDate: { Alias: 'eis_contract_end', Label: 'Срок исполнения договора', Required: true },
          Currency: { Alias: 'ucnoyyEroDz6C9SUXwdR', Label: 'Валюта', Required: true },
          Okato: { Alias: 'eis_region', Label: 'Регион поставки', Required: true } },
        procedure_sb: { 'Purchase.Name': { Alias: 'tender_object', Label: 'Предмет закупки' },
          'Purchase.TypeId': { Alias: 'sb_type', Label: 'Вид процедуры на площадке' },
          'Purchase.Customers': { Alias: 'sb_customer', Label: 'Заказчик на площадке' } },
        proposal_sb: { Participant: { Alias: s.participantField, Label: 'Участник' },
          OrdNum: { Alias: 'q52TCw6yP1E5k5sZyVX7', Label: 'Номер заявки' },
          ProposedPrice: { Alias: 'price', Label: 'Цена' } },
      },
    }),
  });
  s.procedureTypeId = procedureType;
  // The platform's customer block is made of the units' codes.
  await customerCodes(org);
  await sql(`INSERT INTO configurator.ranking_rules (template_id, field_sort, direction, order_type, ord)
     VALUES (:'type', 'price', 'ASC', 'numeric', 1)`, { type: procedureType });

  // Demands pass the approver, then the chief, who decides from the mail; positions pass the
  // approver.
  s.demandRoute = `Потребности ${tag}`;
  s.chiefStage = `rc-${tag}`;
  await route(org, s.demandRoute, ['demand'], { demand_templates: [Number(demandType)] },
    [[`ra-${tag}`, 'Проверка потребности', s.approver], [s.chiefStage, `Утверждение ${tag}`, s.chief]]);
  s.positionRoute = `Позиции ${tag}`;
  await route(org, s.positionRoute, ['gpz'], { gpz_templates: [Number(procedureType)] },
    [[`rp-${tag}`, 'Проверка позиции', s.approver]]);

  // The approval task of each stage, with the decision mail, to which the chief subscribes.
  s.taskTitle = `Согласовать ${tag}`;
  const title = `Согласование ${tag}`;
  const mails = { mail_template_unassigned: 'mail/tasks/unassigned.html', mail_template_closed: 'mail/tasks/closed.html',
    mail_template_canceled: 'mail/tasks/canceled.html', mail_template_reopen: 'mail/tasks/reopened.html',
    mail_template_feed_added: 'mail/tasks/feed_added.html' };
  await importTaskTemplates(s.dir, org, [{
    title, event: ['approval_new_step'], is_deleted: false,
    meta_info: {
      title, setter: 'ByApproval', components: {}, event: ['approval_new_step'], event_close: [], event_cancel: [],
      conditions: {}, conditions_close: {}, conditions_cancel: {},
      unique_in_document: { if_exists: 'CREATE', if_closed: 'CREATE', if_canceled: 'CREATE' },
      assignees: { rule: 'user', Context: [] }, assignees_restrict: { rule: '', Context: [] },
      visibility: [role], access: [role], manual_close: true, manual_cancel: true,
      manual_close_restrict: [], manual_cancel_restrict: [], assignee_changer: [], assignee_receiver: '',
      manual_assign_restrict: false, task_object: 'demand', task_object_id: [Number(demandType)],
      doc_container_type_ids: [], default_title: s.taskTitle, default_description: '', days_to_complete: 2,
      workdays: true, mail_template_assigned: 'mail/tasks/approval_assigned.html', ...mails,
    },
  }]);
  const template = await sql(`SELECT id FROM configurator.task_templates WHERE organization_id = :'org' AND title = :'title'`,
    { org, title });
  await sql(`SELECT personal_settings.modify_subscriptions(:'id', '{}', '{}', :'tasks'::jsonb)`,
    { id: s.chief.id, tasks: JSON.stringify({ smtp_task_user_assigned: [template] }) });

  // The contract type: number and subject, payment and shipment stages, closing documents.
  const open = (name, label, kind, order) => ({ e: { n: name, l: label, t: kind }, o: order, v: contractStates,
    a: contractStates, ul: true });
  const stage = { ordinal_number: open('ordinal_number', 'Порядковый номер', 2, 1),
    step_number: open('step_number', 'Номер этапа', 2, 2), note: open('note', 'Содержание этапа', 2, 3) };
  s.contractType = `Поставка ${tag}`;
  const contractType = await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING template_id`, {
    name: s.contractType, org, meta: JSON.stringify({
      f: { contract_number: open('contract_number', 'Номер договора', 2, 1),
        contract_object: open('contract_object', 'Предмет договора', 3, 2) },
      pf: stage, cf: stage,
      cdf: { ordinal_number: open('ordinal_number', 'Порядковый номер', 2, 1),
        step_number: open('step_number', 'Номер документа', 2, 2), doc_note: open('doc_note', 'Содержание документа', 2, 3) },
      r: Object.fromEntries(contractStates.map((st) => [st, contractRights.map((r) => `${role}.${r}`)])),
    }),
  });

  // The closing act's container type of contracts, with its DOCX template stored as the storage
  // service keeps files.
  s.container = `Акт ${tag}`;
  const containerType = await sql(`INSERT INTO configurator.document_containers (title, organization_id, object, object_id,
       meta_info) VALUES (:'title', :'org', 'contract', :'type', :'meta'::jsonb) RETURNING id`, {
    title: s.container, org, type: contractType,
    meta: JSON.stringify({ rights: [`${role}.right_doc_container_edit`, `${role}.right_doc_container_files`] }),
  });
  s.template = `Акт-${tag}.docx`;
  const rel = `/protected/e2e-road-${tag}/${s.template}`;
  await mkdir(path.dirname(path.join(process.env.STORAGE_DIR, rel)), { recursive: true });
  const bytes = zip([['[Content_Types].xml', '<Types/>'], ['word/document.xml', docxBody]]);
  await writeFile(path.join(process.env.STORAGE_DIR, rel), bytes);
  const file = await sql(`INSERT INTO files.files (file_id, version_id, bucket, object_name, object_value, file_name,
       file_content_type, file_size, file_path, is_protected, changer_id, organization_id)
     SELECT nextval('files.file_id_seq'), 1, (SELECT bucket FROM files.buckets LIMIT 1), 'protocol_template', :'type',
            :'name', 'application/octet-stream', :'size', :'path', true, :'user', :'org' RETURNING file_id`,
  { type: containerType, name: s.template, size: bytes.length, path: rel, user: s.specialist.id, org });
  await sql(`UPDATE configurator.document_containers SET meta_info = jsonb_set(meta_info, '{docx_templates}',
       jsonb_build_array(jsonb_build_object('FileId', :'id'::bigint, 'FileName', :'name'::text))) WHERE id = :'type'`,
  { id: file, name: s.template, type: containerType });

  // Two suppliers of the register for the proposals entered by hand.
  s.supplier = `ООО Ромашка ${tag}`;
  s.supplier2 = `ООО Василёк ${tag}`;
  for (const name of [s.supplier, s.supplier2]) {
    await sql(`INSERT INTO counteragent.counteragents (organization_id, counteragent_name, counteragent_full_name,
         legal_form_id, email) VALUES (:'org', :'name', :'name', 1, 'supply@example.org')`, { org, name });
  }

  // The classifier entries the lines name.
  await sql(`INSERT INTO okei.units (unit_id, category_id, name, code) VALUES (796, 1, 'Штука', '796') ON CONFLICT DO NOTHING`);
  for (const schema of ['okpd2', 'okved2']) {
    await sql(`INSERT INTO ${schema}.items (item_id, code, name, subpath, level, position, search_name)
       VALUES (1, 'A', 'Раздел', '0', 1, 1, 'раздел') ON CONFLICT DO NOTHING`);
  }
  s.nomenclature = `Канцтовары ${tag}`;
  const group = await sql(`SELECT nomenclature.add(:'org', 0, :'name', '', 0, '{}', '{}')`, { org, name: s.nomenclature });
  s.items = [`Бумага А4 ${tag}`, `Ручки ${tag}`];
  for (const name of s.items) await sql(`SELECT nomenclature.add(:'org', :'g', :'name', '', 0, '{}', '{}')`, { org, g: group, name });
}

// ---- small moves of the pages

const specRows = (page) => page.locator('[data-test="spec-row"]');
const specForm = (page) => page.locator('[data-test="spec-form"]');
const alias = (page, name) => page.locator(`[data-alias="${name}"]`);

async function reload(page, locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

// Opens a classifier picker of the line form and takes the entry named in the section named,
// else the first.
async function pick(page, element, section = '', name = '') {
  await specForm(page).locator(`[data-element="${element}"]`).getByRole('button', { name: 'Выбрать' }).click();
  const picker = page.locator('[data-test="picker"].show');
  await picker.locator('[data-test="picker-tree"] li').first().waitFor();
  let node = picker.locator('[data-test="picker-tree"] li:has(> [data-test="picker-open"])');
  if (section) node = node.filter({ hasText: section });
  let entry = node.first().locator('ul li');
  if (name) entry = entry.filter({ hasText: name });
  entry = entry.first();
  if (!(await entry.isVisible())) await node.first().locator('> [data-test="picker-open"]').click();
  await entry.waitFor();
  await entry.locator('> [data-test="picker-choice"]').check();
  await picker.locator('[data-test="picker-choose"]').click();
  await picker.waitFor({ state: 'detached' });
}

async function fillLine(page, element, value) {
  await specForm(page).locator(`[data-element="${element}"] input:not([type=hidden])`).fill(value);
}

async function saveLine(page) {
  const answer = page.waitForResponse((r) => r.request().method() === 'POST');
  await specForm(page).locator('[data-test="spec-save"]').click();
  const body = await (await answer).json().catch(() => ({}));
  assert.equal(body.Error ?? '', '', 'the line was refused');
  await specForm(page).waitFor({ state: 'hidden' });
}

async function decide(page, decision) {
  await page.locator(`[data-test="event-${decision}"]`).check();
  await Promise.all([page.waitForEvent('load'), page.locator('[data-test=send-decision]').click()]);
}

// Starts an approval on the sheet open in the page.
async function startApproval(page, routeName) {
  await page.getByLabel('Маршрут согласования').selectOption({ label: routeName });
  await page.getByLabel('Комментарий к решению').fill('Прошу согласовать');
  await decide(page, 'approval-start');
}

const demandState = async (page) => (await page.locator('[data-test=demand-state]').innerText()).trim();

async function demandMove(page, title) {
  await reload(page, page.getByRole('button', { name: title, exact: true }));
}

async function contractMove(page, title) {
  await page.locator('[data-test="contract-move"]', { hasText: title }).waitFor();
  await reload(page, page.locator('[data-test="contract-move"]', { hasText: title }));
}

const contractMenu = (page, name) => page.locator('[data-test="contract-menu"]').getByRole('link', { name, exact: true });

async function addStage(page, values) {
  await reload(page, page.locator('[data-test="table-add"]'));
  await page.locator('[data-test="contract-form"]').waitFor();
  for (const [name, value] of Object.entries(values)) await alias(page, name).locator('input').fill(value);
  await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="contract-save"]').click()]);
  await page.locator('[data-test="table-grid"]').waitFor();
}

// The commission's member added in its dialog, found by last name.
async function addMember(page, last, role, votes) {
  await page.getByRole('button', { name: 'Добавить пользователя' }).click();
  const box = page.locator('.app-jform');
  const users = box.getByLabel('Пользователь');
  const label = (await users.locator('option').allTextContents()).find((l) => l.includes(last));
  assert.ok(label, `no user option for ${last}`);
  await users.selectOption({ label });
  await box.getByLabel('Роль в комиссии').selectOption({ label: role });
  await box.getByLabel('Право голоса').check();
  await box.getByLabel('Количество голосов').fill(votes);
  await reload(page, box.getByRole('button', { name: 'Добавить' }));
}

async function saveJform(page, button = 'Сохранить') {
  await reload(page, page.locator('.app-jform').getByRole('button', { name: button }));
}

// ---- the road

// A step of the road; once one that later steps build on fails, they are skipped with its name.
// A step marked todo names what no page offers yet: it runs, and its failure is reported, not counted.
let stopped = '';
function road(t, name, flow, { leadsOn = true, todo } = {}) {
  return t.test(name, { todo }, async (st) => {
    if (stopped) return st.skip(`the road stopped at: ${stopped}`);
    try {
      await flow();
    } catch (e) {
      if (leadsOn) stopped = name;
      throw e;
    }
  });
}

test('a purchase walks its whole road from a demand to a contract', { timeout: 30 * 60_000 }, async (t) => {
  if (!canQuery()) return t.skip('no database access for the configuration (TOLM_PG_* not set)');
  if (!process.env.CONFIG || !process.env.STORAGE_DIR) return t.skip('no server configuration (CONFIG, STORAGE_DIR)');
  if (!canSteerBridge()) return t.skip('no bridge stand-in (E2E_BRIDGE_URL not set)');
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  await seed();
  for (const key of ['initiator', 'approver', 'chief', 'specialist']) desks[key] = new Desk(s[key]);
  const { initiator, approver, chief, specialist } = desks;

  await road(t, 'the initiator makes a demand with two specification lines', () => step(initiator, 'demand', async (page) => {
    await page.getByRole('button', { name: 'Планирование' }).click();
    await Promise.all([page.waitForURL((u) => u.pathname === '/demand_item/add/'),
      page.getByRole('link', { name: 'Создать потребность' }).click()]);
    await page.getByLabel('Шаблон потребности').selectOption({ label: s.demandType });
    await page.getByLabel('Группа потребностей').selectOption({ label: s.group });
    await page.getByLabel('Предмет закупки').fill(`Канцелярия на 2026 год ${s.tag}`);
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/demand_item/edit/')),
      page.getByRole('button', { name: 'Создать' }).click()]);
    s.demandKey = new URL(page.url()).pathname.split('/')[3];
    s.demandNumber = (await page.locator('[data-test=demand-title]').innerText()).match(/Р-[0-9a-f]+-\d+/)?.[0];
    assert.equal(s.demandNumber, `Р-${s.tag}-1`);
    const customer = page.getByLabel('Внутренний заказчик');
    const units = await customer.locator('option').allTextContents();
    const unit = units.find((u) => u.trim() === s.unit) ?? units.find((u) => u.includes(s.unit));
    assert.ok(unit, `the internal customer offers ${JSON.stringify(units)}, not ${s.unit}`);
    await customer.selectOption({ label: unit });
    await reload(page, page.getByRole('button', { name: 'Сохранить' }));
    await page.locator('[data-test=demand-saved]').waitFor();

    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/specification/demand_item/list/')),
      page.locator('[data-test="demand-menu"]').getByRole('link', { name: 'Спецификация' }).click()]);
    for (const [i, [item, quantity, price]] of [[s.items[0], '100', '250'], [s.items[1], '40', '30']].entries()) {
      await page.locator('[data-test="spec-add"]').click();
      await pick(page, 'Nomenclature', s.nomenclature, item);
      await fillLine(page, 'TRUQuantity', quantity);
      await fillLine(page, 'PriceWithVat', price);
      await fillLine(page, 'SumWithVat', String(Number(quantity) * Number(price)));
      const unit = specForm(page).locator('[data-element="OKEI"] select');
      const each = (await unit.locator('option').allTextContents()).find((o) => /Штука/.test(o));
      assert.ok(each, 'the unit list has no "Штука"');
      await unit.selectOption({ label: each });
      await pick(page, 'OKDP2');
      await pick(page, 'OKVED');
      await fillLine(page, 'DateStartDelivery', '01.02.2027');
      await fillLine(page, 'DateEndDelivery', '01.03.2027');
      await saveLine(page);
      await specRows(page).nth(i).waitFor();
    }
    assert.deepEqual((await specRows(page).allInnerTexts()).map((r) => s.items.find((it) => r.includes(it))), s.items);
    await screenshot(page, 'road-demand-lines');
  }));

  await road(t, 'the approver approves it on the sheet, the chief from the mailed link', async () => {
    s.demandSheet = `/object_approval/demand_item/${s.demandKey}/Qw/`;
    await step(initiator, 'approval-start', async (page) => {
      await page.goto(url(s.demandSheet));
      await startApproval(page, s.demandRoute);
    });
    await step(approver, 'approval-sheet', async (page) => {
      await page.goto(url(s.demandSheet));
      await decide(page, 'approval-next');
      const current = page.locator('[data-test=current-approval]');
      assert.match(await current.innerText(), new RegExp(s.approver.last));
      // The decision is dated.
      assert.match(await current.innerText(), /\d\d\.\d\d\.\d{4}/);
    });
    const email = `${s.chief.login}@example.org`;
    await waitFor(() => bodies(mail.messages, email).some((m) => m.includes('>Согласовать</a>')), "the chief's mail");
    const letter = bodies(mail.messages, email).find((m) => m.includes('>Согласовать</a>'));
    const link = /<a href="([^"]+)"[^>]*>Согласовать<\/a>/.exec(letter)[1];
    assert.equal(new URL(link).origin, new URL(baseURL).origin);
    await step(chief, 'approval-mail', async (page) => {
      await page.goto(link);
      await page.waitForURL((u) => u.pathname === s.demandSheet);
      assert.match(await page.locator('[data-test=current-approval]').innerText(), /Решение принято из почты/);
    });
    // The approval's end leaves the demand to its initiator, who sends it on to the plan.
    await step(initiator, 'approval-end', async (page) => {
      await page.goto(url(`/demand_item/view/${s.demandKey}/`));
      await page.locator('[data-test=demand-state]').waitFor();
      await demandMove(page, 'Отправить на включение в план закупкок');
      assert.equal(await demandState(page), 'Требуется включить в план закупок');
    });
  });

  await road(t, 'the specialist makes a plan and a position of the demand in it', () => step(specialist, 'position', async (page) => {
    s.plan = `ПЗ-${s.tag}`;
    await page.goto(url('/gpz/plans/'));
    await page.getByLabel('Год').fill('2026');
    await page.getByLabel('Наименование').fill(s.plan);
    await page.getByLabel('Тип плана').selectOption({ index: 0 });
    await Promise.all([page.waitForURL((u) => /^\/gpz\/plans\/[^/]+\/$/.test(u.pathname)),
      page.locator('[data-test="add-plan-submit"]').click()]);
    s.planPage = new URL(page.url()).pathname;
    assert.match(await page.locator('[data-test="plan-title"]').innerText(), new RegExp(`${s.plan} \\(2026\\)`));

    // The specialist holds the demand type's rights too: the card offers the position.
    await page.goto(url(`/demand_item/view/${s.demandKey}/`));
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/demand_item/create_gpz/')),
      page.getByRole('link', { name: 'Создать позицию плана' }).click()]);
    const plan = page.getByLabel('План');
    const label = (await plan.locator('option').allTextContents()).find((l) => l.includes(s.plan));
    assert.ok(label, 'the new plan is offered');
    await plan.selectOption({ label });
    await page.getByLabel('Тип документа').selectOption({ label: s.procedureType });
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/gpz/edit_item/')),
      page.getByRole('button', { name: 'Создать позицию плана' }).click()]);
    s.position = new URL(page.url()).pathname;
    assert.match(await page.locator('[data-test="position-title"]').innerText(), new RegExp(`${s.plan}/`));
    assert.match(await page.locator('main, body').first().innerText(), new RegExp(`Канцелярия на 2026 год ${s.tag}`));
    assert.equal(await page.locator('[data-test="line"]').count(), 2);
    // What the portal needs of the position, marked on its form.
    const form = page.locator('[data-test="position-form"]');
    assert.equal(await form.locator('[data-test="eis-required"]').count(), 4);
    await form.getByLabel('Размещение в ЕИС').selectOption({ label: 'Отправлять всегда' });
    await form.getByLabel('НМЦ позиции').fill('12500.50');
    await form.getByLabel('Валюта').selectOption({ label: '[RUB] Российский рубль' });
    await form.getByLabel('Регион поставки').selectOption({ label: 'Москва' });
    await form.getByLabel('Планируемая дата размещения').fill('02.03.2026');
    await form.getByLabel('Срок исполнения договора').fill('30.06.2026');
    await Promise.all([page.waitForURL((u) => u.pathname === s.position), form.locator('[data-test="position-form-save"]').click()]);
    assert.match(await page.locator('[data-test="values"]').innerText(), /Отправлять всегда[\s\S]*Москва/);
    await screenshot(page, 'road-position-form');
    await page.goto(url(`/demand_item/view/${s.demandKey}/`));
    assert.equal(await demandState(page), 'Включено в план закупок');
    await screenshot(page, 'road-position');
  }));

  await road(t, 'the position is approved', async () => {
    await step(specialist, 'position-approval-start', async (page) => {
      await page.goto(url(s.position));
      await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/object_approval/gpz/')),
        page.locator('[data-test="system-link"]', { hasText: 'Лист согласования' }).click()]);
      s.positionSheet = new URL(page.url()).pathname;
      await startApproval(page, s.positionRoute);
    });
    await step(approver, 'position-approval', async (page) => {
      await page.goto(url(s.positionSheet));
      await decide(page, 'approval-next');
    });
    await step(specialist, 'position-approved', async (page) => {
      await page.goto(url(s.position));
      await page.locator('[data-test="position-approval"]', { hasText: 'Согласовано' }).waitFor();
    });
  });

  await road(t, 'the plan is published on the portal', async () => {
    // The specialist marks the plan for the portal on its page.
    await step(specialist, 'plan-mark', async (page) => {
      await page.goto(url(s.planPage));
      await page.getByLabel('Публиковать план в ЕИС').check();
      await Promise.all([page.waitForURL((u) => u.pathname === s.planPage),
        page.locator('[data-test="plan-eis-submit"]').click()]);
      assert.ok(await page.getByLabel('Публиковать план в ЕИС').isChecked(), 'the mark is not kept');
    });
    // The administrator fetches the portal's schemas and sets the plan's period for it.
    const admins = await openBrowser();
    try {
      const setup = await admins.newPage();
      await signIn(setup, '/configurator/integration/schemas/');
      await setup.goto(url('/configurator/integration/schemas/fetch/'));
      const settings = `/configurator/integration/gpz/${s.planPage.split('/')[3]}/`;
      await setup.goto(url(settings));
      await setup.getByLabel('Наименование плана').fill(s.plan);
      await setup.getByLabel('Тип плана').fill('commodity');
      await setup.getByLabel('Начало периода').fill('01.01.2026');
      await setup.getByLabel('Окончание периода').fill('31.12.2026');
      await Promise.all([setup.waitForURL((u) => u.pathname === settings), setup.locator('[data-test="eis-form"] [type=submit]').click()]);
      assert.ok(await setup.locator('[data-test="use-in-eis"]').isChecked(), 'the plan is not marked for the portal');
    } finally {
      await admins.close();
    }
    await step(specialist, 'plan-publication', async (page) => {
      await page.goto(url('/registry/gpz/integration/eis/'));
      const row = page.locator('[data-test="eis-plan"]', { hasText: s.plan });
      await Promise.all([page.waitForURL((u) => u.pathname.includes('/send/')),
        row.locator('[data-test="eis-plan-send"]').click()]);
      const refused = await page.locator('[data-test="eis-error"]').allInnerTexts();
      assert.equal(await page.locator('[data-test="eis-positions"]').innerText(), '1',
        `the position is not in the message: ${JSON.stringify(refused)}`);
      await page.locator('[data-test="eis-confirmed"]').fill('15.01.2026');
      await Promise.all([page.waitForURL((u) => u.pathname === '/registry/gpz/integration/eis/'),
        page.locator('[data-test="eis-send"]').click()]);
      const state = row.locator('[data-test="eis-plan-state"]');
      await waitFor(async () => {
        await reload(page, page.locator('[data-test="eis-refresh"]'));
        return (await state.count()) > 0 && (await state.getAttribute('data-state')) === '5';
      }, 'the plan published', 40);
      await screenshot(page, 'road-plan-published');
    });
  }, { leadsOn: false });

  await road(t, 'a procedure with lots is made of the approved position', () => step(specialist, 'procedure', async (page) => {
    await page.goto(url(s.planPage));
    const position = page.locator('[data-test="position"]');
    assert.equal(await position.count(), 1);
    await position.locator('[data-test="position-check"]').check();
    await page.getByLabel('Предмет процедуры').fill(`Канцелярия ${s.tag}`);
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/procedure/view/')),
      page.locator('[data-test="make-procedure-submit"]').click()]);
    s.procedure = new URL(page.url()).pathname;
    s.procedureKey = s.procedure.split('/')[3];
    const lots = page.locator('[data-test="lot"]');
    assert.equal(await lots.count(), 1);
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/procedure/lots/')),
      lots.first().locator('[data-test="lot-link"]').click()]);
    s.lot = new URL(page.url()).pathname;
    assert.deepEqual((await page.locator('[data-test="line"]').allInnerTexts()).map((r) => s.items.find((i) => r.includes(i))),
      s.items);
    await screenshot(page, 'road-procedure');
  }));

  await road(t, 'two proposals are entered by hand', () => step(specialist, 'proposal-by-hand', async (page) => {
    for (const [supplier, price, shown, day] of [[s.supplier, '26000.50', /^26\s?000[.,]50?$/, '10'],
      [s.supplier2, '24500', /^24\s?500([.,]00?)?$/, '11']]) {
      await page.goto(url(s.lot));
      const form = page.locator('[data-test="add-proposal"]');
      await form.getByLabel('Участник (контрагент из реестра)').selectOption({ label: supplier });
      await form.getByLabel('Цена, руб.').fill(price);
      await form.getByLabel('Дата подачи').fill(`2026-03-${day}`);
      await Promise.all([page.waitForURL((u) => u.pathname === s.lot), form.locator('[data-test="add-proposal-submit"]').click()]);
      const row = page.locator('[data-test="proposal"]', { hasText: supplier });
      await row.waitFor();
      assert.match(await row.locator('[data-test="proposal-price"]').innerText(), shown);
      assert.match(await row.locator('[data-test="proposal-date"]').innerText(), new RegExp(`${day}\\.03\\.2026`));
    }
    assert.equal(await page.locator('[data-test="proposal"]').count(), 2);
  }));

  await road(t, 'a proposal comes from the trading platform through the intake page', () => {
    return step(specialist, 'proposal-platform', async (page) => {
      const procedure = await sql(`SELECT max(id) FROM procedure_1.procedures WHERE organization_id = :'org'
         AND template_id = :'type'`, { org: s.org, type: s.procedureTypeId });
      s.platformSupplier = `ООО Лютик ${s.tag}`;
      await steerBridge('lot', { object: Number(procedure), lot: { Id: 71, OrdNum: 1, StateText: 'Подача заявок' } });
      await steerBridge('proposal', { object: Number(procedure), lot: 71, proposal: {
        Id: randomInt(100000, 900000), OrdNum: 2, StatusName: 'Подана', ProposedPrice: 25500, LastBidPrice: 0,
        Participant: { Id: 2, Name: s.platformSupplier, LETypeId: 1, INN: `78${Date.now() % 100000000}`.padEnd(10, '0'),
          KPP: '780101001', RealAddress: 'Санкт-Петербург', Email: 'lutik@example.org', Phone: 78120000000 },
        ProposalFiles: [], BankGuaranteeFiles: [] } });
      // The procedure goes to the platform first, with the fields its message needs; its
      // proposals come back from there.
      await page.goto(url(s.procedure));
      const form = page.locator('[data-test="procedure-form"]');
      await form.getByLabel('Вид процедуры на площадке').fill('3');
      const customer = form.getByLabel('Заказчик на площадке');
      const units = await customer.locator('option').allTextContents();
      const unit = units.find((u) => u.trim() === s.unit) ?? units.find((u) => u.includes(s.unit));
      assert.ok(unit, `the platform customer offers ${JSON.stringify(units)}, not ${s.unit}`);
      await customer.selectOption({ label: unit });
      await Promise.all([page.waitForURL((u) => u.pathname === s.procedure),
        form.locator('[data-test="procedure-form-save"]').click()]);
      assert.equal(await form.getByLabel('Вид процедуры на площадке').inputValue(), '3');
      await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/registry/procedure/integration/sb/')),
        page.locator('[data-test="system-link"]', { hasText: 'Публикация на торговой площадке' }).click()]);
      const platform = new URL(page.url()).pathname;
      assert.equal(await page.locator('[data-test="sb-total-errors"]').innerText(), '0',
        (await page.locator('[data-test="sb-errors"]').allInnerTexts()).join('\n'));
      await page.getByLabel('Причина изменений').fill('Первая публикация');
      await Promise.all([page.waitForURL((u) => u.pathname === platform), page.locator('[data-test="sb-send"]').click()]);
      await waitFor(async () => {
        await reload(page, page.locator('[data-test="sb-refresh"]'));
        const states = await page.locator('[data-test="sb-message"]').evaluateAll((rows) => rows.map((r) => r.dataset.state));
        return states.at(-1) === '5';
      }, 'the procedure published on the platform', 40);
      await page.goto(url(`/registry/procedure/integration/sb_get_proposals/${s.procedureKey}/`));
      const card = page.locator('[data-test="sb-proposal"]', { hasText: s.platformSupplier });
      await card.locator('[data-test="sb-proposal-choose"]').check();
      await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/procedure/view/')),
        page.locator('[data-test="sb-proposals-take"]').click()]);
      await page.goto(url(s.lot));
      assert.equal(await page.locator('[data-test="proposal"]').count(), 3);
      await page.locator('[data-test="proposal"]', { hasText: s.platformSupplier }).waitFor();
    });
  }, { leadsOn: false });

  await road(t, 'the commission sits with its quorum and votes', () => step(specialist, 'commission', async (page) => {
    await page.goto(url('/configurator/commission/'));
    await page.getByRole('link', { name: 'Добавить комиссию' }).click();
    s.commission = `Закупочная ${s.tag}`;
    await page.getByLabel('Название комиссии').fill(s.commission);
    await page.getByLabel('Кворум, % голосов').fill('75');
    await page.getByLabel('Активна').check();
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Сохранить' }).click()]);
    await page.getByRole('link', { name: 'Члены комиссии' }).click();
    await addMember(page, s.specialist.last, 'Председатель комиссии', '2');
    await addMember(page, s.second.last, 'Член комиссии', '1');
    await addMember(page, s.third.last, 'Член комиссии', '1');

    await page.goto(url(s.procedure));
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/sessions/')),
      page.locator('[data-test="system-link"]', { hasText: 'Комиссия: заседания' }).click()]);
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Создать заседание' }).click()]);
    await page.getByRole('button', { name: 'Информация о заседании' }).click();
    const box = page.locator('.app-jform');
    await box.getByLabel('Место заседания комиссии').fill('Зал 1');
    await box.getByLabel('Дата и время проведения заседания').fill('20.03.2026 10:00');
    await box.getByLabel('Очная', { exact: true }).check();
    await box.getByLabel('Выберите комиссию').selectOption({ label: s.commission });
    await saveJform(page);
    // Two of four votes present: no quorum; all present: the quorum.
    await page.getByRole('button', { name: 'Присутствующие' }).click();
    await box.getByLabel(new RegExp(`Присутствует: ${s.second.last}`)).check();
    await box.getByLabel(new RegExp(`Присутствует: ${s.third.last}`)).check();
    await saveJform(page);
    await page.locator('[data-test="session-quorum"]', { hasText: 'нет' }).waitFor();
    await page.getByRole('button', { name: 'Присутствующие' }).click();
    await box.getByLabel(new RegExp(`Присутствует: ${s.specialist.last}`)).check();
    await saveJform(page);
    await page.locator('[data-test="session-quorum"]', { hasText: 'есть' }).waitFor();
    for (const supplier of [s.supplier, s.supplier2]) {
      const entry = page.locator('[data-test="agenda-entry"]', { hasText: supplier });
      await entry.locator('[data-test="add-decision"]').selectOption({ label: 'Допустить заявку участника' });
      await page.waitForEvent('load');
    }
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Начать заседание' }).click()]);
    for (const supplier of [s.supplier, s.supplier2]) {
      await page.locator('[data-test="agenda-entry"]', { hasText: supplier }).locator('[data-test="vote"]').click();
      const voting = page.locator('.modal.show');
      await voting.locator('[data-test="voting-form"]').waitFor();
      const pro = voting.locator('input[type="radio"][value="pro"]');
      for (let i = 0; i < await pro.count(); i += 1) await pro.nth(i).check();
      await voting.locator('[data-test="dialog-save"]').click();
      await voting.locator('[data-test="voting-form"] input[value="pro"]:checked').first().waitFor();
      await voting.getByRole('button', { name: 'Закрыть' }).last().click();
      await voting.waitFor({ state: 'hidden' });
    }
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Завершить заседание' }).click()]);
    await page.getByRole('link', { name: 'Архив заседаний' }).click();
    const archived = page.locator('[data-test="archived-session"]');
    assert.equal(await archived.count(), 1);
    await Promise.all([page.waitForNavigation(), archived.getByRole('link').click()]);
    assert.equal((await page.locator('[data-test="session-state"]').textContent()).trim(), 'Заседание завершено');
    assert.equal(await page.getByText('Допустить заявку участника').count() >= 2, true);
    // The secretary carries the session's admissions to the lot's proposals on the lot's page.
    for (const supplier of [s.supplier, s.supplier2]) {
      await page.goto(url(s.lot));
      const row = page.locator('[data-test="proposal"]', { hasText: supplier });
      await reload(page, row.locator('[data-test="proposal-approve"]'));
      await page.locator('[data-test="proposal"]', { hasText: supplier }).locator('[data-test="proposal-approve"]:disabled')
        .waitFor();
    }
    await screenshot(page, 'road-session');
  }));

  await road(t, 'the proposals are scored on the criteria and the lot ranked', () => step(specialist, 'criteria', async (page) => {
    await page.goto(url(s.procedure));
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/criteria/procedure/')),
      page.locator('[data-test="system-link"]', { hasText: 'Критерии оценки' }).click()]);
    const criteria = new URL(page.url()).pathname;
    for (const [name, weight] of [['Цена', '70'], ['Срок поставки', '30']]) {
      await page.locator('[data-test=add-criterion]').click();
      const box = await dialog(page, 'Добавить критерий');
      await box.getByLabel('Название критерия').fill(name);
      await box.getByLabel('Вес критерия в процентах').fill(weight);
      await submitAndReload(page, box, 'Добавить');
    }
    for (const [supplier, scores] of [[s.supplier, ['6', '9']], [s.supplier2, ['8', '5']]]) {
      await page.goto(url(criteria));
      await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/criteria/proposal/')),
        page.locator('[data-test=proposal]', { hasText: supplier }).getByRole('link', { name: 'Оценки' }).click()]);
      for (const [criterion, value] of [['Цена', scores[0]], ['Срок поставки', scores[1]]]) {
        await page.locator('[data-test=score-row]', { hasText: criterion }).getByRole('link', { name: 'Оценить' }).click();
        const box = await dialog(page, `Оценка по критерию ${criterion}`);
        await box.getByLabel('Оценка в баллах').fill(value);
        await submitAndReload(page, box, 'Сохранить');
      }
    }
    // 8 × 70 % + 5 × 30 % for the second supplier's.
    assert.equal(await page.locator('[data-test=sum]').innerText(), '7.1');
    await page.locator('[data-test=tab-ranking]').click();
    await page.locator('[data-test=not-ranked]').waitFor();
    await reload(page, page.locator('[data-test=rank]'));
    await page.locator('[data-test=place-proposal]').first().waitFor();
    // The lower price ranks first: the second proposal's 24 500 before the first's 26 000,50.
    assert.deepEqual(await page.locator('[data-test=place-proposal]').allInnerTexts(), ['№ 2', '№ 1']);
    await screenshot(page, 'road-ranking');
  }));

  await road(t, 'a contract is made from the winning lot with its schedules and a closing document', () =>
    step(specialist, 'contract', async (page) => {
      await page.goto(url(s.lot));
      await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/contract/add/')),
        page.locator('[data-test="system-link"]', { hasText: 'Договор по лоту' }).click()]);
      const offered = (await alias(page, 'proposal').locator('option').allInnerTexts()).filter((o) => o.trim());
      const winner = offered.find((o) => o.includes(s.supplier2));
      assert.match(winner, /Место: 1/);
      await alias(page, 'proposal').locator('select').selectOption({ label: winner });
      await alias(page, 'contract_type').locator('select').selectOption({ label: s.contractType });
      s.contract = `Д-${s.tag}`;
      await alias(page, 'contract_number').locator('input').fill(s.contract);
      await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/contract/edit/')),
        page.locator('[data-test="contract-create"]').click()]);
      s.contractKey = new URL(page.url()).pathname.split('/')[3];

      await reload(page, contractMenu(page, 'Спецификация'));
      await specRows(page).first().waitFor();
      assert.equal(await specRows(page).count(), 2);

      await reload(page, contractMenu(page, 'График платежей'));
      await addStage(page, { ordinal_number: '1', step_number: '1', note: `Аванс ${s.tag}` });
      await addStage(page, { ordinal_number: '2', step_number: '2', note: 'Окончательный расчёт' });
      assert.equal(await page.locator('[data-test="table-row"]').count(), 2);
      await reload(page, contractMenu(page, 'График поставок'));
      await addStage(page, { ordinal_number: '1', step_number: 'П-1', note: 'Вся партия' });
      assert.equal(await page.locator('[data-test="table-row"]').count(), 1);

      await reload(page, contractMenu(page, 'График платежей'));
      const advance = page.locator('[data-test="table-row"]').filter({ hasText: `Аванс ${s.tag}` });
      await reload(page, advance.locator('[data-test="table-action"]', { hasText: 'Добавить закрывающий документ' }));
      for (const [name, value] of Object.entries({ ordinal_number: '1', step_number: '1', doc_note: `Акт ${s.tag}` }))
        await alias(page, name).locator('input').fill(value);
      await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="contract-save"]').click()]);
      await page.locator('[data-test="table-grid"]').waitFor();
      await reload(page, contractMenu(page, 'Закрывающие документы'));
      const act = page.locator('[data-test="table-row"]').filter({ hasText: `Акт ${s.tag}` });
      await act.locator('[data-test="table-stages"]').getByRole('link').first().waitFor();
      await screenshot(page, 'road-contract-closing');
    }));

  await road(t, 'a DOCX is made from the container template and opened', () => step(specialist, 'docx', async (page) => {
    await page.goto(url(`/contract/view/${s.contractKey}/`));
    await reload(page, contractMenu(page, 'Контейнеры документов'));
    let row = page.locator('[data-test="dc-row"]', { hasText: s.container });
    if (await row.count() === 0) {
      await page.locator('[data-test="dc-add"]').click();
      const box = page.locator('.app-jform.show');
      await box.locator('select').selectOption({ label: s.container });
      await box.getByRole('button', { name: 'Добавить', exact: true }).click();
    }
    row = row.first();
    await row.waitFor();
    const title = (await row.locator('[data-test="dc-title"]').innerText()).trim();
    await row.locator('[data-test="dc-template"]').selectOption({ label: s.template });
    const [download] = await Promise.all([page.waitForEvent('download'), row.locator('[data-test="dc-generate"]').click()]);
    assert.equal(download.suggestedFilename(), `${title} - ${s.template}`);
    const xml = unzipEntry(await readFile(await download.path()), 'word/document.xml');
    assert.match(xml, new RegExp(`Акт по договору ${s.contract}: ${title}`));
  }), { leadsOn: false });
  await road(t, 'the registries find, filter, sort, search, keep a filter set and export', () =>
    step(specialist, 'registries', async (page) => {
      const total = async () => (await page.locator('[data-test="total"]').innerText()).trim();
      const rows = page.locator('[data-test="row"]');
      // The demand and the position in theirs.
      await page.goto(url('/registry/demands/'));
      await page.locator('[data-test="q"]').fill(s.demandNumber);
      await reload(page, page.getByRole('button', { name: 'Найти' }));
      assert.equal(await total(), '1');
      // Its cells read as words: the state's title and the author's name.
      const demand = await rows.first().innerText();
      assert.match(demand, /Включено в план закупок/);
      assert.match(demand, new RegExp(s.initiator.last));
      assert.doesNotMatch(demand, /map\[/);

      // The contracts: the road's own, filtered by state, sorted, the set kept, exported.
      await page.goto(url('/registry/contracts/'));
      assert.equal(await total(), '1');
      assert.match(await rows.first().locator('a').first().getAttribute('href'), new RegExp(s.contractKey));
      const state = page.locator('[data-alias="state"] select');
      await state.selectOption({ label: 'Исполнение' });
      await reload(page, page.locator('[data-test="apply"]'));
      assert.equal(await total(), '0');
      await page.locator('[data-alias="state"] select').selectOption({ label: 'Проект' });
      await reload(page, page.locator('[data-test="apply"]'));
      assert.equal(await total(), '1');
      const sort = page.locator('[data-test="sort"]');
      const choices = await sort.locator('option').evaluateAll((os) => os.map((o) => o.value).filter(Boolean));
      assert.ok(choices.length > 0, 'the registry offers no sort');
      await Promise.all([page.waitForEvent('load'), sort.selectOption(choices.at(-1))]);
      assert.equal(await page.locator('[data-test="sort"]').inputValue(), choices.at(-1));
      await page.locator('[data-test="save-set"]').click();
      await page.locator('[data-test="set-name"]').fill(`Мой договор ${s.tag}`);
      await reload(page, page.locator('[data-test="set-save"]'));
      await page.goto(url('/registry/contracts/'));
      await reload(page, page.locator('[data-test="apply-set"]', { hasText: `Мой договор ${s.tag}` }));
      assert.equal(await total(), '1');
      const shown = await rows.count();
      const [file] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test="export"]').click()]);
      const sheet = sheetRows(await readFile(await file.path()));
      const column = sheet[1].indexOf('Статус договора');
      assert.ok(column >= 0, `labels: ${sheet[1]}`);
      assert.equal(sheet.length - 2, shown);
      assert.deepEqual(sheet.slice(2).map((r) => r[column]), ['Проект']);
      await screenshot(page, 'road-registry');
    }), { leadsOn: false });
  await road(t, 'the tasks wait on their desks and the dashboard counts them', async () => {
    // Each stage of the demand's route set its participant a task that leads to the demand.
    for (const [desk, who] of [[approver, s.approver], [chief, s.chief]]) {
      await step(desk, `desk-${who.login}`, async (page) => {
        await page.goto(url('/dashboard/'));
        const tasks = page.locator('[data-test="task"]', { hasText: 'Согласовать' });
        const open = await tasks.count();
        assert.ok(open >= 1, `${who.login} has no approval task`);
        assert.equal(await page.locator('[data-test="w1-total"]').innerText(), String(open),
          'the widget of tasks to approve counts them');
        await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/tasks/task/')), tasks.first().locator('a').click()]);
        assert.match(await page.locator('body').innerText(), new RegExp(`Канцелярия на 2026 год ${s.tag}|${s.demandNumber}`));
      });
    }
    await step(initiator, 'desk-initiator', async (page) => {
      await page.goto(url('/dashboard/'));
      assert.equal(await page.locator('[data-test="task"]', { hasText: 'Согласовать' }).count(), 0);
      assert.equal(await page.locator('[data-test="w1-total"]').innerText(), '0');
    });
  }, { leadsOn: false });

  await road(t, "the contract's business log tells its story", () => step(specialist, 'log', async (page) => {
    await page.goto(url(`/contract/view/${s.contractKey}/`));
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/bl/contract/')),
      contractMenu(page, 'Журнал событий').click()]);
    await page.locator('[data-test="bl-page"]').waitFor();
    const types = await page.locator('[data-test="bl-entry"]').evaluateAll((r) => r.map((e) => e.dataset.type));
    assert.ok(types.includes('create'), types.join(','));
    assert.match(await page.locator('[data-test="bl-objects"]').innerText(), /Этап|плат/i);
  }), { leadsOn: false });
  await road(t, 'a report is shown on the refreshed data', () => step(specialist, 'report', async (page) => {
    await page.goto(url('/reports/'));
    await Promise.all([page.waitForURL((u) => u.pathname === '/reports/update/'), page.locator('[data-test="refresh"]').click()]);
    await page.goto(url('/reports/'));
    await Promise.all([page.waitForURL((u) => u.pathname === '/reports/inside/1/'),
      page.locator('[data-test="report-inside-1"]').click()]);
    await page.locator('[data-test="year"]').fill(String(new Date().getFullYear()));
    await page.locator('[data-test="quarters"]').selectOption(['1', '2', '3', '4']);
    await reload(page, page.locator('[data-test="show"]'));
    // The data are as of the refresh just made, in the user's own time.
    const today = new Date().toLocaleDateString('ru-RU', { timeZone: 'Europe/Moscow' });
    assert.match(await page.locator('[data-test="on-time"]').innerText(), new RegExp(`Данные на ${today.replace(/\./g, '\\.')}`));
    await page.locator('[data-test="report"], [data-test="errors"]').first().waitFor();
  }), { leadsOn: false });

  await road(t, 'the main pages fit a phone', () => step(specialist, 'phone', async () => {
    const page = await specialist.open(phone);
    for (const [where, control] of [
      ['/dashboard/', '[data-test="tasks"]'],
      [`/demand_item/view/${s.demandKey}/`, '[data-test="demand-state"]'],
      [s.demandSheet, '[data-test=current-approval]'],
      [s.position, '[data-test="position-title"]'],
      [s.procedure, '[data-test="lot"]'],
      [`/contract/view/${s.contractKey}/`, '[data-test="contract-state-current"]'],
      ['/registry/contracts/', '[data-test="apply"]'],
    ]) {
      await page.goto(url(where));
      const overflow = await sidewaysOverflow(page);
      if (overflow > 0) await screenshot(page, `road-phone${where}`);
      assert.equal(overflow, 0, `${where} is ${overflow}px wider than the window`);
      const box = await page.locator(control).first().boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= phone.width + 1, `${control} of ${where} is out of reach`);
    }
    await specialist.open();
  }), { leadsOn: false });
});
