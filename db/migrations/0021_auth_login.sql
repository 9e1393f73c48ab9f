-- Sign-in: auth.login(app key, client address, login, password, verification code) answers
-- one row (user_id, error, vc).
--
-- Rules, in the order they apply:
--  1. The application key must be one of auth.app_keys (by digest), else 'INVALID_APP_KEY'.
--  2. Every refusal for a wrong login or password is the one text 'INVALID_LOGIN_OR_PASSWORD':
--     unknown logins, deleted users, users without a password and wrong passwords look alike,
--     and an unknown login still pays for one bcrypt comparison so that timing tells nothing.
--  3. Failed attempts are counted per login (lower case), known or not. Once a login has as
--     many failures as the policy allows (password.policy.max_login_attempts of the user's
--     organisation, 5 without a row or for unknown logins), or once a code has been drawn for
--     it, every attempt must carry the code last drawn: without it, or with another one, a new
--     code is drawn and the answer is 'INVALID_VERIFICATION_CODE' with the code in vc. A code
--     is good for one attempt only.
--  3'. When the policy locks accounts (password.policy.lock_on_errors), reaching that limit
--     locks a known login for lock_interval instead: the right password is refused with
--     'USER_LOCKED', a wrong one gets the usual text and is not counted, and the count starts
--     afresh when the lock has run out.
--  4. A user with trusted addresses (auth.users.ip_addresses) who signs in with the right
--     password from another address must pass the code as in 3.
--  5. A blocked user with the right password is refused with 'USER_BLOCKED'.
--  6. Success clears the login's counter and answers the user id with an empty error.
-- Counters left alone for a day are dropped, so the table holds at most a day of attempts.
CREATE FUNCTION auth.login(p_app_key text, p_ip text, p_login text, p_password text, p_code text)
RETURNS TABLE (user_id bigint, error text, vc text)
LANGUAGE plpgsql AS $$
#variable_conflict use_column
DECLARE
  -- A bcrypt hash of nothing anyone knows: unknown logins are compared against it.
  c_dummy_hash constant text := '$2a$10$bHb4YxSAJRa4HEJAgbUXHupZxeU3dDvBuqZ5xLkRwqZiryWG5xFue';
  v_key        text := lower(coalesce(p_login, ''));
  v_user       passport.users%ROWTYPE;
  v_hash       text;
  v_trusted    text[];
  v_max        integer := 5;
  v_lock       boolean := false;
  v_interval   interval := interval '30 minutes';
  v_attempt    auth.login_attempts%ROWTYPE;
  v_code_ok    boolean := false;
  v_found      boolean;
BEGIN
  IF p_app_key IS NULL OR NOT EXISTS (
       SELECT 1 FROM auth.app_keys K WHERE K.key_digest = encode(digest(p_app_key, 'sha256'), 'hex')) THEN
    RETURN QUERY SELECT 0::bigint, 'INVALID_APP_KEY'::text, ''::text;
    RETURN;
  END IF;
  IF v_key = '' OR length(v_key) > 256 OR coalesce(p_password, '') = '' THEN
    RETURN QUERY SELECT 0::bigint, 'INVALID_LOGIN_OR_PASSWORD'::text, ''::text;
    RETURN;
  END IF;

  DELETE FROM auth.login_attempts A WHERE A.updated_at < now() - interval '1 day';

  SELECT * INTO v_user FROM passport.users U WHERE lower(U.user_login) = v_key AND NOT U.is_deleted;
  v_found := FOUND;
  IF v_found THEN
    SELECT coalesce(P.max_login_attempts, 5), P.lock_on_errors, P.lock_interval INTO v_max, v_lock, v_interval
      FROM password.policy P WHERE P.organization_id = v_user.organization_id;
    v_max := coalesce(v_max, 5);
    v_lock := coalesce(v_lock, false);
    v_interval := coalesce(v_interval, interval '30 minutes');
    SELECT A.password_hash, A.ip_addresses INTO v_hash, v_trusted FROM auth.users A WHERE A.user_id = v_user.user_id;
  END IF;

  INSERT INTO auth.login_attempts (login_key) VALUES (v_key) ON CONFLICT (login_key) DO NOTHING;
  SELECT * INTO v_attempt FROM auth.login_attempts A WHERE A.login_key = v_key FOR UPDATE;

  -- A lock that has run out starts the count afresh.
  IF v_attempt.locked_until IS NOT NULL AND v_attempt.locked_until <= now() THEN
    UPDATE auth.login_attempts A SET failed_attempts = 0, locked_until = NULL, verification_code = NULL,
           updated_at = now() WHERE A.login_key = v_key
    RETURNING * INTO v_attempt;
  END IF;
  -- While locked, only the right password learns of the lock; a wrong one gets the usual text.
  IF v_lock AND v_attempt.locked_until IS NOT NULL THEN
    IF coalesce(v_hash, '') <> '' AND crypt(p_password, v_hash) = v_hash THEN
      RETURN QUERY SELECT 0::bigint, 'USER_LOCKED'::text, ''::text;
    ELSE
      PERFORM crypt(p_password, c_dummy_hash);
      RETURN QUERY SELECT 0::bigint, 'INVALID_LOGIN_OR_PASSWORD'::text, ''::text;
    END IF;
    RETURN;
  END IF;

  IF v_attempt.verification_code IS NOT NULL OR (NOT v_lock AND v_attempt.failed_attempts >= v_max) THEN
    IF v_attempt.verification_code IS NOT NULL AND coalesce(p_code, '') = v_attempt.verification_code THEN
      v_code_ok := true;
      UPDATE auth.login_attempts A SET verification_code = NULL, updated_at = now() WHERE A.login_key = v_key;
    ELSE
      RETURN QUERY SELECT 0::bigint, 'INVALID_VERIFICATION_CODE'::text, auth.draw_code(v_key);
      RETURN;
    END IF;
  END IF;

  IF NOT v_found OR coalesce(v_hash, '') = '' THEN
    PERFORM crypt(p_password, c_dummy_hash);
    v_hash := NULL;
  END IF;
  IF v_hash IS NULL OR crypt(p_password, v_hash) <> v_hash THEN
    UPDATE auth.login_attempts A SET failed_attempts = A.failed_attempts + 1, updated_at = now(),
           locked_until = CASE WHEN v_lock AND v_found AND A.failed_attempts + 1 >= v_max
                               THEN now() + v_interval ELSE A.locked_until END
     WHERE A.login_key = v_key;
    RETURN QUERY SELECT 0::bigint, 'INVALID_LOGIN_OR_PASSWORD'::text, ''::text;
    RETURN;
  END IF;

  IF v_user.is_blocked THEN
    RETURN QUERY SELECT 0::bigint, 'USER_BLOCKED'::text, ''::text;
    RETURN;
  END IF;

  IF NOT v_code_ok AND cardinality(coalesce(v_trusted, '{}')) > 0 AND NOT (coalesce(p_ip, '') = ANY (v_trusted)) THEN
    RETURN QUERY SELECT 0::bigint, 'INVALID_VERIFICATION_CODE'::text, auth.draw_code(v_key);
    RETURN;
  END IF;

  DELETE FROM auth.login_attempts A WHERE A.login_key = v_key;
  RETURN QUERY SELECT v_user.user_id, ''::text, ''::text;
END
$$;

-- Draws a new six-digit verification code for a login and remembers it.
CREATE FUNCTION auth.draw_code(p_login_key text) RETURNS text
LANGUAGE plpgsql AS $$
DECLARE
  v_bytes bytea := gen_random_bytes(6);
  v_code  text := '';
BEGIN
  FOR i IN 0..5 LOOP
    v_code := v_code || (get_byte(v_bytes, i) % 10)::text;
  END LOOP;
  UPDATE auth.login_attempts A SET verification_code = v_code, updated_at = now() WHERE A.login_key = p_login_key;
  RETURN v_code;
END
$$;

-- Sets a user's password (bcrypt), creating the sign-in record when there is none.
CREATE FUNCTION auth.set_password(p_user_id bigint, p_password text, p_changer_id bigint) RETURNS void
LANGUAGE sql AS $$
  INSERT INTO auth.users (user_id, password_hash, changer_id)
  VALUES (p_user_id, crypt(p_password, gen_salt('bf', 10)), p_changer_id)
  ON CONFLICT (user_id) DO UPDATE
    SET password_hash = EXCLUDED.password_hash, changer_id = EXCLUDED.changer_id, updated_at = now();
$$;

-- Registers an application key (idempotent).
CREATE FUNCTION auth.add_app_key(p_app_key text) RETURNS void
LANGUAGE sql AS $$
  INSERT INTO auth.app_keys (key_digest) VALUES (encode(digest(p_app_key, 'sha256'), 'hex'))
  ON CONFLICT DO NOTHING;
$$;
