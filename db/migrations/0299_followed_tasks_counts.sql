-- The followed-tasks list: a page takes each setter's newest tasks from the index alone and
-- merges them, and the total adds up kept counts instead of counting the setters' task rows.
CREATE INDEX tasks_setter_created ON personal_tasks.tasks (user_id, current_task_state, date_created DESC, id DESC);
DROP INDEX personal_tasks.tasks_setter;

-- The tasks each setter has in each state. Statement triggers keep it, as organization_tasks;
-- counters are written in key order, so that concurrent statements do not deadlock.
CREATE TABLE personal_tasks.setter_tasks (
  user_id bigint NOT NULL,
  state   text   NOT NULL,
  -- No check on the sign, for the reason organization_tasks gives.
  tasks   bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, state)
);

-- No task changes between the count below and the triggers taking over.
LOCK TABLE personal_tasks.tasks IN SHARE ROW EXCLUSIVE MODE;
INSERT INTO personal_tasks.setter_tasks (user_id, state, tasks)
SELECT user_id, current_task_state, count(*) FROM personal_tasks.tasks GROUP BY 1, 2;

CREATE FUNCTION personal_tasks.setter_tasks_inserted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.setter_tasks AS C (user_id, state, tasks)
  SELECT user_id, current_task_state, count(*) FROM added GROUP BY 1, 2 ORDER BY 1, 2
  ON CONFLICT (user_id, state) DO UPDATE SET tasks = C.tasks + EXCLUDED.tasks;
  RETURN NULL;
END
$$;

-- Only rows whose setter or state changed move a count.
CREATE FUNCTION personal_tasks.setter_tasks_updated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.setter_tasks AS C (user_id, state, tasks)
  SELECT M.u, M.s, sum(M.delta) FROM (
           SELECT N.user_id AS u, N.current_task_state AS s, 1 AS delta
             FROM before_rows O JOIN after_rows N ON N.id = O.id
            WHERE N.user_id <> O.user_id OR N.current_task_state <> O.current_task_state
           UNION ALL
           SELECT O.user_id, O.current_task_state, -1
             FROM before_rows O JOIN after_rows N ON N.id = O.id
            WHERE N.user_id <> O.user_id OR N.current_task_state <> O.current_task_state) M
   GROUP BY 1, 2 HAVING sum(M.delta) <> 0 ORDER BY 1, 2
  ON CONFLICT (user_id, state) DO UPDATE SET tasks = C.tasks + EXCLUDED.tasks;
  RETURN NULL;
END
$$;

CREATE FUNCTION personal_tasks.setter_tasks_deleted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.setter_tasks AS C (user_id, state, tasks)
  SELECT user_id, current_task_state, -count(*) FROM removed GROUP BY 1, 2 ORDER BY 1, 2
  ON CONFLICT (user_id, state) DO UPDATE SET tasks = C.tasks + EXCLUDED.tasks;
  RETURN NULL;
END
$$;

CREATE FUNCTION personal_tasks.setter_tasks_truncated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM personal_tasks.setter_tasks;
  RETURN NULL;
END
$$;

CREATE TRIGGER setter_tasks_inserted AFTER INSERT ON personal_tasks.tasks
  REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.setter_tasks_inserted();
CREATE TRIGGER setter_tasks_updated AFTER UPDATE ON personal_tasks.tasks
  REFERENCING OLD TABLE AS before_rows NEW TABLE AS after_rows FOR EACH STATEMENT
  EXECUTE FUNCTION personal_tasks.setter_tasks_updated();
CREATE TRIGGER setter_tasks_deleted AFTER DELETE ON personal_tasks.tasks
  REFERENCING OLD TABLE AS removed FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.setter_tasks_deleted();
CREATE TRIGGER setter_tasks_truncated AFTER TRUNCATE ON personal_tasks.tasks
  FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.setter_tasks_truncated();
