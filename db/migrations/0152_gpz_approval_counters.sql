-- The plan-approval widget's rows: per plan, the positions whose running approval waits for
-- the user's decision at one of its current stages. The widget's filters carry no condition of
-- their own; every filter shows the same rows.
CREATE OR REPLACE FUNCTION counters.gpz_approval_counters(p_user_id bigint, p_filter_id bigint)
RETURNS TABLE (gpz_id bigint, gpz_number text, gpz_title text, positions bigint)
LANGUAGE sql STABLE AS $$
  SELECT g.id, g.number, g.title, count(DISTINCT i.id)
    FROM approval.approval_history H
    JOIN approval.approvals A
      ON A.id = H.approval_id AND A.finished = 0 AND btrim(H.guid) = ANY (A.current_states)
    JOIN gpz.gpz_items i
      ON i.id = A.object_id AND NOT i.deleted
    JOIN gpz.gpz g
      ON g.id = i.gpz_id AND NOT g.deleted
    -- only positions of the user's own organisation
    JOIN passport.users U
      ON U.user_id = H.user_id AND U.organization_id = i.organization_id
   WHERE H.user_id = p_user_id AND H.state = 0 AND btrim(A.object) IN ('gpz', 'gpz_item')
   GROUP BY g.id, g.number, g.title
   ORDER BY g.id;
$$;

CREATE INDEX approval_history_waiting_user ON approval.approval_history (user_id) WHERE state = 0;
