-- The log pages count and page through every entry of a document and of the objects below it.
-- Entries of one document are scattered over the whole table as they were written, so reading
-- their rows to count them by type, user and time touched a table page per entry. The index
-- carries what the filters read, so counting and choosing a page's ids are index-only scans,
-- and only the rows of the page itself are read from the table. It replaces the narrower index
-- on the same key.
CREATE INDEX log_entries_object_filters ON event_log.log_entries (object_id, log_id DESC)
  INCLUDE (log_type, user_id, created_at, log_tags);
DROP INDEX event_log.log_entries_object;

-- As before, but the entries that pass the filters are kept as ids and types only (read from the
-- index above); the rows of the page alone are then read in full.
CREATE OR REPLACE FUNCTION event_log.list(p_organization_id bigint, p_user_id bigint, p_group_id bigint,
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
    SELECT L.log_id, L.log_type FROM event_log.log_entries L
     WHERE L.object_id IN (SELECT object_id FROM objects)
       AND (p_user_id IS NULL OR p_user_id = 0 OR L.user_id = p_user_id)
       AND (v_after IS NULL OR L.created_at > v_after)
       AND (p_from IS NULL OR L.created_at >= p_from)
       AND (p_to IS NULL OR L.created_at <= p_to)
  ), page AS (
    SELECT L.* FROM event_log.log_entries L
     WHERE L.log_id IN (SELECT M.log_id FROM matching M
                         WHERE cardinality(v_types) = 0 OR M.log_type = ANY (v_types)
                         ORDER BY M.log_id DESC
                         LIMIT least(greatest(coalesce(p_limit, 20), 0), 1000)
                         OFFSET greatest(coalesce(p_offset, 0), 0))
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
       FROM (SELECT U.user_id, U.user_firstname, U.user_lastname, U.user_middlename, S.subdivision_name
               FROM (SELECT DISTINCT L.user_id FROM event_log.log_entries L
                      WHERE L.object_id IN (SELECT object_id FROM objects) AND L.user_id <> 0) E
               JOIN passport.users U ON U.user_id = E.user_id
               LEFT JOIN subdivisions.subdivisions S
                      ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id
              WHERE NOT coalesce(U.is_deleted, false)) W);
END
$$;
