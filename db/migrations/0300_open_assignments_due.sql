-- The due date of each open assignment's task, kept beside it, so that the workload of many
-- users counts their open and overdue tasks from the index alone instead of reading every
-- task row. A row takes its task's date when it is written, whoever writes it, and follows
-- the task when the date moves.

-- No task changes between the copy below and the triggers taking over.
LOCK TABLE personal_tasks.tasks IN SHARE ROW EXCLUSIVE MODE;
ALTER TABLE personal_tasks.open_assignments ADD COLUMN due_date timestamptz;
UPDATE personal_tasks.open_assignments A SET due_date = T.due_date FROM personal_tasks.tasks T WHERE T.id = A.task_id;
CREATE INDEX open_assignments_user_due ON personal_tasks.open_assignments (user_id, due_date);

CREATE FUNCTION personal_tasks.open_assignment_due() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.due_date := (SELECT T.due_date FROM personal_tasks.tasks T WHERE T.id = NEW.task_id);
  RETURN NEW;
END
$$;

CREATE FUNCTION personal_tasks.open_assignments_due_moved() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE personal_tasks.open_assignments S SET due_date = N.due_date
    FROM before_rows O JOIN after_rows N ON N.id = O.id
   WHERE S.task_id = N.id AND N.due_date IS DISTINCT FROM O.due_date AND S.due_date IS DISTINCT FROM N.due_date;
  RETURN NULL;
END
$$;

CREATE TRIGGER open_assignment_due BEFORE INSERT OR UPDATE ON personal_tasks.open_assignments
  FOR EACH ROW EXECUTE FUNCTION personal_tasks.open_assignment_due();
CREATE TRIGGER open_assignments_due_moved AFTER UPDATE ON personal_tasks.tasks
  REFERENCING OLD TABLE AS before_rows NEW TABLE AS after_rows FOR EACH STATEMENT
  EXECUTE FUNCTION personal_tasks.open_assignments_due_moved();
