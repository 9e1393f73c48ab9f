-- The subdivisions service: the four functions that write units, and the rules that keep each
-- organisation's tree sound.
--
-- Units and organisations draw their ids from one sequence, and a head unit carries the id of its
-- organisation: callers that need the organisation's own unit pass the organisation id as the unit.
ALTER TABLE subdivisions.subdivisions
  ALTER COLUMN subdivision_id SET DEFAULT nextval('subdivisions.organization_id_seq');
SELECT setval('subdivisions.organization_id_seq',
              greatest((SELECT coalesce(max(greatest(subdivision_id, organization_id)), 0)
                          FROM subdivisions.subdivisions),
                       (SELECT CASE WHEN is_called THEN last_value ELSE 0 END
                          FROM subdivisions.subdivisions_subdivision_id_seq),
                       (SELECT CASE WHEN is_called THEN last_value ELSE 0 END
                          FROM subdivisions.organization_id_seq)) + 1,
              false);
DROP SEQUENCE subdivisions.subdivisions_subdivision_id_seq;
ALTER SEQUENCE subdivisions.organization_id_seq OWNED BY subdivisions.subdivisions.subdivision_id;

-- The head is the root of its organisation's tree: level 1, no type, the organisation's id.
ALTER TABLE subdivisions.subdivisions
  ADD CONSTRAINT subdivisions_head_id CHECK (NOT is_head OR subdivision_id = organization_id),
  ADD CONSTRAINT subdivisions_head_root
    CHECK (NOT is_head OR (nlevel(subdivision_path) = 1 AND subdivision_type_id IS NULL));

-- A unit's type is one of its own organisation's.
ALTER TABLE subdivisions.types ADD CONSTRAINT types_organization_type UNIQUE (organization_id, type_id);
ALTER TABLE subdivisions.subdivisions
  ADD CONSTRAINT subdivisions_type FOREIGN KEY (organization_id, subdivision_type_id)
    REFERENCES subdivisions.types (organization_id, type_id);

-- The lists of one organisation in tree order, read from the index alone: sorting thousands of
-- paths costs more than the whole rest of a form's answer.
CREATE INDEX subdivisions_organization_path ON subdivisions.subdivisions (organization_id, subdivision_path)
  INCLUDE (subdivision_id, subdivision_name, is_deleted);

-- Every change of the tree's shape (a new unit, a move, a deletion) runs alone within its
-- organisation, so that two moves never make a cycle together and a unit never gets a child or
-- a user while it is being deleted.
CREATE FUNCTION subdivisions.lock_tree(p_organization_id bigint)
RETURNS void
LANGUAGE sql AS $$
  SELECT pg_advisory_xact_lock(hashtextextended('subdivisions.tree', p_organization_id));
$$;

-- A unit's type: a live type of the organisation, or the one the unit has already (a type
-- deleted since stays with the units that use it). Every unit but the head has one.
CREATE FUNCTION subdivisions.check_type(p_organization_id bigint, p_type_id bigint, p_current_type_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF coalesce(p_type_id, 0) = 0 OR NOT EXISTS (
       SELECT 1 FROM subdivisions.types T
        WHERE T.organization_id = p_organization_id AND T.type_id = p_type_id
          AND (NOT T.is_deleted OR T.type_id = p_current_type_id)) THEN
    RAISE EXCEPTION 'INVALID_TYPE';
  END IF;
END
$$;

-- A unit's head person: none (0) or a user of the organisation.
CREATE FUNCTION subdivisions.check_shef(p_organization_id bigint, p_shef_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF coalesce(p_shef_id, 0) <> 0 AND NOT EXISTS (
       SELECT 1 FROM passport.users U WHERE U.user_id = p_shef_id AND U.organization_id = p_organization_id) THEN
    RAISE EXCEPTION 'INVALID_SHEF';
  END IF;
END
$$;

-- The parameters are named after the columns: the service calls these functions with named
-- arguments. A new unit goes under a live unit of its organisation, without a bridge token;
-- the trigger of the passport schema gives it its address, bank and code rows. Answers its id.
CREATE FUNCTION subdivisions.add_subdivision(subdivision_type_id bigint, subdivision_name text,
                                             subdivision_full_name text, organization_id bigint, shef_id bigint,
                                             legal_form_id bigint, small_medium_businesses_id bigint,
                                             configuration_property_id bigint, parent_id bigint, changer_id bigint,
                                             email text)
RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  v_parent_path ltree;
  v_id          bigint;
BEGIN
  PERFORM subdivisions.lock_tree(add_subdivision.organization_id);
  SELECT P.subdivision_path INTO v_parent_path FROM subdivisions.subdivisions P
   WHERE P.organization_id = add_subdivision.organization_id AND P.subdivision_id = add_subdivision.parent_id
     AND NOT P.is_deleted;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'INVALID_PARENT';
  END IF;
  PERFORM subdivisions.check_type(add_subdivision.organization_id, add_subdivision.subdivision_type_id, NULL);
  PERFORM subdivisions.check_shef(add_subdivision.organization_id, add_subdivision.shef_id);
  v_id := nextval('subdivisions.organization_id_seq');
  INSERT INTO subdivisions.subdivisions
         (subdivision_id, organization_id, subdivision_type_id, subdivision_name, subdivision_full_name,
          subdivision_path, parent_id, shef_id, legal_form_id, small_medium_businesses_id,
          configuration_property_id, email, changer_id)
  VALUES (v_id, add_subdivision.organization_id, add_subdivision.subdivision_type_id,
          coalesce(add_subdivision.subdivision_name, ''), coalesce(add_subdivision.subdivision_full_name, ''),
          v_parent_path || v_id::text, add_subdivision.parent_id, nullif(add_subdivision.shef_id, 0),
          coalesce(add_subdivision.legal_form_id, 0), coalesce(add_subdivision.small_medium_businesses_id, 0),
          coalesce(add_subdivision.configuration_property_id, 0), coalesce(add_subdivision.email, ''),
          coalesce(add_subdivision.changer_id, 0));
  RETURN v_id;
END
$$;

-- Changes a live unit other than the head. An empty bridge token keeps the stored one. A new
-- parent must be a live unit of the organisation outside the unit's own subtree; the paths of
-- the whole subtree follow it.
CREATE FUNCTION subdivisions.update_subdivision(subdivision_id bigint, subdivision_type_id bigint,
                                                subdivision_name text, subdivision_full_name text,
                                                organization_id bigint, shef_id bigint, legal_form_id bigint,
                                                small_medium_businesses_id bigint, configuration_property_id bigint,
                                                parent_id bigint, changer_id bigint, bridge_token text, email text)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  v_unit        subdivisions.subdivisions%ROWTYPE;
  v_parent_path ltree;
BEGIN
  PERFORM subdivisions.lock_tree(update_subdivision.organization_id);
  SELECT * INTO v_unit FROM subdivisions.subdivisions S
   WHERE S.organization_id = update_subdivision.organization_id AND S.subdivision_id = update_subdivision.subdivision_id
     AND NOT S.is_deleted
     FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  -- The head has no parent; update_head changes it.
  IF v_unit.is_head THEN
    RAISE EXCEPTION 'INVALID_PARENT';
  END IF;
  SELECT P.subdivision_path INTO v_parent_path FROM subdivisions.subdivisions P
   WHERE P.organization_id = update_subdivision.organization_id AND P.subdivision_id = update_subdivision.parent_id
     AND NOT P.is_deleted;
  IF NOT FOUND OR v_parent_path <@ v_unit.subdivision_path THEN
    RAISE EXCEPTION 'INVALID_PARENT';
  END IF;
  PERFORM subdivisions.check_type(update_subdivision.organization_id, update_subdivision.subdivision_type_id,
                                  v_unit.subdivision_type_id);
  PERFORM subdivisions.check_shef(update_subdivision.organization_id, update_subdivision.shef_id);

  UPDATE subdivisions.subdivisions S
     SET subdivision_type_id = update_subdivision.subdivision_type_id,
         subdivision_name = coalesce(update_subdivision.subdivision_name, ''),
         subdivision_full_name = coalesce(update_subdivision.subdivision_full_name, ''),
         shef_id = nullif(update_subdivision.shef_id, 0),
         legal_form_id = coalesce(update_subdivision.legal_form_id, 0),
         small_medium_businesses_id = coalesce(update_subdivision.small_medium_businesses_id, 0),
         configuration_property_id = coalesce(update_subdivision.configuration_property_id, 0),
         parent_id = update_subdivision.parent_id,
         bridge_token = CASE WHEN coalesce(update_subdivision.bridge_token, '') = '' THEN S.bridge_token
                             ELSE update_subdivision.bridge_token END,
         email = coalesce(update_subdivision.email, ''),
         changer_id = coalesce(update_subdivision.changer_id, 0),
         updated_at = now()
   WHERE S.organization_id = v_unit.organization_id AND S.subdivision_id = v_unit.subdivision_id;

  -- Each path of the subtree keeps its part from the unit's own label down.
  IF subpath(v_unit.subdivision_path, 0, -1) <> v_parent_path THEN
    UPDATE subdivisions.subdivisions S
       SET subdivision_path = v_parent_path || subpath(S.subdivision_path, nlevel(v_unit.subdivision_path) - 1)
     WHERE S.organization_id = v_unit.organization_id AND S.subdivision_path <@ v_unit.subdivision_path;
  END IF;
END
$$;

-- Changes the head of the organisation. An empty bridge token keeps the stored one.
CREATE FUNCTION subdivisions.update_head(subdivision_id bigint, subdivision_name text, subdivision_full_name text,
                                         organization_id bigint, shef_id bigint, legal_form_id bigint,
                                         small_medium_businesses_id bigint, configuration_property_id bigint,
                                         changer_id bigint, bridge_token text, email text)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM subdivisions.check_shef(update_head.organization_id, update_head.shef_id);
  UPDATE subdivisions.subdivisions S
     SET subdivision_name = coalesce(update_head.subdivision_name, ''),
         subdivision_full_name = coalesce(update_head.subdivision_full_name, ''),
         shef_id = nullif(update_head.shef_id, 0),
         legal_form_id = coalesce(update_head.legal_form_id, 0),
         small_medium_businesses_id = coalesce(update_head.small_medium_businesses_id, 0),
         configuration_property_id = coalesce(update_head.configuration_property_id, 0),
         bridge_token = CASE WHEN coalesce(update_head.bridge_token, '') = '' THEN S.bridge_token
                             ELSE update_head.bridge_token END,
         email = coalesce(update_head.email, ''),
         changer_id = coalesce(update_head.changer_id, 0),
         updated_at = now()
   WHERE S.organization_id = update_head.organization_id AND S.subdivision_id = update_head.subdivision_id
     AND S.is_head;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
END
$$;

-- Marks one live unit deleted; the row stays with its path. The head, a unit with live units
-- below it and a unit where live users work are refused.
CREATE FUNCTION subdivisions.delete_subdivision(organization_id bigint, subdivision_id bigint, changer_id bigint)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  v_unit subdivisions.subdivisions%ROWTYPE;
BEGIN
  PERFORM subdivisions.lock_tree(delete_subdivision.organization_id);
  SELECT * INTO v_unit FROM subdivisions.subdivisions S
   WHERE S.organization_id = delete_subdivision.organization_id AND S.subdivision_id = delete_subdivision.subdivision_id
     AND NOT S.is_deleted
     FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF v_unit.is_head THEN
    RAISE EXCEPTION 'HEAD_NOT_DELETABLE';
  END IF;
  IF EXISTS (SELECT 1 FROM subdivisions.subdivisions B
              WHERE B.organization_id = v_unit.organization_id AND B.subdivision_path <@ v_unit.subdivision_path
                AND B.subdivision_id <> v_unit.subdivision_id AND NOT B.is_deleted) THEN
    RAISE EXCEPTION 'SUBDIVISION_HAS_CHILDREN';
  END IF;
  IF EXISTS (SELECT 1 FROM passport.users U
              WHERE U.organization_id = v_unit.organization_id AND U.subdivision_id = v_unit.subdivision_id
                AND NOT U.is_deleted) THEN
    RAISE EXCEPTION 'SUBDIVISION_HAS_USERS';
  END IF;
  UPDATE subdivisions.subdivisions S
     SET is_deleted = true, changer_id = coalesce(delete_subdivision.changer_id, 0), updated_at = now()
   WHERE S.organization_id = v_unit.organization_id AND S.subdivision_id = v_unit.subdivision_id;
END
$$;
