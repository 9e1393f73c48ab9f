-- The approval task templates seeded before closed a stage's task when any stage of the
-- approval was decided, so that a parallel stage's decision closed the others' tasks. They
-- close it now only when the decided stage is the task's own; close conditions an
-- administrator gave that event stay his.
UPDATE configurator.task_templates T
   SET meta_info = jsonb_set(T.meta_info, '{conditions_close}',
         CASE jsonb_typeof(T.meta_info -> 'conditions_close') WHEN 'object' THEN T.meta_info -> 'conditions_close'
              ELSE '{}' END
         || '{"approval_finished_step": [{"alias": "cnd_obj_evnt_appr__eq_task_appr", "context": {}}]}')
  FROM seed.approval_task_templates S
 WHERE T.id = S.template_id AND T.organization_id = S.organization_id
   AND jsonb_typeof(T.meta_info -> 'event_close') = 'array' AND T.meta_info -> 'event_close' ? 'approval_finished_step'
   AND NOT coalesce(T.meta_info -> 'conditions_close' ? 'approval_finished_step', false);
