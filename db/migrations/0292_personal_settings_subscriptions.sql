-- The notices each user asked for: system events, mail events, and per task notice the task
-- templates whose tasks he wants mailed about ({"smtp_task_closed": ["5", "7"], ...}).
CREATE TABLE personal_settings.subscriptions (
  user_id       bigint PRIMARY KEY,
  system_events text[] NOT NULL DEFAULT '{}',
  smtp_events   text[] NOT NULL DEFAULT '{}',
  smtp_tasks    jsonb  NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(smtp_tasks) = 'object')
);

-- Stores all three lists of the user at once.
CREATE FUNCTION personal_settings.modify_subscriptions(p_user_id bigint, p_system_events text[],
                                                       p_smtp_events text[], p_smtp_tasks jsonb)
RETURNS integer LANGUAGE sql AS $$
  INSERT INTO personal_settings.subscriptions (user_id, system_events, smtp_events, smtp_tasks)
  VALUES (p_user_id, coalesce(p_system_events, '{}'), coalesce(p_smtp_events, '{}'), coalesce(p_smtp_tasks, '{}'))
  ON CONFLICT (user_id) DO UPDATE
     SET system_events = EXCLUDED.system_events, smtp_events = EXCLUDED.smtp_events, smtp_tasks = EXCLUDED.smtp_tasks
  RETURNING 1;
$$;
