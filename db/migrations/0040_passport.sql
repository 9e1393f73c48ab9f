-- Passport: the identity document of a user and the registration data of a subdivision
-- (three addresses, bank details, codes, phones), and the functions that create, block,
-- delete and restore users.
--
-- Every row that the passport service only updates is created together with its owner: a
-- user's document and sign-in rows with the user, a subdivision's addresses, bank details
-- and codes with the subdivision, whoever inserts it. An update that finds no row is thus a
-- wrong key, never lost data.

CREATE TABLE passport.user_passport (
  user_id             bigint PRIMARY KEY REFERENCES passport.users (user_id),
  passport_series     text   NOT NULL DEFAULT '',
  passport_number     text   NOT NULL DEFAULT '',
  passport_issue_date date,
  passport_issued_by  text   NOT NULL DEFAULT '',
  changer_id          bigint NOT NULL DEFAULT 0,
  updated_at          timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE passport.addresses (
  organization_id bigint  NOT NULL,
  subdivision_id  bigint  NOT NULL,
  type            text    NOT NULL CHECK (type IN ('juridical_address', 'physical_address', 'postal_address')),
  country_id      integer NOT NULL DEFAULT 0 CHECK (country_id BETWEEN 0 AND 65535),
  city            text    NOT NULL DEFAULT '',
  street          text    NOT NULL DEFAULT '',
  house           text    NOT NULL DEFAULT '',
  postal_code     text    NOT NULL DEFAULT '',
  okato           text    NOT NULL DEFAULT '',
  changer_id      bigint  NOT NULL DEFAULT 0,
  updated_at      timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (organization_id, subdivision_id, type),
  FOREIGN KEY (organization_id, subdivision_id)
    REFERENCES subdivisions.subdivisions (organization_id, subdivision_id) ON DELETE CASCADE
);

CREATE TABLE passport.banking_information (
  organization_id bigint NOT NULL,
  subdivision_id  bigint NOT NULL,
  name_of_bank    text   NOT NULL DEFAULT '',
  bik             text   NOT NULL DEFAULT '',
  ks              text   NOT NULL DEFAULT '',
  rs              text   NOT NULL DEFAULT '',
  changer_id      bigint NOT NULL DEFAULT 0,
  updated_at      timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (organization_id, subdivision_id),
  FOREIGN KEY (organization_id, subdivision_id)
    REFERENCES subdivisions.subdivisions (organization_id, subdivision_id) ON DELETE CASCADE
);

CREATE TABLE passport.codes (
  organization_id bigint NOT NULL,
  subdivision_id  bigint NOT NULL,
  code_inn        text   NOT NULL DEFAULT '',
  code_kpp        text   NOT NULL DEFAULT '',
  code_ogrn       text   NOT NULL DEFAULT '',
  code_iko        text   NOT NULL DEFAULT '',
  changer_id      bigint NOT NULL DEFAULT 0,
  updated_at      timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (organization_id, subdivision_id),
  FOREIGN KEY (organization_id, subdivision_id)
    REFERENCES subdivisions.subdivisions (organization_id, subdivision_id) ON DELETE CASCADE
);

CREATE TABLE passport.phones (
  phone_id         bigserial PRIMARY KEY,
  organization_id  bigint  NOT NULL,
  subdivision_id   bigint  NOT NULL,
  title            text    NOT NULL CHECK (title <> ''),
  description      text    NOT NULL DEFAULT '',
  code             text    NOT NULL DEFAULT '',
  number           text    NOT NULL DEFAULT '',
  extension_number text    NOT NULL DEFAULT '',
  is_primary       boolean NOT NULL DEFAULT false,
  is_deleted       boolean NOT NULL DEFAULT false,
  changer_id       bigint  NOT NULL DEFAULT 0,
  updated_at       timestamptz NOT NULL DEFAULT now(),
  FOREIGN KEY (organization_id, subdivision_id)
    REFERENCES subdivisions.subdivisions (organization_id, subdivision_id) ON DELETE CASCADE
);
CREATE INDEX phones_subdivision ON passport.phones (organization_id, subdivision_id);

-- The side rows of a user: the identity document and the sign-in record (no password yet:
-- an empty hash never matches, so the user signs in only after a password is set).
CREATE FUNCTION passport.create_user_rows() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO passport.user_passport (user_id, changer_id) VALUES (NEW.user_id, NEW.changer_id)
  ON CONFLICT (user_id) DO NOTHING;
  INSERT INTO auth.users (user_id, changer_id) VALUES (NEW.user_id, NEW.changer_id)
  ON CONFLICT (user_id) DO NOTHING;
  RETURN NULL;
END
$$;

CREATE TRIGGER users_create_rows AFTER INSERT ON passport.users
  FOR EACH ROW EXECUTE FUNCTION passport.create_user_rows();

-- The side rows of a subdivision: its three addresses, bank details and codes.
CREATE FUNCTION passport.create_subdivision_rows() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO passport.addresses (organization_id, subdivision_id, type, changer_id)
  SELECT NEW.organization_id, NEW.subdivision_id, t, NEW.changer_id
    FROM unnest(ARRAY['juridical_address', 'physical_address', 'postal_address']) t
  ON CONFLICT DO NOTHING;
  INSERT INTO passport.banking_information (organization_id, subdivision_id, changer_id)
  VALUES (NEW.organization_id, NEW.subdivision_id, NEW.changer_id) ON CONFLICT DO NOTHING;
  INSERT INTO passport.codes (organization_id, subdivision_id, changer_id)
  VALUES (NEW.organization_id, NEW.subdivision_id, NEW.changer_id) ON CONFLICT DO NOTHING;
  RETURN NULL;
END
$$;

CREATE TRIGGER subdivisions_create_rows AFTER INSERT ON subdivisions.subdivisions
  FOR EACH ROW EXECUTE FUNCTION passport.create_subdivision_rows();

-- Rows that existed before these tables get theirs now.
INSERT INTO passport.user_passport (user_id, changer_id) SELECT user_id, changer_id FROM passport.users
ON CONFLICT DO NOTHING;
INSERT INTO auth.users (user_id, changer_id) SELECT user_id, changer_id FROM passport.users
ON CONFLICT DO NOTHING;
INSERT INTO passport.addresses (organization_id, subdivision_id, type, changer_id)
SELECT S.organization_id, S.subdivision_id, t, S.changer_id
  FROM subdivisions.subdivisions S, unnest(ARRAY['juridical_address', 'physical_address', 'postal_address']) t
ON CONFLICT DO NOTHING;
INSERT INTO passport.banking_information (organization_id, subdivision_id, changer_id)
SELECT organization_id, subdivision_id, changer_id FROM subdivisions.subdivisions ON CONFLICT DO NOTHING;
INSERT INTO passport.codes (organization_id, subdivision_id, changer_id)
SELECT organization_id, subdivision_id, changer_id FROM subdivisions.subdivisions ON CONFLICT DO NOTHING;

-- A new user: e-mail unconfirmed, neither blocked nor deleted, no roles or groups, no
-- password. The subdivision must be a live one of the organisation; logins are unique
-- without regard to letter case. Answers the new user's id.
CREATE FUNCTION passport.add_user(p_organization_id bigint, p_subdivision_id bigint, p_user_firstname text,
                                  p_user_lastname text, p_user_middlename text, p_user_job_title text,
                                  p_user_phone text, p_user_login text, p_user_email text, p_is_admin boolean,
                                  p_timezone_id smallint, p_changer_id bigint)
RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  v_login text := btrim(coalesce(p_user_login, ''));
  v_id    bigint;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM subdivisions.subdivisions S
                  WHERE S.organization_id = p_organization_id AND S.subdivision_id = p_subdivision_id
                    AND NOT S.is_deleted) THEN
    RAISE EXCEPTION 'Подразделение не найдено';
  END IF;
  IF v_login = '' THEN
    RAISE EXCEPTION 'Не указан логин';
  END IF;
  IF EXISTS (SELECT 1 FROM passport.users U WHERE lower(U.user_login) = lower(v_login)) THEN
    RAISE EXCEPTION 'Пользователь с таким логином уже существует';
  END IF;
  INSERT INTO passport.users (organization_id, subdivision_id, user_login, user_email, user_firstname,
                              user_lastname, user_middlename, user_job_title, user_phone, is_admin, timezone_id,
                              changer_id)
  VALUES (p_organization_id, p_subdivision_id, v_login, coalesce(p_user_email, ''), coalesce(p_user_firstname, ''),
          coalesce(p_user_lastname, ''), coalesce(p_user_middlename, ''), coalesce(p_user_job_title, ''),
          coalesce(p_user_phone, ''), coalesce(p_is_admin, false), coalesce(p_timezone_id, 0), p_changer_id)
  RETURNING user_id INTO v_id;
  RETURN v_id;
EXCEPTION
  WHEN unique_violation THEN
    RAISE EXCEPTION 'Пользователь с таким логином уже существует';
END
$$;

-- Blocking: the user stays live but can no longer sign in or be loaded for a session.
-- Nobody blocks or deletes himself. A user that is not live in that subdivision is NOT_FOUND.
CREATE FUNCTION passport.block_user(p_organization_id bigint, p_subdivision_id bigint, p_user_id bigint,
                                    p_changer_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF p_user_id = p_changer_id THEN
    RAISE EXCEPTION 'Нельзя заблокировать самого себя';
  END IF;
  UPDATE passport.users U SET is_blocked = true, changer_id = p_changer_id, updated_at = now()
   WHERE U.organization_id = p_organization_id AND U.subdivision_id = p_subdivision_id AND U.user_id = p_user_id
     AND NOT U.is_deleted;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
END
$$;

CREATE FUNCTION passport.unblock_user(p_organization_id bigint, p_subdivision_id bigint, p_user_id bigint,
                                      p_changer_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE passport.users U SET is_blocked = false, changer_id = p_changer_id, updated_at = now()
   WHERE U.organization_id = p_organization_id AND U.subdivision_id = p_subdivision_id AND U.user_id = p_user_id
     AND NOT U.is_deleted;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
END
$$;

-- Deletion is soft: the row stays (with its login) and can be restored.
CREATE FUNCTION passport.delete_user(p_user_id bigint, p_organization_id bigint, p_subdivision_id bigint,
                                     p_changer_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF p_user_id = p_changer_id THEN
    RAISE EXCEPTION 'Нельзя удалить самого себя';
  END IF;
  UPDATE passport.users U SET is_deleted = true, changer_id = p_changer_id, updated_at = now()
   WHERE U.organization_id = p_organization_id AND U.subdivision_id = p_subdivision_id AND U.user_id = p_user_id
     AND NOT U.is_deleted;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
END
$$;

CREATE FUNCTION passport.restore_user(p_user_id bigint, p_organization_id bigint, p_subdivision_id bigint,
                                      p_changer_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE passport.users U SET is_deleted = false, changer_id = p_changer_id, updated_at = now()
   WHERE U.organization_id = p_organization_id AND U.subdivision_id = p_subdivision_id AND U.user_id = p_user_id
     AND U.is_deleted;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
END
$$;
