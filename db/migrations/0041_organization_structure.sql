-- The organisation structure: a head organisation and the organisations below it, and the
-- users attached to them.
--
-- A child organisation starts as a request to join its parent ('requested'); confirming
-- it makes it 'active', cancelling it 'cancelled'. Only an active organisation takes
-- children. The level is the depth below the head organisation (the head is 0). Functions
-- raise 'NOT_FOUND' for an organisation that is missing (or not in the state an action
-- needs) and 'ALREADY_EXISTS' for an id that is taken.
CREATE SCHEMA IF NOT EXISTS organization_structure;

CREATE TABLE organization_structure.organizations (
  organization_id        bigint PRIMARY KEY CHECK (organization_id > 0),
  parent_id              bigint REFERENCES organization_structure.organizations (organization_id),
  organization_name      text   NOT NULL CHECK (organization_name <> ''),
  organization_full_name text   NOT NULL DEFAULT '',
  organization_type      text   NOT NULL DEFAULT '',
  organization_status    text   NOT NULL DEFAULT 'active'
    CHECK (organization_status IN ('active', 'requested', 'cancelled')),
  level                  integer NOT NULL DEFAULT 0,
  -- the ids from the head organisation down to the row itself
  path                   ltree  NOT NULL,
  created_at             timestamptz NOT NULL DEFAULT now(),
  updated_at             timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX organizations_path ON organization_structure.organizations USING gist (path);

CREATE TABLE organization_structure.users (
  user_id         bigint NOT NULL,
  organization_id bigint NOT NULL REFERENCES organization_structure.organizations (organization_id),
  user_firstname  text   NOT NULL DEFAULT '',
  user_lastname   text   NOT NULL DEFAULT '',
  user_middlename text   NOT NULL DEFAULT '',
  updated_at      timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (user_id, organization_id)
);
CREATE INDEX users_organization ON organization_structure.users (organization_id);

CREATE FUNCTION organization_structure.add_head(organization_id bigint, organization_name text,
                                                organization_full_name text)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO organization_structure.organizations AS O
         (organization_id, parent_id, organization_name, organization_full_name, organization_status, level, path)
  VALUES (add_head.organization_id, NULL, add_head.organization_name, coalesce(add_head.organization_full_name, ''),
          'active', 0, text2ltree(add_head.organization_id::text));
EXCEPTION
  WHEN unique_violation THEN
    RAISE EXCEPTION 'ALREADY_EXISTS';
END
$$;

CREATE FUNCTION organization_structure.add_child(parent_id bigint, organization_id bigint, organization_name text,
                                                 organization_full_name text, organization_type text)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  v_parent organization_structure.organizations%ROWTYPE;
BEGIN
  SELECT * INTO v_parent FROM organization_structure.organizations O
   WHERE O.organization_id = add_child.parent_id AND O.organization_status = 'active'
   FOR SHARE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  INSERT INTO organization_structure.organizations
         (organization_id, parent_id, organization_name, organization_full_name, organization_type,
          organization_status, level, path)
  VALUES (add_child.organization_id, v_parent.organization_id, add_child.organization_name,
          coalesce(add_child.organization_full_name, ''), coalesce(add_child.organization_type, ''), 'requested',
          v_parent.level + 1, v_parent.path || text2ltree(add_child.organization_id::text));
EXCEPTION
  WHEN unique_violation THEN
    RAISE EXCEPTION 'ALREADY_EXISTS';
END
$$;

-- The organisations below the given one, at every depth, by level and id.
CREATE FUNCTION organization_structure.get_children(p_organization_id bigint)
RETURNS TABLE (organization_id bigint, parent_id bigint, organization_name text, organization_full_name text,
               organization_type text, organization_status text, level integer)
LANGUAGE sql STABLE AS $$
  SELECT C.organization_id, coalesce(C.parent_id, 0), C.organization_name, C.organization_full_name,
         C.organization_type, C.organization_status, C.level
    FROM organization_structure.organizations O
    JOIN organization_structure.organizations C ON C.path <@ O.path AND C.organization_id <> O.organization_id
   WHERE O.organization_id = p_organization_id
   ORDER BY C.level, C.organization_id;
$$;

-- Attaches a user to an organisation, or renames an attached one.
CREATE FUNCTION organization_structure.add_user(user_id bigint, organization_id bigint, user_firstname text,
                                                user_lastname text, user_middlename text)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM organization_structure.organizations O
                  WHERE O.organization_id = add_user.organization_id AND O.organization_status <> 'cancelled') THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  INSERT INTO organization_structure.users AS U (user_id, organization_id, user_firstname, user_lastname,
                                                 user_middlename)
  VALUES (add_user.user_id, add_user.organization_id, coalesce(add_user.user_firstname, ''),
          coalesce(add_user.user_lastname, ''), coalesce(add_user.user_middlename, ''))
  ON CONFLICT ON CONSTRAINT users_pkey DO UPDATE
    SET user_firstname = EXCLUDED.user_firstname, user_lastname = EXCLUDED.user_lastname,
        user_middlename = EXCLUDED.user_middlename, updated_at = now();
END
$$;

-- The users of the given organisation and of every organisation below it.
CREATE FUNCTION organization_structure.get_children_users(p_organization_id bigint)
RETURNS TABLE (user_id bigint, user_firstname text, user_lastname text, user_middlename text,
               organization_id bigint, parent_id bigint, organization_name text, organization_full_name text,
               organization_type text, organization_status text, level integer)
LANGUAGE sql STABLE AS $$
  SELECT U.user_id, U.user_firstname, U.user_lastname, U.user_middlename, C.organization_id,
         coalesce(C.parent_id, 0), C.organization_name, C.organization_full_name, C.organization_type,
         C.organization_status, C.level
    FROM organization_structure.organizations O
    JOIN organization_structure.organizations C ON C.path <@ O.path
    JOIN organization_structure.users U ON U.organization_id = C.organization_id
   WHERE O.organization_id = p_organization_id
   ORDER BY C.level, C.organization_id, U.user_lastname, U.user_firstname, U.user_id;
$$;

CREATE FUNCTION organization_structure.confirm_request(organization_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE organization_structure.organizations O SET organization_status = 'active', updated_at = now()
   WHERE O.organization_id = confirm_request.organization_id AND O.organization_status = 'requested';
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
END
$$;

CREATE FUNCTION organization_structure.cancel_request(organization_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE organization_structure.organizations O SET organization_status = 'cancelled', updated_at = now()
   WHERE O.organization_id = cancel_request.organization_id AND O.organization_status = 'requested';
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
END
$$;
