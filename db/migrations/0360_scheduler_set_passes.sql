-- The scheduled passes write their events and alerts a set at a time instead of a row at a time.

-- A text as the application's JSON writer quotes it: PostgreSQL's escapes, and < > & U+2028
-- U+2029 as \u escapes. Lets a pass build its events' payloads in the statement that reads its
-- documents. A single expression, so that it is inlined into the caller's query.
CREATE FUNCTION scheduler.json_text(t text) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT replace(replace(replace(replace(replace(to_json(t)::text,
           '<', '\u003c'), '>', '\u003e'), '&', '\u0026'), U&'\2028', '\u2028'), U&'\2029', '\u2029')
$$;

-- The alerts of personal_tasks.create_new_alert for each object id and its meta in turn, in one
-- statement: some tens of thousands of calls, each planning and running its insert alone, were
-- most of a daily pass. The number of alerts written.
CREATE FUNCTION personal_tasks.create_new_alerts(p_event text, p_object text, p_object_ids bigint[], p_metas text[])
RETURNS integer LANGUAGE plpgsql AS $$
DECLARE
  n integer;
BEGIN
  IF cardinality(p_object_ids) IS DISTINCT FROM cardinality(p_metas) THEN
    RAISE EXCEPTION 'alert ids and metas must pair';
  END IF;
  IF EXISTS (SELECT 1 FROM unnest(p_metas) M(meta) WHERE M.meta IS NULL OR json_typeof(M.meta::json) <> 'object') THEN
    RAISE EXCEPTION 'alert meta must be a JSON object';
  END IF;
  INSERT INTO personal_tasks.alerts (user_id, object, object_id, event, meta_info)
  SELECT DISTINCT ON (D.n, M.u) M.u, p_object, D.id, p_event, D.meta
    FROM unnest(p_object_ids, p_metas) WITH ORDINALITY AS D(id, meta, n)
    JOIN objects.object O ON O.object_name = p_object AND O.object_value = D.id
    JOIN workgroups.items W ON W.object_id = O.object_id, unnest(W.member_ids) M(u)
   WHERE M.u > 0
     AND NOT EXISTS (SELECT 1 FROM personal_tasks.alerts_user_settings S
                      WHERE S.user_id = M.u AND S.object = p_object AND S.object_id = D.id
                        AND NOT (p_event = ANY (S.event_list)))
   ORDER BY D.n, M.u;
  GET DIAGNOSTICS n = ROW_COUNT;
  RETURN n;
END
$$;
