-- The open tasks of each assignee, newest first from the index: a user's task list reads its
-- rows by task id instead of every task row the assignee array index finds. Statement
-- triggers keep it with the tasks' assignees and state.
CREATE TABLE personal_tasks.open_assignments (
  user_id bigint NOT NULL,
  task_id bigint NOT NULL REFERENCES personal_tasks.tasks (id) ON DELETE CASCADE,
  PRIMARY KEY (user_id, task_id)
);
CREATE INDEX open_assignments_task ON personal_tasks.open_assignments (task_id);

CREATE FUNCTION personal_tasks.open_assignments_inserted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.open_assignments (user_id, task_id)
  SELECT DISTINCT U.u, A.id FROM added A, unnest(A.assignees) U(u)
   WHERE A.current_task_state = 'new' AND U.u IS NOT NULL;
  RETURN NULL;
END
$$;

CREATE FUNCTION personal_tasks.open_assignments_updated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM personal_tasks.open_assignments S
   USING before_rows O JOIN after_rows N ON N.id = O.id
   WHERE S.task_id = N.id
     AND (N.assignees IS DISTINCT FROM O.assignees OR N.current_task_state IS DISTINCT FROM O.current_task_state);
  INSERT INTO personal_tasks.open_assignments (user_id, task_id)
  SELECT DISTINCT U.u, N.id FROM before_rows O JOIN after_rows N ON N.id = O.id, unnest(N.assignees) U(u)
   WHERE N.current_task_state = 'new' AND U.u IS NOT NULL
     AND (N.assignees IS DISTINCT FROM O.assignees OR N.current_task_state IS DISTINCT FROM O.current_task_state);
  RETURN NULL;
END
$$;

CREATE TRIGGER open_assignments_inserted AFTER INSERT ON personal_tasks.tasks
  REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.open_assignments_inserted();
CREATE TRIGGER open_assignments_updated AFTER UPDATE ON personal_tasks.tasks
  REFERENCING OLD TABLE AS before_rows NEW TABLE AS after_rows FOR EACH STATEMENT
  EXECUTE FUNCTION personal_tasks.open_assignments_updated();
