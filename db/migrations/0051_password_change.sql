-- Password changes, reset tokens and their confirmation.
--
-- password.change and password.confirm answer one row (is_valid, p_min, p_letters, p_number,
-- p_upper, p_special): each p_* column is how many characters the new password still lacks
-- for that rule of the organisation's policy (0: the rule holds); is_valid is true when all
-- are 0 and the password was stored. Refusals are raised as bare texts:
--   INVALID_APP_KEY   the application key is not registered
--   NOT_FOUND         no such (undeleted) user in the organisation
--   INVALID_PASSWORD  the old password is wrong
--   USED_PASSWORD     the new password is the current one or one of the policy's
--                     max_used_passwords - 1 before it
--   INVALID_TOKEN     no such token (never made, already used, or replaced by a newer reset)
--   TOKEN_EXPIRED     the token outlived the policy's token_lifetime
--   NO_EMAIL          a reset for a user who has no e-mail address to send the link to

-- Hashes of the passwords a user had before the current one, newest last.
CREATE TABLE password.used_passwords (
  id            bigserial PRIMARY KEY,
  user_id       bigint NOT NULL REFERENCES passport.users (user_id),
  password_hash text   NOT NULL,
  replaced_at   timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX used_passwords_user ON password.used_passwords (user_id, id DESC);

-- Reset tokens. Only a digest is kept, so the table alone lets nobody set a password.
CREATE TABLE password.tokens (
  token_digest text PRIMARY KEY,
  user_id      bigint NOT NULL REFERENCES passport.users (user_id),
  created_at   timestamptz NOT NULL DEFAULT now(),
  expires_at   timestamptz NOT NULL,
  changer_id   bigint NOT NULL DEFAULT 0
);
CREATE INDEX tokens_user ON password.tokens (user_id);

-- The policy row of an organisation, or the column defaults when it has none.
CREATE FUNCTION password.policy_of(p_organization_id bigint) RETURNS password.policy
LANGUAGE plpgsql STABLE AS $$
DECLARE
  v password.policy;
BEGIN
  SELECT * INTO v FROM password.policy P WHERE P.organization_id = p_organization_id;
  IF NOT FOUND THEN
    v.organization_id := p_organization_id;
    v.token_lifetime := interval '1 day';
    v.max_used_passwords := 5;
    v.password_lifetime := interval '90 days';
    v.constraints := ROW(8, 1, 1, 0, 0)::password.constraints;
  END IF;
  RETURN v;
END
$$;

-- How many characters a password lacks for each composition rule.
CREATE FUNCTION password.shortfall(p_password text, c password.constraints,
  OUT p_min bigint, OUT p_letters bigint, OUT p_number bigint, OUT p_upper bigint, OUT p_special bigint)
LANGUAGE sql IMMUTABLE AS $$
  SELECT greatest(coalesce(c.min, 0) - char_length(p_password), 0),
         greatest(coalesce(c.letters, 0) - char_length(regexp_replace(p_password, '[^[:alpha:]А-яЁё]', '', 'g')), 0),
         greatest(coalesce(c.number, 0) - char_length(regexp_replace(p_password, '[^0-9]', '', 'g')), 0),
         greatest(coalesce(c.upper, 0) - char_length(regexp_replace(p_password, '[^[:upper:]А-ЯЁ]', '', 'g')), 0),
         greatest(coalesce(c.special, 0) - char_length(regexp_replace(p_password, '[[:alnum:][:space:]А-яЁё]', '', 'g')), 0);
$$;

-- True when the password is the user's current one or one of the (p_count - 1) before it.
CREATE FUNCTION password.is_used(p_user_id bigint, p_password text, p_count integer) RETURNS boolean
LANGUAGE sql STABLE AS $$
  SELECT EXISTS (
    SELECT 1 FROM (
      SELECT A.password_hash FROM auth.users A WHERE A.user_id = p_user_id
      UNION ALL
      (SELECT H.password_hash FROM password.used_passwords H WHERE H.user_id = p_user_id
        ORDER BY H.id DESC LIMIT greatest(p_count - 1, 0))
    ) K
    WHERE K.password_hash <> '' AND crypt(p_password, K.password_hash) = K.password_hash);
$$;

-- Stores a new password: the current hash goes into the history (at most 255 kept, the
-- largest count a policy may ask for), the password expires after the policy's lifetime.
CREATE FUNCTION password.store(p_user_id bigint, p_password text, p_changer_id bigint, p_lifetime interval)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO password.used_passwords (user_id, password_hash)
  SELECT A.user_id, A.password_hash FROM auth.users A WHERE A.user_id = p_user_id AND A.password_hash <> '';
  DELETE FROM password.used_passwords H
   WHERE H.user_id = p_user_id
     AND H.id NOT IN (SELECT K.id FROM password.used_passwords K WHERE K.user_id = p_user_id
                       ORDER BY K.id DESC LIMIT 254);
  PERFORM auth.set_password(p_user_id, p_password, p_changer_id);
  UPDATE passport.users U SET password_expiration_date = now() + p_lifetime, changer_id = p_changer_id,
                              updated_at = now()
   WHERE U.user_id = p_user_id;
END
$$;

CREATE FUNCTION password.check_app_key(p_app_key text) RETURNS void
LANGUAGE plpgsql STABLE AS $$
BEGIN
  IF p_app_key IS NULL OR NOT EXISTS (
       SELECT 1 FROM auth.app_keys K WHERE K.key_digest = encode(digest(p_app_key, 'sha256'), 'hex')) THEN
    RAISE EXCEPTION 'INVALID_APP_KEY';
  END IF;
END
$$;

-- Checks the composition, then reuse, and stores the password when both pass.
CREATE FUNCTION password.apply(p_user_id bigint, p_organization_id bigint, p_password text, p_changer_id bigint)
RETURNS TABLE (is_valid boolean, p_min bigint, p_letters bigint, p_number bigint, p_upper bigint, p_special bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_policy password.policy := password.policy_of(p_organization_id);
  s record;
BEGIN
  s := password.shortfall(coalesce(p_password, ''), v_policy.constraints);
  IF s.p_min + s.p_letters + s.p_number + s.p_upper + s.p_special > 0 THEN
    RETURN QUERY SELECT false, s.p_min, s.p_letters, s.p_number, s.p_upper, s.p_special;
    RETURN;
  END IF;
  IF password.is_used(p_user_id, p_password, v_policy.max_used_passwords) THEN
    RAISE EXCEPTION 'USED_PASSWORD';
  END IF;
  PERFORM password.store(p_user_id, p_password, p_changer_id, v_policy.password_lifetime);
  RETURN QUERY SELECT true, 0::bigint, 0::bigint, 0::bigint, 0::bigint, 0::bigint;
END
$$;

-- A signed-in user's own change: the old password must be right.
CREATE FUNCTION password.change(p_app_key text, p_organization_id bigint, p_user_id bigint, p_old text, p_new text)
RETURNS TABLE (is_valid boolean, p_min bigint, p_letters bigint, p_number bigint, p_upper bigint, p_special bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_hash text;
BEGIN
  PERFORM password.check_app_key(p_app_key);
  SELECT A.password_hash INTO v_hash
    FROM passport.users U LEFT JOIN auth.users A ON A.user_id = U.user_id
   WHERE U.user_id = p_user_id AND U.organization_id = p_organization_id AND NOT U.is_deleted
     FOR UPDATE OF U;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF coalesce(v_hash, '') = '' OR crypt(coalesce(p_old, ''), v_hash) <> v_hash THEN
    RAISE EXCEPTION 'INVALID_PASSWORD';
  END IF;
  RETURN QUERY SELECT * FROM password.apply(p_user_id, p_organization_id, p_new, p_user_id);
END
$$;

-- A new password by a reset token; the token is spent only when the password is stored.
CREATE FUNCTION password.confirm(p_app_key text, p_token_id text, p_password text)
RETURNS TABLE (is_valid boolean, p_min bigint, p_letters bigint, p_number bigint, p_upper bigint, p_special bigint)
LANGUAGE plpgsql AS $$
DECLARE
  v_token password.tokens;
  v_org   bigint;
  v_valid boolean;
BEGIN
  PERFORM password.check_app_key(p_app_key);
  SELECT * INTO v_token FROM password.tokens T
   WHERE T.token_digest = encode(digest(coalesce(p_token_id, ''), 'sha256'), 'hex') FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'INVALID_TOKEN';
  END IF;
  IF v_token.expires_at <= now() THEN
    RAISE EXCEPTION 'TOKEN_EXPIRED';
  END IF;
  SELECT U.organization_id INTO v_org FROM passport.users U
   WHERE U.user_id = v_token.user_id AND NOT U.is_deleted FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'INVALID_TOKEN';
  END IF;
  FOR is_valid, p_min, p_letters, p_number, p_upper, p_special IN
    SELECT * FROM password.apply(v_token.user_id, v_org, p_password, v_token.user_id)
  LOOP
    v_valid := is_valid;
    RETURN NEXT;
  END LOOP;
  IF v_valid THEN
    DELETE FROM password.tokens T WHERE T.user_id = v_token.user_id;
  END IF;
END
$$;

-- Starts a reset of a user of the organisation who belongs to the subdivision or one below
-- it: a new token replaces any earlier one of the user. Answers the token (shown nowhere
-- but in the mail), where to send it and until when it works.
CREATE FUNCTION password.reset_password(organization_id bigint, subdivision_id bigint, user_id bigint,
                                        changer_id bigint)
RETURNS TABLE (token_id text, user_email text, user_login text, user_firstname text, user_middlename text,
               expires_at timestamptz)
LANGUAGE plpgsql AS $$
DECLARE
  v_user   passport.users;
  v_token  text := encode(gen_random_bytes(24), 'hex');
  v_policy password.policy := password.policy_of(reset_password.organization_id);
  v_expiry timestamptz := now() + v_policy.token_lifetime;
BEGIN
  SELECT U.* INTO v_user
    FROM passport.users U
    JOIN subdivisions.subdivisions S ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id
    JOIN subdivisions.subdivisions P ON P.organization_id = U.organization_id
   WHERE U.user_id = reset_password.user_id AND U.organization_id = reset_password.organization_id
     AND NOT U.is_deleted AND P.subdivision_id = reset_password.subdivision_id
     AND S.subdivision_path <@ P.subdivision_path;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF v_user.user_email = '' THEN
    RAISE EXCEPTION 'NO_EMAIL';
  END IF;
  DELETE FROM password.tokens T WHERE T.user_id = v_user.user_id;
  INSERT INTO password.tokens (token_digest, user_id, expires_at, changer_id)
  VALUES (encode(digest(v_token, 'sha256'), 'hex'), v_user.user_id, v_expiry, reset_password.changer_id);
  RETURN QUERY SELECT v_token, v_user.user_email, v_user.user_login, v_user.user_firstname, v_user.user_middlename,
                      v_expiry;
END
$$;
