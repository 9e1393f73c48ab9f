-- Whether the assignee may view the open task, kept with the assignment: a user's open-task
-- count is then one index range instead of a visit to every task row.
ALTER TABLE personal_tasks.open_assignments ADD COLUMN viewable boolean NOT NULL DEFAULT false;
UPDATE personal_tasks.open_assignments A
   SET viewable = coalesce(T.rights -> A.user_id::text ?| ARRAY['right_view'], false)
  FROM personal_tasks.tasks T
 WHERE T.id = A.task_id;
CREATE INDEX open_assignments_viewable ON personal_tasks.open_assignments (user_id) WHERE viewable;

CREATE OR REPLACE FUNCTION personal_tasks.open_assignments_inserted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.open_assignments (user_id, task_id, viewable)
  SELECT DISTINCT U.u, A.id, coalesce(A.rights -> U.u::text ?| ARRAY['right_view'], false)
    FROM added A, unnest(A.assignees) U(u)
   WHERE A.current_task_state = 'new' AND U.u IS NOT NULL;
  RETURN NULL;
END
$$;

-- A changed rights matrix is looked at again too: it may give or take the view right.
CREATE OR REPLACE FUNCTION personal_tasks.open_assignments_updated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM personal_tasks.open_assignments S
   USING before_rows O JOIN after_rows N ON N.id = O.id
   WHERE S.task_id = N.id
     AND (N.assignees IS DISTINCT FROM O.assignees OR N.current_task_state IS DISTINCT FROM O.current_task_state
          OR N.rights IS DISTINCT FROM O.rights);
  INSERT INTO personal_tasks.open_assignments (user_id, task_id, viewable)
  SELECT DISTINCT U.u, N.id, coalesce(N.rights -> U.u::text ?| ARRAY['right_view'], false)
    FROM before_rows O JOIN after_rows N ON N.id = O.id, unnest(N.assignees) U(u)
   WHERE N.current_task_state = 'new' AND U.u IS NOT NULL
     AND (N.assignees IS DISTINCT FROM O.assignees OR N.current_task_state IS DISTINCT FROM O.current_task_state
          OR N.rights IS DISTINCT FROM O.rights);
  RETURN NULL;
END
$$;
