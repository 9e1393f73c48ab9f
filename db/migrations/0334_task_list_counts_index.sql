-- The followed-tasks list counts an organisation's tasks by state and type: the counts read this
-- index alone, and the count of those a user may view meets the rights index on it.
CREATE INDEX tasks_organization_state_type ON personal_tasks.tasks (organization_id, current_task_state, task_type);
