// Direct reads and writes of the system's database for the browser tests: the verification
// code that a picture shows, and users of a test's own. Connection from TOLM_PG_* (scripts/test
// exports them) and E2E_PG_DATABASE (default "tolm_e2e").
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';

const env = process.env;

export function canQuery() {
  return Boolean(env.TOLM_PG_HOST && env.TOLM_PG_PORT && env.TOLM_PG_USER);
}

// Runs one statement; :'name' in the text is replaced by psql with the quoted value. Answers
// the first column of the first row as text ('' when none).
export function sql(text, values = {}) {
  const args = ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', env.TOLM_PG_HOST, '-p', env.TOLM_PG_PORT,
    '-U', env.TOLM_PG_USER, '-d', env.E2E_PG_DATABASE || 'tolm_e2e'];
  for (const [name, value] of Object.entries(values)) args.push('-v', `${name}=${value}`);
  return new Promise((resolve, reject) => {
    const child = spawn('psql', args, { env: { ...env, PGPASSWORD: env.TOLM_PG_PASSWORD || '' } });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (status) => {
      if (status !== 0) reject(new Error(`psql: ${err.trim()}`));
      else resolve(out.split('\n')[0].split('|')[0]);
    });
    child.stdin.end(text.trim().replace(/;?$/, ';') + '\n');
  });
}

// A new ordinary user beside the seeded administrator, in the same subdivision, with a
// password that passes the default policy. Answers {id, login, password}.
export async function addUser(prefix) {
  const login = `${prefix}_${randomBytes(4).toString('hex')}`;
  const password = `Start${randomBytes(4).toString('hex')}9`;
  const id = await sql(
    `INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,
       user_lastname, is_admin, user_roles, user_groups, timezone_id)
     SELECT U.organization_id, U.subdivision_id, :'login', :'login' || '@example.org', 'Тест', 'Проверкин',
            false, '{}', '{}', U.timezone_id
       FROM passport.users U WHERE U.is_admin AND NOT U.is_deleted ORDER BY U.user_id LIMIT 1
     RETURNING user_id`,
    { login },
  );
  if (!id) throw new Error('no administrator to place the test user beside');
  await sql(`SELECT auth.set_password(:'id'::bigint, :'password', 0)`, { id, password });
  return { id, login, password };
}

// Gives the user a role of its own holding these route rights (codes of the rights table).
export async function grantRoutes(user, codes) {
  const role = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights)
     SELECT organization_id, :'name', :'codes'::bigint[] FROM passport.users WHERE user_id = :'id' RETURNING role_id`,
    { id: user.id, name: `Маршруты ${user.login}`, codes: `{${codes.join(',')}}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
}
