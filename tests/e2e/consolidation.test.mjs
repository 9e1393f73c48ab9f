// A new user consolidates two demands into a plan position through the JSON calls the position's
// page script makes: opens the session, picks the demands, asks a line's quantity, passes the
// lines (the second combined into the first's position line), takes one out again, stops, and
// reads the session list; a user without the consolidation right on a position is refused by
// every call, and a post from another site is refused before any handler runs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Ids in addresses as the application scrambles them: the decimal text XORed with the
// installation's key, in URL-safe base64 without padding.
function scrambler() {
  const config = process.env.CONFIG ? readFileSync(process.env.CONFIG, 'utf8') : '';
  const key = /url-id-key:\s*"([^"]+)"/.exec(config)?.[1];
  if (!key) return null;
  return (id) => {
    const text = Buffer.from(String(id));
    const k = Buffer.from(key);
    return Buffer.from(text.map((b, i) => b ^ k[i % k.length])).toString('base64url');
  };
}

// One call of the outside back end's stand-in.
async function backend(method, params) {
  const r = await fetch(process.env.PHP_BALANCER, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ v: '2', id: '1', m: method, p: params }),
  });
  const body = await r.json();
  if (!body.r) throw new Error(`${method}: ${JSON.stringify(body)}`);
  return body.r;
}

// A user with the route rights of demands and plan positions and a role that the procedure type
// grants "gpz_consolidate" in the position's first state; a plan with two positions, one of that
// type and one of a type granting nothing; two demands waiting for consolidation, one line each.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_consolidation');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{14000,6001}')
     RETURNING role_id`, { org, name: `Консолидация ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });
  const type = (rights) => sql(
    `INSERT INTO configurator.procedure_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb) RETURNING id`,
    { name: `Закупка ${tag}`, org, meta: JSON.stringify({ access_gpz: { state_initial: rights } }) });
  const open = await type([`${role}_gpz_consolidate`, `${role}_gpz_view`]);
  const closed = await type([`${role}_gpz_view`]);
  const plan = await sql(`INSERT INTO gpz.gpz (organization_id, number, title, year) VALUES (:'org', :'n', 'План', 2026)
     RETURNING id`, { org, n: `П-${tag}` });
  const position = (template) => backend('Gpz\\Front.createGPZItem',
    { user: Number(user.id), data: { gpz_id: Number(plan), template_id: Number(template) }, values: {} });
  const target = (await position(open)).insertId;
  const refused = (await position(closed)).insertId;

  const demand = async (subject, number, quantity) => {
    const meta = {
      n: number,
      cs: { ID: 2, Title: 'Требует консолидации', Alias: 'state_consolidation_required', Group: '', Ideal: false },
      form_values: { tender_object: { v: subject, l: '' } },
    };
    const id = await sql(`INSERT INTO demand.items (organization_id, user_id, meta_info)
       VALUES (:'org', :'user', :'meta'::jsonb) RETURNING id`, { org, user: user.id, meta: JSON.stringify(meta) });
    const line = await sql(
      `INSERT INTO specification.items (object, quantity, stock_list_id, stock_list_label, okei_id, okved_id, okdp_id)
       VALUES (specification.get_working_object('demand', :'id', :'org'), :'q'::numeric, 7, 'Бумага А4', 796,
               '{1}', '{1}') RETURNING item_id`, { id, org, q: quantity });
    return { id, line };
  };
  const first = await demand(`Бумага офисная ${tag}`, `${tag}-1`, '0.1');
  const second = await demand(`Бумага офисная ${tag}`, `${tag}-2`, '0.2');
  return { user, tag, target, refused, first, second };
}

// A call of the page script: the answer's JSON.
function call(page, path, form) {
  return page.evaluate(async ({ path, form }) => {
    const init = { credentials: 'same-origin' };
    if (form) {
      init.method = 'POST';
      init.body = new URLSearchParams(form);
    }
    const r = await fetch(path, init);
    return r.json();
  }, { path, form });
}

test('a new user consolidates two demands into a plan position', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  if (!process.env.PHP_BALANCER) return t.skip('no back-end stand-in (PHP_BALANCER not set)');
  const scramble = scrambler();
  if (!scramble) return t.skip('no url-id-key in CONFIG');
  const s = await seed();
  const pos = scramble(s.target);
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, s.user.login, s.user.password);

    const started = await call(page, `/consolidation/init/${pos}/`);
    assert.equal(started.err, null);
    assert.ok(started.cid > 0);

    // The pick list offers both demands; picking posts the demand's plain id.
    const picked = await call(page, `/demand_item/list_json/${pos}/?q=${encodeURIComponent(`бумага ${s.tag}`)}`);
    assert.equal(picked.s, true);
    assert.equal(picked.t, 'Выбор потребности');
    const offered = picked.e[0].v.map((row) => String(row.id)).sort();
    assert.deepEqual(offered, [s.first.id, s.second.id].sort());
    assert.equal(picked.e[0].v[0].href.startsWith('/demand_item/view/'), true);
    for (const d of [s.first, s.second])
      assert.deepEqual(await call(page, `/demand_item/list_json/${pos}/`, { id: d.id }), { context: false, event: true });
    assert.deepEqual(await call(page, `/demand_item/list_json/${pos}/`, { id: 'abc' }),
      { e: 'Не удалось разобрать идентификатор потребности', s: false });

    // The quantity form offers the line's whole rest; its post passes the figures on.
    const form = await call(page, `/consolidation/single/${pos}/${s.first.line}`);
    assert.equal(form.t, 'Укажите количество');
    assert.equal(form.e[0].v, '0.1');
    const quantity = await call(page, `/consolidation/single/${pos}/${s.first.line}`, { [form.e[0].n]: '0.1' });
    assert.deepEqual(quantity, { e: null, event: true, quantity: 0.1, idList: `[${s.first.line}]` });
    const tooMuch = await call(page, `/consolidation/single/${pos}/${s.first.line}`, { [form.e[0].n]: '0.100001' });
    assert.equal(tooMuch.e, 'Указанное количество больше возможного объема для распределения');

    assert.deepEqual(await call(page, `/consolidation/consolidate/${pos}`,
      { idList: quantity.idList, quantity: '0.1', combine: 'false' }), { e: null, event: true });
    const combinable = await call(page, `/consolidation/check_combinations/${pos}`, { i: `[${s.second.line}]` });
    assert.equal(combinable.e, null);
    assert.equal(combinable.canCombine.length, 1);
    assert.equal(combinable.canCombine[0].numeric, 0.1);
    assert.deepEqual(await call(page, `/consolidation/consolidate/${pos}`,
      { idList: `[${s.second.line}]`, quantity: '0.2', combine: 'true' }), { e: null, event: true });
    // Exact: 0.1 and 0.2 make one line of 0.3.
    assert.equal(await sql(`SELECT string_agg(trim_scale(i.quantity)::text, ',') FROM specification.items i
       JOIN specification.objects o ON o.object_id = i.object WHERE o.entity = 'gpz' AND o.entity_id = :'id'
       AND NOT i.deleted`, { id: s.target }), '0.3');

    // The first line goes out again: the second demand alone contributes.
    assert.deepEqual(await call(page, `/consolidation/exterminate_items/${pos}`, { ids: `[${s.first.line}]` }),
      { e: null, s: true });
    const listed = await call(page, `/demand_item/selected_list_json/${pos}/`);
    assert.equal(listed.length, 2);
    const second = listed.find((row) => String(row.id) === s.second.id);
    assert.deepEqual(JSON.parse(second.ConsolidationState), { a: 0, q: 0.2 });
    assert.equal(second.cryptId, scramble(s.second.id));

    assert.deepEqual(await call(page, `/consolidation/stop/${pos}/`), { err: null, cid: 0, active: 'False' });
    const state = (id) => sql(`SELECT meta_info #>> '{cs,Alias}' FROM demand.items WHERE id = :'id'`, { id });
    assert.equal(await state(s.first.id), 'state_excluded');
    assert.equal(await state(s.second.id), 'state_planned');
    const kept = await call(page, `/demand_item/selected_list_json/${pos}/`);
    assert.deepEqual(kept.map((row) => String(row.id)), [s.second.id]);
    await screenshot(page, 'consolidation-done');

    // Without the right on the position every call is refused and nothing changes.
    const other = scramble(s.refused);
    const refusals = [
      [`/consolidation/init/${other}/`, undefined, { err: 'NOT_ALLOWED', cid: null }],
      [`/consolidation/stop/${other}/`, undefined, { err: 'NOT_ALLOWED', cid: null }],
      [`/consolidation/single/${other}/${s.second.line}`, undefined, { error: 'NOT_ALLOWED', cid: null }],
      [`/consolidation/check_combinations/${other}`, { i: '[]' }, { error: 'NOT_ALLOWED', cid: null }],
      [`/consolidation/consolidate/${other}`, { idList: `[${s.second.line}]`, silence: 'true' },
        { error: 'NOT_ALLOWED', cid: null }],
      [`/consolidation/exterminate_items/${other}`, { ids: `[${s.second.line}]` }, { error: 'NOT_ALLOWED', cid: null }],
      [`/demand_item/list_json/${other}/`, { id: s.first.id }, { e: 'NOT_ALLOWED', s: false }],
    ];
    for (const [path, form, want] of refusals) assert.deepEqual(await call(page, path, form), want, path);
    assert.equal(await sql(`SELECT count(*) FROM consolidation.sessions WHERE gpz_item_id = :'id'`, { id: s.refused }),
      '0');

    // Another site's post with the user's cookies is refused before any handler runs.
    const foreign = await page.context().request.post(url(`/consolidation/consolidate/${pos}`), {
      headers: { Origin: 'https://elsewhere.example' },
      form: { idList: `[${s.second.line}]`, silence: 'true' },
    });
    assert.equal(foreign.status(), 403);
    assert.deepEqual(failures, []);
  } catch (e) {
    await screenshot(page, 'consolidation-failure');
    throw e;
  } finally {
    await page.close();
  }
});
