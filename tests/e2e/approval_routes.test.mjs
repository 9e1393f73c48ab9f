// The route designer lives outside the system and reaches the service "approval" only through
// the administrators' relay: a page script draws a route and reads it back, and the relay
// refuses an ordinary user, a post from another site, and anything of another organisation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

// A known stage condition of the catalogue.
const alias = 'cnd_doc_cont__is_not_approved_any_document';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Posts one call of the protocol through the relay from the page; the reply line, parsed when
// it is JSON.
function relay(page, method, params) {
  return page.evaluate(async ([m, p]) => {
    const response = await fetch('/bridge/approval/', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ m: `approval.${m}`, p }),
    });
    const text = await response.text();
    try {
      return { status: response.status, body: JSON.parse(text) };
    } catch {
      return { status: response.status, body: text };
    }
  }, [method, params]);
}

// The result of a call that must succeed.
async function ok(page, method, params) {
  const reply = await relay(page, method, params);
  assert.equal(reply.status, 200, `${method}: ${JSON.stringify(reply)}`);
  assert.ok(reply.body && typeof reply.body === 'object' && 'r' in reply.body, `${method}: ${JSON.stringify(reply)}`);
  return reply.body.r;
}

test('an administrator draws a route through the relay and reads it back', async (t) => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  // The relay passes only participants of the administrator's own organisation: they are made here.
  if (!canQuery()) return t.skip('no database access for the route participants (TOLM_PG_* not set)');
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await signIn(page, '/dashboard/');
    const org = Number(await sql(`SELECT organization_id FROM passport.users WHERE user_login = :'login'`,
      { login: admin.login }));
    const lawyers = [Number((await addUser('e2e_lawyer')).id), Number((await addUser('e2e_lawyer')).id)];
    const commission = Number(await sql(
      `INSERT INTO commissions.commissions (commission_name, organization_id) VALUES ('Комиссия e2e', :'org')
       RETURNING id`, { org }));
    const tag = randomBytes(4).toString('hex');
    const saved = await ok(page, 'SaveRoute', {
      conditions: { id: 0, organization_id: String(org), name: `Маршрут ${tag}`, active: '1',
        demand_templates: [1], org_id: [String(org)] },
    });
    const route = saved.result.Id;
    assert.ok(route > 0);
    assert.deepEqual(saved.result.Route_consumers, [{ Organization_id: org, Routes_id: route }]);

    const [one, two] = [`s1-${tag}`, `s2-${tag}`];
    for (const [guid, name, data] of [
      [one, 'Юрист', { approval_entity_type: 'ev_user', approval_user: lawyers.map(String) }],
      [two, 'Комиссия', { approval_entity_type: 'ev_commission', approval_commission: [commission] }]]) {
      assert.equal(await ok(page, 'SaveRouteStep', {
        decisions: ['approval-next', 'approval-fail'],
        can_be_paused: true,
        conditions: { data: { id: guid, routes_id: String(route), name, deadline: '3', ...data } },
      }), true);
    }
    assert.equal(await ok(page, 'SaveStepCondSettings', { id: one, v: { [alias]: { context: '{"container_type":[2]}' } } }), 1);
    const arrows = [['started-block', one], [one, two], [two, 'accepted-block']].map(([from, to], i) => ({
      Out: { Guid: from }, In: { Guid: to, Position: { Top: 100 * (i + 1), Left: 50 } }, Type: 'success',
    }));
    assert.equal(await ok(page, 'SaveConnections', { conditions: { id: route, data: JSON.stringify(arrows) } }), true);

    const steps = await ok(page, 'GetRouteSteps', { conditions: { id: route } });
    assert.equal(steps.error, undefined);
    assert.deepEqual(steps.result.map((s) => s.Guid).sort(), [one, two].sort());
    assert.deepEqual(steps.connections.map((c) => `${c.Out}>${c.In}:${c.Type}`),
      [`started-block>${one}:success`, `${one}>${two}:success`, `${two}>accepted-block:success`]);
    const first = await ok(page, 'GetRouteStep', { conditions: { id: one } });
    assert.deepEqual(first.entityValues.map((u) => u.Object_id), lawyers);
    assert.deepEqual(first.route.MetaInfo.cond, [{ alias, context: { container_type: [2] } }]);
    assert.equal(first.route.Top, 100);
    const list = await ok(page, 'GetRouteList', { conditions: { organization_id: org } });
    assert.ok(list.result.some((r) => r.Id === route && r.ObjectList.includes('demand')));

    // Another organisation's routes, or its user on this route's stage: refused, nothing saved.
    const [stranger, elsewhere] = (await sql(
      `WITH o AS (SELECT nextval('subdivisions.organization_id_seq') AS id),
       s AS (INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,
               subdivision_path, is_head)
             SELECT id, id, 'Чужая', id::text::ltree, true FROM o RETURNING organization_id, subdivision_id)
       INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,
         is_admin, user_roles, user_groups, timezone_id)
       SELECT organization_id, subdivision_id, :'login', :'login' || '@example.org', 'Чужой', false, '{}', '{}', 3
         FROM s RETURNING user_id::text || ':' || organization_id::text`, { login: `e2e_stranger_${tag}` }))
      .split(':').map(Number);
    const forbidden = { s: false, e: 'FORBIDDEN' };
    assert.deepEqual((await relay(page, 'GetRouteList', { conditions: { organization_id: elsewhere } })).body,
      forbidden);
    assert.deepEqual((await relay(page, 'SaveRouteStep', {
      conditions: { data: { id: one, routes_id: String(route), name: 'Юрист', deadline: '3',
        approval_entity_type: 'ev_user', approval_user: [String(stranger)] } },
    })).body, forbidden);
    const again = await ok(page, 'GetRouteStep', { conditions: { id: one } });
    assert.deepEqual(again.entityValues.map((u) => u.Object_id), lawyers);
    assert.deepEqual(errors, []);
  } catch (e) {
    await screenshot(page, 'approval-routes-failure');
    throw e;
  } finally {
    await page.close();
  }
});

test('the relay refuses an ordinary user and a post from another site', async (t) => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  try {
    // Another site's page posting with the administrator's cookies.
    await signIn(page, '/dashboard/');
    const foreign = await page.context().request.post(url('/bridge/approval/'), {
      headers: { Origin: 'https://elsewhere.example', 'Content-Type': 'application/json' },
      data: JSON.stringify({ m: 'approval.GetRouteList', p: { conditions: { organization_id: 1 } } }),
    });
    assert.equal(foreign.status(), 403);
  } finally {
    await page.close();
  }

  if (!canQuery()) return t.skip('no database access for adding a user (TOLM_PG_* not set)');
  const user = await addUser('e2e_approval');
  const other = await openBrowser();
  try {
    const page2 = await other.newPage();
    await page2.goto(url('/login/?url=%2Fusage%2F'));
    await page2.getByLabel('Логин').fill(user.login);
    await page2.getByLabel('Пароль').fill(user.password);
    await Promise.all([page2.waitForURL((u) => u.pathname === '/usage/'),
      page2.getByRole('button', { name: 'Войти' }).click()]);
    const reply = await relay(page2, 'GetRouteList', { conditions: { organization_id: 1 } });
    assert.deepEqual(reply.body, { s: false, e: 'FORBIDDEN' });
  } finally {
    await other.close();
  }
});
