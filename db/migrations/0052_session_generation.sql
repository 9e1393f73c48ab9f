-- Sessions end with the credentials they were opened with.
--
-- A user's sign-in record counts generations. A session carries the generation that was
-- current when it was opened, and the session check refuses any other, so a session ends
-- when the generation moves on and never comes back. It moves on when:
--   - the password changes (the user's own change, a new password by token, one set by
--     start-up or an administrator);
--   - a reset is started: whoever asked for it no longer trusts the password;
--   - the user is blocked or deleted, so that unblocking or restoring opens no old session.
-- The session that changed its own password is carried over to the new generation by the
-- auth service, which alone knows which session that was.
ALTER TABLE auth.users ADD COLUMN session_generation bigint NOT NULL DEFAULT 0;

-- Ends every session of the user.
CREATE FUNCTION auth.end_sessions(p_user_id bigint) RETURNS void
LANGUAGE sql AS $$
  UPDATE auth.users A SET session_generation = A.session_generation + 1 WHERE A.user_id = p_user_id;
$$;

CREATE FUNCTION auth.end_sessions_with_password() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  NEW.session_generation := OLD.session_generation + 1;
  RETURN NEW;
END
$$;

-- No session was ever opened with an empty hash (it never matches), so a user's first
-- password starts no new generation.
CREATE TRIGGER users_password_ends_sessions
BEFORE UPDATE OF password_hash ON auth.users
FOR EACH ROW WHEN (OLD.password_hash <> '' AND OLD.password_hash IS DISTINCT FROM NEW.password_hash)
EXECUTE FUNCTION auth.end_sessions_with_password();

CREATE FUNCTION auth.end_sessions_of_row() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM auth.end_sessions(NEW.user_id);
  RETURN NULL;
END
$$;

CREATE TRIGGER users_block_ends_sessions
AFTER UPDATE OF is_blocked, is_deleted ON passport.users
FOR EACH ROW WHEN ((NEW.is_blocked AND NOT OLD.is_blocked) OR (NEW.is_deleted AND NOT OLD.is_deleted))
EXECUTE FUNCTION auth.end_sessions_of_row();

CREATE TRIGGER tokens_reset_ends_sessions
AFTER INSERT ON password.tokens
FOR EACH ROW EXECUTE FUNCTION auth.end_sessions_of_row();

-- Sign-in as auth.login decides it, with the generation the new session carries. The
-- generation is read before auth.login checks the password: a change committed in between
-- leaves the new session behind at once, and a session never outlives a password it was
-- not opened with.
CREATE FUNCTION auth.sign_in(p_app_key text, p_ip text, p_login text, p_password text, p_code text)
RETURNS TABLE (user_id bigint, error text, vc text, session_generation bigint)
LANGUAGE plpgsql AS $$
#variable_conflict use_column
DECLARE
  v_user       bigint;
  v_generation bigint;
  v_answer     record;
BEGIN
  SELECT A.user_id, A.session_generation INTO v_user, v_generation
    FROM passport.users U JOIN auth.users A ON A.user_id = U.user_id
   WHERE lower(U.user_login) = lower(coalesce(p_login, ''));
  SELECT * INTO v_answer FROM auth.login(p_app_key, p_ip, p_login, p_password, p_code) L;
  IF v_answer.error = '' AND v_answer.user_id IS DISTINCT FROM v_user THEN
    -- The login changed hands between the two reads; nobody is signed in.
    RETURN QUERY SELECT 0::bigint, 'INVALID_LOGIN_OR_PASSWORD'::text, ''::text, 0::bigint;
    RETURN;
  END IF;
  RETURN QUERY SELECT v_answer.user_id, v_answer.error, v_answer.vc, coalesce(v_generation, 0);
END
$$;

-- The signed-in user of a session of the given generation (see auth.session_user); no row
-- once the session has ended.
CREATE FUNCTION auth.session_user(p_user_id bigint, p_generation bigint)
RETURNS TABLE (user_id bigint, user_login text, user_email text, email_is_not_confirmed boolean,
               user_firstname text, user_lastname text, user_middlename text, is_admin boolean,
               password_expiration_date timestamptz, organization_id bigint, subdivision_id bigint,
               subdivision_name text, subdivision_type text, is_head boolean, timezone_id smallint,
               rights bigint[], childs bigint[], user_phone text)
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN QUERY
  SELECT S.* FROM auth.session_user(p_user_id) S
   WHERE EXISTS (SELECT 1 FROM auth.users A WHERE A.user_id = p_user_id AND A.session_generation = p_generation);
END
$$;
