-- The log page of a document read its entries twice over and kept every matching one in a
-- spilled work table: once to count them by type, once more for the writers, then sorted
-- them all for the page. Now one pass over the index counts by type and writer together (the
-- writers are the groups), and the page is the newest entries of each object merged, read
-- from the index in order. Parallel workers cost more than such a read gains, most of all on a
-- busy server. A pointer is looked up in the caller's organisation only: another's behaves as
-- one that does not exist.
CREATE OR REPLACE FUNCTION event_log.list(p_organization_id bigint, p_user_id bigint, p_group_id bigint,
                                          p_object_id bigint, p_types text[], p_pointer text,
                                          p_from timestamptz, p_to timestamptz, p_limit bigint, p_offset bigint)
RETURNS TABLE (counters json, pointers json, logs json, users json)
LANGUAGE plpgsql STABLE
SET max_parallel_workers_per_gather = 0
AS $$
DECLARE
  v_name text;
  v_path ltree;
  v_objects bigint[] := '{}';
  v_after timestamptz;
  v_types event_log.type[];
  v_user bigint := CASE WHEN p_user_id IS NULL OR p_user_id = 0 THEN NULL ELSE p_user_id END;
  v_limit bigint := least(greatest(coalesce(p_limit, 20), 0), 1000);
  v_offset bigint := greatest(coalesce(p_offset, 0), 0);
  v_reach bigint;
BEGIN
  v_name := CASE p_group_id WHEN 1 THEN 'procedure' WHEN 2 THEN 'gpz_item' WHEN 3 THEN 'contract'
                            WHEN 4 THEN 'demand' END;
  SELECT O.object_path INTO v_path FROM event_log.log_objects O
   WHERE O.organization_id = p_organization_id AND O.object_name = v_name AND O.object_value = p_object_id;
  IF v_path IS NOT NULL THEN
    SELECT coalesce(array_agg(O.object_id ORDER BY O.object_id), '{}') INTO v_objects FROM event_log.log_objects O
     WHERE O.organization_id = p_organization_id AND O.object_path <@ v_path;
  END IF;
  v_types := coalesce(p_types, '{}')::event_log.type[];
  IF p_pointer ~ '^[0-9]{1,18}$' THEN
    SELECT P.created_at INTO v_after FROM event_log.pointers P
      JOIN event_log.log_objects O ON O.object_id = P.object_id
     WHERE P.pointer_id = p_pointer::bigint AND O.organization_id = p_organization_id;
  END IF;
  -- Each object gives at most the rows up to the page's end; none is past the largest bigint.
  v_reach := CASE WHEN v_offset > 9223372036854775807 - v_limit THEN NULL ELSE v_offset + v_limit END;

  RETURN QUERY
  WITH groups AS MATERIALIZED (
    SELECT L.log_type, L.user_id,
           count(*) FILTER (WHERE (v_user IS NULL OR L.user_id = v_user)
                              AND (v_after IS NULL OR L.created_at > v_after)
                              AND (p_from IS NULL OR L.created_at >= p_from)
                              AND (p_to IS NULL OR L.created_at <= p_to)) AS n
      FROM event_log.log_entries L
     WHERE L.object_id = ANY (v_objects)
     GROUP BY L.log_type, L.user_id
  ), page AS (
    SELECT K.log_id FROM unnest(v_objects) I(id)
     CROSS JOIN LATERAL (
       SELECT L.log_id FROM event_log.log_entries L
        WHERE L.object_id = I.id
          AND (v_user IS NULL OR L.user_id = v_user)
          AND (v_after IS NULL OR L.created_at > v_after)
          AND (p_from IS NULL OR L.created_at >= p_from)
          AND (p_to IS NULL OR L.created_at <= p_to)
          AND (cardinality(v_types) = 0 OR L.log_type = ANY (v_types))
        ORDER BY L.log_id DESC LIMIT v_reach) K
     ORDER BY K.log_id DESC
     LIMIT v_limit OFFSET v_offset
  )
  SELECT
    (SELECT coalesce(json_agg(json_build_object('log_type', c.log_type, 'count', c.n) ORDER BY c.log_type), '[]')
       FROM (SELECT G.log_type, sum(G.n)::bigint AS n FROM groups G GROUP BY G.log_type HAVING sum(G.n) > 0) c),
    (SELECT coalesce(json_agg(json_build_object('pointer_id', P.pointer_id, 'object_id', P.object_id,
                                                'pointer', P.pointer,
                                                'created_at', to_char(P.created_at, 'yyyy-mm-dd hh24:mi:ss'))
                              ORDER BY P.created_at, P.pointer_id), '[]')
       FROM event_log.pointers P WHERE P.object_id = ANY (v_objects)),
    (SELECT coalesce(json_agg(json_build_object(
               'log_type', G.log_type, 'comment', G.comment, 'rows', G.rows,
               'user_firstname', coalesce(U.user_firstname, ''), 'user_lastname', coalesce(U.user_lastname, ''),
               'user_middlename', coalesce(U.user_middlename, ''),
               'subdivision_name', coalesce(S.subdivision_name, ''), 'is_system', G.user_id = 0,
               'created_at', to_char(G.created_at, 'dd.mm.yyyy hh24:mi:ss')) ORDER BY G.log_id DESC), '[]')
       FROM page K
       JOIN event_log.log_entries G ON G.log_id = K.log_id
       LEFT JOIN passport.users U ON U.user_id = G.user_id AND G.user_id <> 0
       LEFT JOIN subdivisions.subdivisions S
              ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id),
    (SELECT coalesce(json_agg(json_build_object(
               'user_id', W.user_id, 'user_firstname', coalesce(W.user_firstname, ''),
               'user_lastname', coalesce(W.user_lastname, ''), 'user_middlename', coalesce(W.user_middlename, ''),
               'subdivision_name', coalesce(W.subdivision_name, '')) ORDER BY W.user_id), '[]')
       FROM (SELECT U.user_id, U.user_firstname, U.user_lastname, U.user_middlename, S.subdivision_name
               FROM (SELECT DISTINCT G.user_id FROM groups G WHERE G.user_id <> 0) E
               JOIN passport.users U ON U.user_id = E.user_id
               LEFT JOIN subdivisions.subdivisions S
                      ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id
              WHERE NOT coalesce(U.is_deleted, false)) W);
END
$$;
