-- What the unfiltered counts of the followed-tasks page read instead of counting the task rows:
-- the tasks of each organisation, and who may view which task (the users whose entry of the
-- rights matrix holds "right_view"). Statement triggers keep both, so that loading many rows
-- at once costs one update per organisation.
CREATE TABLE personal_tasks.organization_tasks (
  organization_id bigint PRIMARY KEY,
  -- No check on the sign: a check is tested on the row proposed before ON CONFLICT merges it,
  -- so the negative change of a task leaving its organisation would fail.
  tasks           bigint NOT NULL DEFAULT 0
);

CREATE TABLE personal_tasks.task_viewers (
  user_id         bigint NOT NULL,
  organization_id bigint NOT NULL,
  task_id         bigint NOT NULL REFERENCES personal_tasks.tasks (id) ON DELETE CASCADE,
  PRIMARY KEY (user_id, organization_id, task_id)
);
CREATE INDEX task_viewers_task ON personal_tasks.task_viewers (task_id);

-- The users a rights matrix lets view its task.
CREATE FUNCTION personal_tasks.viewers_of(p_rights jsonb) RETURNS SETOF bigint LANGUAGE sql IMMUTABLE AS $$
  SELECT R.key::bigint FROM jsonb_each(p_rights) R
   WHERE R.key ~ '^[0-9]{1,18}$' AND jsonb_typeof(R.value) = 'array' AND R.value ? 'right_view';
$$;

CREATE FUNCTION personal_tasks.tasks_inserted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.organization_tasks AS C (organization_id, tasks)
  SELECT organization_id, count(*) FROM added GROUP BY organization_id
  ON CONFLICT (organization_id) DO UPDATE SET tasks = C.tasks + EXCLUDED.tasks;
  INSERT INTO personal_tasks.task_viewers (user_id, organization_id, task_id)
  SELECT V.v, A.organization_id, A.id FROM added A, personal_tasks.viewers_of(A.rights) V(v);
  RETURN NULL;
END
$$;

-- Only rows whose matrix or organisation changed are looked at again.
CREATE FUNCTION personal_tasks.tasks_updated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM personal_tasks.task_viewers V
   USING before_rows O JOIN after_rows N ON N.id = O.id
   WHERE V.task_id = N.id AND (N.rights IS DISTINCT FROM O.rights OR N.organization_id <> O.organization_id);
  INSERT INTO personal_tasks.task_viewers (user_id, organization_id, task_id)
  SELECT V.v, N.organization_id, N.id
    FROM before_rows O JOIN after_rows N ON N.id = O.id, personal_tasks.viewers_of(N.rights) V(v)
   WHERE N.rights IS DISTINCT FROM O.rights OR N.organization_id <> O.organization_id;
  INSERT INTO personal_tasks.organization_tasks AS C (organization_id, tasks)
  SELECT M.org, sum(M.delta) FROM (
           SELECT N.organization_id AS org, 1 AS delta FROM before_rows O JOIN after_rows N ON N.id = O.id
            WHERE N.organization_id <> O.organization_id
           UNION ALL
           SELECT O.organization_id, -1 FROM before_rows O JOIN after_rows N ON N.id = O.id
            WHERE N.organization_id <> O.organization_id) M
   GROUP BY M.org
  ON CONFLICT (organization_id) DO UPDATE SET tasks = C.tasks + EXCLUDED.tasks;
  RETURN NULL;
END
$$;

CREATE FUNCTION personal_tasks.tasks_deleted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE personal_tasks.organization_tasks T SET tasks = T.tasks - D.n
    FROM (SELECT organization_id, count(*) AS n FROM removed GROUP BY organization_id) D
   WHERE T.organization_id = D.organization_id;
  RETURN NULL;
END
$$;

CREATE TRIGGER tasks_inserted AFTER INSERT ON personal_tasks.tasks
  REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.tasks_inserted();
CREATE TRIGGER tasks_updated AFTER UPDATE ON personal_tasks.tasks
  REFERENCING OLD TABLE AS before_rows NEW TABLE AS after_rows FOR EACH STATEMENT
  EXECUTE FUNCTION personal_tasks.tasks_updated();
CREATE TRIGGER tasks_deleted AFTER DELETE ON personal_tasks.tasks
  REFERENCING OLD TABLE AS removed FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.tasks_deleted();
