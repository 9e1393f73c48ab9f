// A user who raises demands of a type of his own: a route role with the demand pages, a document
// role holding every card right in every state (and new demands), the type numbered
// "<prefix>-<tag>-n" and an active group of 2026.
import { randomBytes, randomInt } from 'node:crypto';
import { addUser, sql } from './db.mjs';

export const demandStates = ['state_initial', 'state_consolidation_required', 'state_distributed_partially',
  'state_consolidating', 'state_planned', 'state_excluded', 'state_not_actual', 'state_progress', 'state_finished'];

export async function demandBuyer(login, { roleName, groupName, numberPrefix }) {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser(login);
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{14000,14001}')
     RETURNING role_id`, { org, name: `${roleName} ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });
  const rights = {};
  for (const state of demandStates)
    rights[state] = ['demand_view', 'demand_edit', 'demand_change_state', 'demand_create_gpz'].map((r) => `${role}.${r}`);
  rights.state_initial.push(`${role}.demand_add`);
  const meta = {
    f: { tender_object: { e: { n: 'tender_object', l: 'Предмет закупки', t: 3 }, o: 1, v: demandStates, a: ['state_initial'] } },
    r: rights,
    n: { i: 1, n: '', p: `${numberPrefix}-${tag}-{{ seq }}` },
  };
  const demandType = `Закупка ${tag}`;
  await sql(`INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb)`, { name: demandType, org, meta: JSON.stringify(meta) });
  const group = `${groupName} ${tag}`;
  await sql(`INSERT INTO demand.groups (name, period, organization_id, is_active) VALUES (:'name', 2026, :'org', true)`,
    { name: group, org });
  return { tag, user, org, role, demandType, group };
}
