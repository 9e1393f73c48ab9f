-- Saving votes judged every decision of the session row by row, compared each carried decision
-- with all others and rewrote every decision row; a save of one proposal's votes in a session
-- of hundreds of decisions took tens of milliseconds. Same results, counted in one pass.

-- The session's decisions judged again: complete once every present voter has voted, carried by
-- weight (a tie carried by the resolving vote), won by the carried one with the strictly
-- greatest weight of its object. Only rows whose judgement changes are written.
CREATE OR REPLACE FUNCTION commissions.check_lots_complete(p_procedure bigint, p_session bigint)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM commissions.sessions WHERE session_id = p_session AND procedure_id = p_procedure FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  WITH voters AS (
    SELECT DISTINCT user_id FROM commissions.session_members(p_session) WHERE present AND can_vote
  ), tally AS (
    SELECT V.decision_id,
           count(DISTINCT V.user_id) FILTER (WHERE V.user_id IN (SELECT user_id FROM voters)) AS voted,
           coalesce(sum(V.vote_count) FILTER (WHERE V.vote = 'pro'), 0) AS pro_w,
           coalesce(sum(V.vote_count) FILTER (WHERE V.vote = 'contra'), 0) AS contra_w,
           bool_or(V.vote_veto) AS veto,
           bool_or(V.vote_resolving AND V.vote = 'pro') AS resolving_pro
      FROM commissions.decision_votes V
      JOIN commissions.session_decisions D ON D.id = V.decision_id AND D.session_id = p_session
     GROUP BY V.decision_id
  ), judged AS (
    SELECT D.id, D.bucket, D.entity, D.entity_id,
           coalesce(t.voted, 0) = (SELECT count(*) FROM voters) AS complete,
           coalesce(t.pro_w, 0) AS pro_w, coalesce(t.contra_w, 0) AS contra_w,
           coalesce(t.veto, false) AS veto, coalesce(t.resolving_pro, false) AS resolving_pro
      FROM commissions.session_decisions D
      LEFT JOIN tally t ON t.decision_id = D.id
     WHERE D.session_id = p_session
  ), carried AS (
    SELECT j.*, j.complete AND NOT j.veto
                AND (j.pro_w > j.contra_w OR (j.pro_w = j.contra_w AND j.resolving_pro)) AS carried
      FROM judged j
  ), ranked AS (
    -- How many carried decisions of the object weigh at least as much as this one: a winner
    -- is carried and alone at its weight or above.
    SELECT c.id, c.complete,
           c.carried AND count(*) FILTER (WHERE c.carried) OVER (
             PARTITION BY c.bucket, c.entity, c.entity_id ORDER BY c.pro_w DESC
             RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) = 1 AS win
      FROM carried c
  )
  UPDATE commissions.session_decisions D SET complete = r.complete, win = r.win
    FROM ranked r
   WHERE D.id = r.id AND (D.complete, D.win) IS DISTINCT FROM (r.complete, r.win);
  UPDATE commissions.sessions S
     SET lots_working = coalesce((
           SELECT array_agg(DISTINCT l ORDER BY l)
             FROM (SELECT CASE WHEN D.entity = 'lot' THEN D.entity_id ELSE P.lot_id END AS l
                     FROM commissions.session_decisions D
                     LEFT JOIN procedure_1.proposals P ON D.entity = 'proposal' AND P.id = D.entity_id
                    WHERE D.session_id = p_session AND NOT D.complete) x
            WHERE l IS NOT NULL), '{}')
   WHERE S.session_id = p_session;
END $$;

-- The vote entries of one bucket of one object, as before; the session's voters are read once
-- instead of once per entry.
CREATE OR REPLACE FUNCTION commissions.save_votes(p_procedure bigint, p_session bigint, p_bucket bigint,
                                                  p_entity text, p_entity_id bigint, p_entries jsonb)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  s       commissions.sessions;
  e       record;
  parts   text[];
  dec     bigint;
  voters  jsonb;
  voter   jsonb;
  changed bigint[] := '{}';
BEGIN
  SELECT * INTO s FROM commissions.sessions WHERE session_id = p_session AND procedure_id = p_procedure FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF s.state <> 2 THEN
    RAISE EXCEPTION 'Cannot act like that during this state!';
  END IF;
  IF jsonb_typeof(p_entries) <> 'object' THEN
    RAISE EXCEPTION 'Wrong params sent';
  END IF;
  -- Present members who can vote, by user id; of a user listed twice the first counts.
  SELECT coalesce(jsonb_object_agg(u, m), '{}'::jsonb) INTO voters
    FROM (SELECT DISTINCT ON (M.user_id) M.user_id::text AS u, to_jsonb(M) AS m
            FROM commissions.session_members(p_session) WITH ORDINALITY AS M
           WHERE M.present AND M.can_vote
           ORDER BY M.user_id, M.ordinality) x;
  -- Votes first, then vetoes and comments on them.
  FOR e IN SELECT key, value FROM jsonb_each_text(p_entries) ORDER BY key LOOP
    IF e.key ~ '^vote_veto_[0-9]{1,18}_[0-9]{1,18}$' OR e.key ~ '^vote_comment_[0-9]{1,18}$' THEN
      CONTINUE;
    END IF;
    parts := regexp_match(e.key, '^vote_([0-9]{1,18})_([0-9]{1,18})$');
    IF parts IS NULL OR e.value NOT IN ('pro', 'contra', 'abstained') THEN
      RAISE EXCEPTION 'Wrong params sent';
    END IF;
    SELECT D.id INTO dec FROM commissions.session_decisions D
     WHERE D.id = parts[1]::bigint AND D.session_id = p_session AND D.bucket = p_bucket AND D.entity = p_entity
       AND D.entity_id = p_entity_id;
    IF NOT FOUND THEN
      RAISE EXCEPTION 'Wrong params sent';
    END IF;
    voter := voters -> (parts[2]::bigint)::text;
    IF voter IS NULL THEN
      RAISE EXCEPTION 'Wrong params sent';
    END IF;
    INSERT INTO commissions.decision_votes (decision_id, session_id, user_id, user_meta, entity, entity_id, vote,
                                            vote_count, vote_resolving, role)
    VALUES (dec, p_session, (voter ->> 'user_id')::bigint, voter -> 'user_meta', p_entity, p_entity_id, e.value,
            (voter ->> 'weight')::numeric, (voter ->> 'resolving')::boolean, voter ->> 'role')
    ON CONFLICT (decision_id, user_id) DO UPDATE
      SET vote = excluded.vote, vote_count = excluded.vote_count, vote_resolving = excluded.vote_resolving,
          role = excluded.role, user_meta = excluded.user_meta, vote_veto = false, date_update = now();
    changed := changed || dec;
  END LOOP;
  FOR e IN SELECT key, value FROM jsonb_each_text(p_entries) WHERE key LIKE 'vote_veto_%' ORDER BY key LOOP
    parts := regexp_match(e.key, '^vote_veto_([0-9]{1,18})_([0-9]{1,18})$');
    IF e.value = '' OR e.value = '0' THEN
      CONTINUE;
    END IF;
    voter := voters -> (parts[2]::bigint)::text;
    IF e.value <> '1' OR voter IS NULL OR NOT (voter ->> 'veto')::boolean THEN
      RAISE EXCEPTION 'Wrong params sent';
    END IF;
    UPDATE commissions.decision_votes V SET vote_veto = true
      FROM commissions.session_decisions D
     WHERE V.decision_id = parts[1]::bigint AND V.user_id = parts[2]::bigint AND D.id = V.decision_id
       AND D.session_id = p_session AND D.bucket = p_bucket AND D.entity = p_entity AND D.entity_id = p_entity_id;
    IF NOT FOUND THEN
      RAISE EXCEPTION 'Wrong params sent';
    END IF;
    changed := changed || parts[1]::bigint;
  END LOOP;
  FOR e IN SELECT key, value FROM jsonb_each_text(p_entries) WHERE key LIKE 'vote_comment_%' LOOP
    parts := regexp_match(e.key, '^vote_comment_([0-9]{1,18})$');
    IF voters -> (parts[1]::bigint)::text IS NULL THEN
      RAISE EXCEPTION 'Wrong params sent';
    END IF;
    UPDATE commissions.decision_votes V SET user_comment = e.value
      FROM commissions.session_decisions D
     WHERE V.user_id = parts[1]::bigint AND D.id = V.decision_id AND D.session_id = p_session
       AND D.bucket = p_bucket AND D.entity = p_entity AND D.entity_id = p_entity_id;
  END LOOP;
  PERFORM commissions.recount_decision(d) FROM unnest(changed) d GROUP BY d;
END $$;
