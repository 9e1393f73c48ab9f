-- The change history of documents: one log object per document (placed in a tree by an ltree
-- path), its entries, named pointers into its history and every tag ever written.
CREATE SCHEMA IF NOT EXISTS event_log;

CREATE TYPE event_log.type AS ENUM ('create', 'update', 'delete', 'view', 'action', 'errors');

CREATE TABLE event_log.log_objects (
  object_id       bigserial PRIMARY KEY,
  organization_id bigint NOT NULL,
  object_name     text   NOT NULL,
  object_value    bigint NOT NULL,
  readble_name    text   NOT NULL DEFAULT '',
  -- the ids of the object's ancestors and its own, root first: '12.40.41'
  object_path     ltree  NOT NULL,
  UNIQUE (organization_id, object_name, object_value)
);
CREATE INDEX log_objects_path ON event_log.log_objects USING gist (object_path);
CREATE INDEX log_objects_value ON event_log.log_objects (object_name, object_value);

CREATE TABLE event_log.log_entries (
  log_id     bigserial PRIMARY KEY,
  object_id  bigint NOT NULL REFERENCES event_log.log_objects (object_id),
  user_id    bigint NOT NULL,  -- 0: the system
  log_type   event_log.type NOT NULL,
  log_tags   text[] NOT NULL DEFAULT '{}',
  comment    text   NOT NULL DEFAULT '',
  rows       json,
  created_at timestamptz NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX log_entries_object ON event_log.log_entries (object_id, log_id DESC);

CREATE TABLE event_log.pointers (
  pointer_id bigserial PRIMARY KEY,
  object_id  bigint NOT NULL REFERENCES event_log.log_objects (object_id),
  pointer    text   NOT NULL,
  created_at timestamptz NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX pointers_object ON event_log.pointers (object_id, created_at);

CREATE TABLE event_log.used_tags (
  tag text PRIMARY KEY
);

-- The title an object gets until its writer names it.
CREATE FUNCTION event_log.default_title(p_object_name text, p_object_value bigint) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE p_object_name
           WHEN 'gpz_item' THEN 'Позиция плана'
           WHEN 'procedure' THEN 'Процедура'
           WHEN 'procedure_lot' THEN 'Лот'
           WHEN 'procedure_proposal' THEN 'Заявка участника'
           WHEN 'contract' THEN 'Договор'
           WHEN 'contract_payments' THEN 'Этап графика платежей'
           WHEN 'contract_shipments' THEN 'Этап графика поставок'
           WHEN 'contract_fulfilment' THEN 'Закрывающие документы'
           WHEN 'demand' THEN 'Потребность'
           WHEN 'doc_container' THEN 'Контейнер документов'
           ELSE p_object_name
         END || ' ' || p_object_value::text
$$;

-- The log object of a document, made as a root of the tree when it has none yet.
CREATE FUNCTION event_log.ensure_object(p_organization_id bigint, p_object_name text, p_object_value bigint)
RETURNS event_log.log_objects
LANGUAGE plpgsql AS $$
DECLARE
  v_obj event_log.log_objects;
  new_id bigint;
BEGIN
  IF p_object_name IS NULL OR p_object_name = '' THEN
    RAISE EXCEPTION 'EMPTY_OBJECT_NAME';
  END IF;
  SELECT * INTO v_obj FROM event_log.log_objects
   WHERE organization_id = p_organization_id AND object_name = p_object_name AND object_value = p_object_value;
  IF FOUND THEN
    RETURN v_obj;
  END IF;
  new_id := nextval(pg_get_serial_sequence('event_log.log_objects', 'object_id'));
  INSERT INTO event_log.log_objects (object_id, organization_id, object_name, object_value, readble_name, object_path)
  VALUES (new_id, p_organization_id, p_object_name, p_object_value,
          event_log.default_title(p_object_name, p_object_value), new_id::text::ltree)
  ON CONFLICT (organization_id, object_name, object_value) DO NOTHING;
  -- A concurrent writer may have made it first.
  SELECT * INTO v_obj FROM event_log.log_objects
   WHERE organization_id = p_organization_id AND object_name = p_object_name AND object_value = p_object_value;
  RETURN v_obj;
END
$$;

-- One entry; the rows are the changed fields [{"label", "current_value", "last_value"}] or NULL.
-- Returns the entry's id.
CREATE FUNCTION event_log.write_entry(p_organization_id bigint, p_user_id bigint, p_log_type event_log.type,
                                      p_object_id bigint, p_object_name text, p_comment text, p_tags text[],
                                      p_rows json)
RETURNS event_log.log_entries
LANGUAGE plpgsql AS $$
DECLARE
  obj event_log.log_objects;
  tags text[];
  entry event_log.log_entries;
BEGIN
  IF p_log_type IS NULL THEN
    RAISE EXCEPTION 'EMPTY_LOG_TYPE';
  END IF;
  IF p_rows IS NOT NULL AND json_typeof(p_rows) <> 'array' THEN
    RAISE EXCEPTION 'ROWS_NOT_ARRAY';
  END IF;
  obj := event_log.ensure_object(p_organization_id, p_object_name, p_object_id);
  SELECT coalesce(array_agg(t ORDER BY n), '{}') INTO tags
    FROM unnest(coalesce(p_tags, '{}')) WITH ORDINALITY AS u(t, n)
   WHERE t IS NOT NULL AND t <> '';
  INSERT INTO event_log.log_entries (object_id, user_id, log_type, log_tags, comment, rows)
  VALUES (obj.object_id, coalesce(p_user_id, 0), p_log_type, tags, coalesce(p_comment, ''), p_rows)
  RETURNING * INTO entry;
  INSERT INTO event_log.used_tags (tag) SELECT DISTINCT t FROM unnest(tags) AS t ON CONFLICT DO NOTHING;
  RETURN entry;
END
$$;

-- Called with seven arguments, or eight with the changed rows.
CREATE FUNCTION event_log.add_event(p_organization_id bigint, p_user_id bigint, p_log_type event_log.type,
                                    p_object_id bigint, p_object_name text, p_comment text, p_tags text[],
                                    p_rows json DEFAULT NULL)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM event_log.write_entry(p_organization_id, p_user_id, p_log_type, p_object_id, p_object_name,
                                p_comment, p_tags, p_rows);
END
$$;

-- An entry that opens or closes a stage of the document's life: it is also a pointer, titled
-- by the comment, at the entry's time.
CREATE FUNCTION event_log.add_event_pointer(p_organization_id bigint, p_user_id bigint, p_log_type event_log.type,
                                            p_object_id bigint, p_object_name text, p_comment text,
                                            p_tags text[], p_rows json DEFAULT NULL)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  entry event_log.log_entries;
BEGIN
  entry := event_log.write_entry(p_organization_id, p_user_id, p_log_type, p_object_id, p_object_name,
                                 p_comment, p_tags, p_rows);
  INSERT INTO event_log.pointers (object_id, pointer, created_at)
  VALUES (entry.object_id, entry.comment, entry.created_at);
END
$$;

-- Places an object under its parent (both made when missing) and names it. An object that
-- already sits elsewhere moves with everything below it.
CREATE FUNCTION event_log.add_object(p_organization_id bigint, p_object_name text, p_object_id bigint,
                                     p_parent_name text, p_parent_id bigint, p_title text)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  obj event_log.log_objects;
  parent event_log.log_objects;
BEGIN
  obj := event_log.ensure_object(p_organization_id, p_object_name, p_object_id);
  IF p_title IS NOT NULL AND p_title <> '' THEN
    UPDATE event_log.log_objects SET readble_name = p_title WHERE object_id = obj.object_id;
  END IF;
  IF p_parent_name IS NULL OR p_parent_name = '' THEN
    RETURN;
  END IF;
  parent := event_log.ensure_object(p_organization_id, p_parent_name, p_parent_id);
  IF parent.object_id = obj.object_id OR parent.object_path <@ obj.object_path THEN
    RAISE EXCEPTION 'OBJECT_CYCLE';
  END IF;
  IF subpath(obj.object_path, 0, nlevel(obj.object_path) - 1) = parent.object_path
     AND nlevel(obj.object_path) > 1 THEN
    RETURN;  -- already there
  END IF;
  UPDATE event_log.log_objects
     SET object_path = parent.object_path || subpath(object_path, nlevel(obj.object_path) - 1)
   WHERE object_path <@ obj.object_path;
END
$$;

-- One page of a document's log for the business-log pages. p_group_id names the kind of
-- document: 1 procedure, 2 plan position, 3 contract, 4 demand. The document's own entries
-- and those of everything below it are listed. p_user_id 0: every writer; p_pointer: the id
-- (as text) of a pointer after which entries are listed, empty for none. The counters are by
-- type over every filter but the types, so that their sum over the chosen types is the total.
CREATE FUNCTION event_log.list(p_organization_id bigint, p_user_id bigint, p_group_id bigint,
                               p_object_id bigint, p_types text[], p_pointer text,
                               p_from timestamptz, p_to timestamptz, p_limit bigint, p_offset bigint)
RETURNS TABLE (counters json, pointers json, logs json, users json)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  v_name text;
  v_path ltree;
  v_after timestamptz;
  v_types event_log.type[];
BEGIN
  v_name := CASE p_group_id WHEN 1 THEN 'procedure' WHEN 2 THEN 'gpz_item' WHEN 3 THEN 'contract'
                            WHEN 4 THEN 'demand' END;
  SELECT O.object_path INTO v_path FROM event_log.log_objects O
   WHERE O.organization_id = p_organization_id AND O.object_name = v_name AND O.object_value = p_object_id;
  v_types := coalesce(p_types, '{}')::event_log.type[];
  IF p_pointer ~ '^[0-9]{1,18}$' THEN
    SELECT P.created_at INTO v_after FROM event_log.pointers P WHERE P.pointer_id = p_pointer::bigint;
  END IF;

  RETURN QUERY
  WITH objects AS (
    SELECT O.object_id FROM event_log.log_objects O
     WHERE v_path IS NOT NULL AND O.organization_id = p_organization_id AND O.object_path <@ v_path
  ), matching AS (
    SELECT L.* FROM event_log.log_entries L
     WHERE L.object_id IN (SELECT object_id FROM objects)
       AND (p_user_id IS NULL OR p_user_id = 0 OR L.user_id = p_user_id)
       AND (v_after IS NULL OR L.created_at > v_after)
       AND (p_from IS NULL OR L.created_at >= p_from)
       AND (p_to IS NULL OR L.created_at <= p_to)
  ), page AS (
    SELECT M.* FROM matching M
     WHERE cardinality(v_types) = 0 OR M.log_type = ANY (v_types)
     ORDER BY M.log_id DESC
     LIMIT least(greatest(coalesce(p_limit, 20), 0), 1000) OFFSET greatest(coalesce(p_offset, 0), 0)
  )
  SELECT
    (SELECT coalesce(json_agg(json_build_object('log_type', c.log_type, 'count', c.n) ORDER BY c.log_type), '[]')
       FROM (SELECT M.log_type, count(*) AS n FROM matching M GROUP BY M.log_type) c),
    (SELECT coalesce(json_agg(json_build_object('pointer_id', P.pointer_id, 'object_id', P.object_id,
                                                'pointer', P.pointer,
                                                'created_at', to_char(P.created_at, 'yyyy-mm-dd hh24:mi:ss'))
                              ORDER BY P.created_at, P.pointer_id), '[]')
       FROM event_log.pointers P WHERE P.object_id IN (SELECT object_id FROM objects)),
    (SELECT coalesce(json_agg(json_build_object(
               'log_type', G.log_type, 'comment', G.comment, 'rows', G.rows,
               'user_firstname', coalesce(U.user_firstname, ''), 'user_lastname', coalesce(U.user_lastname, ''),
               'user_middlename', coalesce(U.user_middlename, ''),
               'subdivision_name', coalesce(S.subdivision_name, ''), 'is_system', G.user_id = 0,
               'created_at', to_char(G.created_at, 'dd.mm.yyyy hh24:mi:ss')) ORDER BY G.log_id DESC), '[]')
       FROM page G
       LEFT JOIN passport.users U ON U.user_id = G.user_id AND G.user_id <> 0
       LEFT JOIN subdivisions.subdivisions S
              ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id),
    (SELECT coalesce(json_agg(json_build_object(
               'user_id', W.user_id, 'user_firstname', coalesce(W.user_firstname, ''),
               'user_lastname', coalesce(W.user_lastname, ''), 'user_middlename', coalesce(W.user_middlename, ''),
               'subdivision_name', coalesce(W.subdivision_name, '')) ORDER BY W.user_id), '[]')
       FROM (SELECT DISTINCT U.user_id, U.user_firstname, U.user_lastname, U.user_middlename, S.subdivision_name
               FROM event_log.log_entries L
               JOIN passport.users U ON U.user_id = L.user_id
               LEFT JOIN subdivisions.subdivisions S
                      ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id
              WHERE L.object_id IN (SELECT object_id FROM objects) AND L.user_id <> 0
                AND NOT coalesce(U.is_deleted, false)) W);
END
$$;
