-- A state filter counted its rows by joining the viewer's rows to the registry's: a quarter of a
-- million rows read two indexes in full, and a lot-state filter read every procedure. Each
-- viewer's row now carries the state of the document it names (and a procedure's lot states),
-- and each user has a total per state and per lot state beside his total, kept with them: a
-- state filter alone, or a lot-state filter of one state alone, is counted from a few totals.

ALTER TABLE registry.viewers ADD COLUMN state text, ADD COLUMN lot_states text[];

-- A procedure's lot states, each once, in order.
CREATE FUNCTION registry.distinct_states(states text[]) RETURNS text[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT ARRAY(SELECT DISTINCT s FROM unnest(states) s WHERE s IS NOT NULL ORDER BY s)
$$;

UPDATE registry.viewers V SET state = R.state_alias FROM gpz.registry R WHERE V.kind = 1 AND R.id = V.id;
UPDATE registry.viewers V SET state = R.state_alias, lot_states = registry.distinct_states(R.lot_states)
  FROM procedure_1.registry R WHERE V.kind = 2 AND R.id = V.id;
UPDATE registry.viewers V SET state = R.state_alias FROM contracts.registry R WHERE V.kind = 3 AND R.id = V.id;
UPDATE registry.viewers V SET state = R.state_alias FROM demand.registry R WHERE V.kind = 4 AND R.id = V.id;

-- How many rows of a kind in a state each user may view; rows without a state are in none.
CREATE TABLE registry.state_totals (
  kind    smallint NOT NULL,
  user_id bigint   NOT NULL,
  state   text     NOT NULL,
  total   bigint   NOT NULL DEFAULT 0,
  PRIMARY KEY (kind, user_id, state)
);

INSERT INTO registry.state_totals (kind, user_id, state, total)
SELECT kind, user_id, state, count(*) FROM registry.viewers WHERE state IS NOT NULL GROUP BY kind, user_id, state;

-- How many procedures with a lot in a state each user may view.
CREATE TABLE registry.lot_state_totals (
  user_id   bigint NOT NULL,
  lot_state text   NOT NULL,
  total     bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, lot_state)
);

INSERT INTO registry.lot_state_totals (user_id, lot_state, total)
SELECT V.user_id, L.s, count(*) FROM registry.viewers V CROSS JOIN LATERAL unnest(V.lot_states) L(s)
 WHERE V.kind = 2 GROUP BY V.user_id, L.s;

-- As before, and the row's state and lot states go to its viewers, new and kept, with the
-- totals per state and lot state moved along; every registry's upkeep calls this after writing the row, so a new state counts
-- at once. Totals are written in one order, as the totals per kind are.
CREATE OR REPLACE FUNCTION registry.set_viewers(p_kind smallint, p_id bigint, p_rights jsonb) RETURNS void
LANGUAGE sql AS $$
  WITH wanted AS (
    SELECT e.key::bigint AS user_id
      FROM jsonb_each(CASE WHEN jsonb_typeof(p_rights) = 'object' THEN p_rights ELSE '{}' END) e
     WHERE e.key ~ '^[0-9]{1,18}$' AND (e.key::bigint)::text = e.key AND e.value ? registry.view_right(p_kind)
  ), row_state AS (
    SELECT CASE p_kind
             WHEN 1 THEN (SELECT state_alias FROM gpz.registry WHERE id = p_id)
             WHEN 2 THEN (SELECT state_alias FROM procedure_1.registry WHERE id = p_id)
             WHEN 3 THEN (SELECT state_alias FROM contracts.registry WHERE id = p_id)
             WHEN 4 THEN (SELECT state_alias FROM demand.registry WHERE id = p_id)
           END AS state,
           CASE p_kind
             WHEN 2 THEN (SELECT registry.distinct_states(lot_states) FROM procedure_1.registry WHERE id = p_id)
           END AS lot_states
  ), gone AS (
    DELETE FROM registry.viewers V
     WHERE V.kind = p_kind AND V.id = p_id AND V.user_id NOT IN (SELECT user_id FROM wanted)
    RETURNING V.user_id, V.state, V.lot_states
  ), kept AS (
    -- Only rows that stay, so that no row is written twice; O is the row before.
    UPDATE registry.viewers V SET state = S.state, lot_states = S.lot_states FROM row_state S, registry.viewers O
     WHERE V.kind = p_kind AND V.id = p_id AND V.user_id IN (SELECT user_id FROM wanted)
       AND (V.state IS DISTINCT FROM S.state OR V.lot_states IS DISTINCT FROM S.lot_states)
       AND O.kind = V.kind AND O.user_id = V.user_id AND O.id = V.id
    RETURNING V.user_id, O.state AS was, V.state, O.lot_states AS lots_were, V.lot_states
  ), added AS (
    INSERT INTO registry.viewers (kind, user_id, id, state, lot_states)
    SELECT p_kind, user_id, p_id, (SELECT state FROM row_state), (SELECT lot_states FROM row_state) FROM wanted
    ON CONFLICT DO NOTHING
    RETURNING user_id, state, lot_states
  ), lot_delta AS (
    SELECT user_id, unnest(lot_states) AS lot_state, 1 AS d FROM added
    UNION ALL SELECT user_id, unnest(lot_states), -1 FROM gone
    UNION ALL SELECT user_id, unnest(lot_states), 1 FROM kept
    UNION ALL SELECT user_id, unnest(lots_were), -1 FROM kept
  ), lots_moved AS (
    INSERT INTO registry.lot_state_totals (user_id, lot_state, total)
    SELECT user_id, lot_state, sum(d) FROM lot_delta WHERE lot_state IS NOT NULL
     GROUP BY user_id, lot_state HAVING sum(d) <> 0 ORDER BY user_id, lot_state
    ON CONFLICT (user_id, lot_state) DO UPDATE SET total = registry.lot_state_totals.total + EXCLUDED.total
  ), delta AS (
    SELECT user_id, 1 AS d FROM added UNION ALL SELECT user_id, -1 FROM gone
  ), state_delta AS (
    SELECT user_id, state, 1 AS d FROM added UNION ALL SELECT user_id, state, -1 FROM gone
    UNION ALL SELECT user_id, state, 1 FROM kept UNION ALL SELECT user_id, was, -1 FROM kept
  ), states_moved AS (
    INSERT INTO registry.state_totals (kind, user_id, state, total)
    SELECT p_kind, user_id, state, sum(d) FROM state_delta WHERE state IS NOT NULL
     GROUP BY user_id, state HAVING sum(d) <> 0 ORDER BY user_id, state
    ON CONFLICT (kind, user_id, state) DO UPDATE SET total = registry.state_totals.total + EXCLUDED.total
  )
  INSERT INTO registry.view_totals (kind, user_id, total)
  SELECT p_kind, user_id, sum(d) FROM delta GROUP BY user_id ORDER BY user_id
  ON CONFLICT (kind, user_id) DO UPDATE SET total = registry.view_totals.total + EXCLUDED.total
$$;
