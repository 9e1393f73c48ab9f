// Before an approval starts, the page asks the route's stages for their extra choices through
// "/xhr/": a stage whose users are chosen at start offers a user element, which the page
// script shows. Nothing else of the approval client is reachable from the browser, and a post
// from another site is refused.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('a page script shows the user element of a stage chosen at start', async (t) => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  if (!canQuery()) return t.skip('no database access for drawing a route (TOLM_PG_* not set)');
  const tag = randomBytes(4).toString('hex');
  const route = Number(await sql(
    `INSERT INTO approval.routes (organization_id, name, active, object_list_json)
     SELECT organization_id, :'name', 1, '["demand"]' FROM passport.users WHERE user_login = :'login'
     RETURNING id`,
    { name: `Маршрут ${tag}`, login: admin.login },
  ));
  const [chosen, fixed] = [`nd-${tag}`, `us-${tag}`];
  await sql(
    `INSERT INTO approval.route_stages (guid, routes_id, name, entity) VALUES
       (:'chosen', :'route', 'Выбор при запуске', 'ev_not_defined'), (:'fixed', :'route', 'Юрист', 'ev_user')`,
    { chosen, fixed, route },
  );

  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await signIn(page, '/dashboard/');
    await page.addScriptTag({ url: url('/static/js/xhr.js') });
    const form = await page.evaluate(async (id) => {
      const answer = await window.Xhr.call('approvalObject.RouteInitForm', { id, oi: 'not-an-id', o: 'demand' });
      // What a start dialog does with it: one labelled input per element.
      const box = document.createElement('form');
      box.id = 'route-start';
      for (const step of answer.Result) {
        for (const el of step.Form) {
          const label = document.createElement('label');
          label.textContent = `${step.StepName}: ${el.l}`;
          const input = document.createElement('input');
          input.name = el.n;
          label.append(input);
          box.append(label);
        }
      }
      document.body.append(box);
      return answer;
    }, route);
    assert.equal(form.Error, '');
    assert.deepEqual(form.Result.map((s) => [s.Guid, s.Type]), [[chosen, 'ev_not_defined']]);
    assert.deepEqual(form.Result[0].Form.map((e) => [e.l, e.t, e.n]),
      [['Добавить пользователя', 'users[]', `${chosen}_user_id`]]);
    const input = page.getByLabel('Выбор при запуске: Добавить пользователя');
    await input.waitFor();
    assert.equal(await input.getAttribute('name'), `${chosen}_user_id`);

    // The client's other methods are no browser methods.
    const approve = await page.evaluate(() => window.Xhr.call('approvalObject.Approve', {
      object: 'demand', id: 1, action: 'approval-withdraw', user: { i: 1 },
    }).then(() => 'resolved', (e) => e.message));
    assert.equal(approve, 'Неизвестный метод');
    assert.deepEqual(errors, []);
  } catch (e) {
    await screenshot(page, 'approval-start-form-failure');
    throw e;
  } finally {
    await page.close();
  }
});

test('a post from another site reaches no approval method', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  try {
    await signIn(page, '/dashboard/');
    const d = JSON.stringify({ m: 'approvalObject.RouteInitForm', p: { id: 1, oi: '', o: 'demand' } });
    const foreign = await page.context().request.post(url('/xhr/'), {
      headers: { Origin: 'https://elsewhere.example' },
      form: { d },
    });
    assert.equal(foreign.status(), 403);
    const own = await page.context().request.post(url('/xhr/'), { form: { d } });
    assert.equal(own.status(), 200);
    assert.equal((await own.json()).Error, '');
  } finally {
    await page.close();
  }
});
