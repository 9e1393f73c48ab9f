-- A document type made after the seed joins its kind's approval task template at once, so that
-- its approval stages set their participants' tasks (with the decision mail) without waiting
-- for the next start. Arguments: the type table's id column, then the task kinds it serves.
CREATE FUNCTION seed.join_approval_templates() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  type_id jsonb := to_jsonb((to_jsonb(NEW) ->> TG_ARGV[0])::bigint);
BEGIN
  UPDATE configurator.task_templates T
     SET meta_info = jsonb_set(T.meta_info, '{task_object_id}',
           CASE jsonb_typeof(T.meta_info -> 'task_object_id') WHEN 'array' THEN T.meta_info -> 'task_object_id'
                ELSE '[]' END || type_id)
    FROM seed.approval_task_templates S
   WHERE S.organization_id = NEW.organization_id AND S.object = ANY (TG_ARGV[1:])
     AND T.id = S.template_id AND T.organization_id = S.organization_id
     AND NOT coalesce(T.meta_info -> 'task_object_id' @> type_id, false);
  RETURN NULL;
END $$;

CREATE TRIGGER join_approval_templates AFTER INSERT ON configurator.demand_templates
  FOR EACH ROW EXECUTE FUNCTION seed.join_approval_templates('template_id', 'demand');
CREATE TRIGGER join_approval_templates AFTER INSERT ON configurator.contract_templates
  FOR EACH ROW EXECUTE FUNCTION seed.join_approval_templates('template_id', 'contract');
CREATE TRIGGER join_approval_templates AFTER INSERT ON configurator.procedure_templates
  FOR EACH ROW EXECUTE FUNCTION seed.join_approval_templates('id', 'gpz_item', 'procedure');
