-- Task pages pick their rows, and count them, from the index alone: the name filter's column
-- rides along in it, so neither the skipped rows of a far page nor the total reads the table.
CREATE INDEX IF NOT EXISTS tasks_organization_names_idx
  ON import.tasks (organization_id, created_at DESC, task_id DESC) INCLUDE (task_name);
DROP INDEX IF EXISTS import.tasks_organization_idx;
CREATE INDEX IF NOT EXISTS tasks_object_names_idx
  ON import.tasks (organization_id, object, object_id, created_at DESC, task_id DESC) INCLUDE (task_name)
  WHERE object IS NOT NULL;
DROP INDEX IF EXISTS import.tasks_object_idx;
