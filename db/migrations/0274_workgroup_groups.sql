-- A new document gets its work group from the rules of its kind and template: each rule role
-- is filled with nobody, the creator, the creator's head, or every live user holding the role.

-- The members one rule gives a role, as a JSON array of user ids.
CREATE FUNCTION workgroups.rule_members(p_alias text, p_role_id bigint, p_user_id bigint, p_organization_id bigint)
RETURNS jsonb LANGUAGE sql STABLE AS $$
  SELECT coalesce(jsonb_agg(M.user_id ORDER BY M.user_id), '[]'::jsonb)
    FROM (
      SELECT U.user_id FROM passport.users U
       WHERE p_alias = 'creator' AND U.user_id = p_user_id
         AND U.organization_id = p_organization_id AND NOT U.is_deleted
      UNION
      -- the nearest live head at or above the creator's unit
      (SELECT H.user_id
         FROM passport.users C
         JOIN subdivisions.subdivisions S ON S.organization_id = C.organization_id
                                         AND S.subdivision_id = C.subdivision_id
         JOIN subdivisions.subdivisions A ON A.organization_id = S.organization_id
                                         AND A.subdivision_path @> S.subdivision_path
         JOIN passport.users H ON H.user_id = A.shef_id
        WHERE p_alias = 'creators_chief' AND C.user_id = p_user_id AND C.organization_id = p_organization_id
          AND NOT A.is_deleted AND NOT H.is_deleted AND H.organization_id = p_organization_id
        ORDER BY nlevel(A.subdivision_path) DESC
        LIMIT 1)
      UNION
      SELECT U.user_id
        FROM configurator.user_roles R JOIN passport.users U ON U.user_id = R.user_id
       WHERE p_alias = 'all' AND R.organization_id = p_organization_id AND p_role_id = ANY (R.roles)
         AND U.organization_id = p_organization_id AND NOT U.is_deleted
    ) M;
$$;

-- The users value of a new document: one map per rule role of the organisation, in role-id
-- order. A plan item follows the rules stored under "procedure" for its template.
CREATE FUNCTION workgroups.build_users_jsonb(p_kind text, p_template_id bigint, p_user_id bigint,
                                             p_organization_id bigint)
RETURNS jsonb LANGUAGE sql STABLE AS $$
  SELECT coalesce(jsonb_agg(jsonb_build_object(R.key,
                                               workgroups.rule_members(R.value ->> 'RuleAlias', R.key::bigint,
                                                                       p_user_id, p_organization_id))
                            ORDER BY R.key::bigint), '[]'::jsonb)
    FROM configurator.workgroup_rules W, jsonb_each(W.rules) R
   WHERE W.object = CASE WHEN p_kind = 'gpz_item' THEN 'procedure' ELSE p_kind END
     AND W.object_template_id = p_template_id
     AND R.key ~ '^[0-9]{1,18}$' AND jsonb_typeof(R.value) = 'object'
     AND EXISTS (SELECT 1 FROM configurator.roles CR
                  WHERE CR.role_id = R.key::bigint AND CR.organization_id = p_organization_id);
$$;

-- The group of the document, made once (with its object row) from the rules; its id. Two
-- sessions making the same group get the one row.
CREATE FUNCTION workgroups.ensure_group(p_kind text, p_id bigint, p_template_id bigint, p_creator bigint,
                                        p_organization_id bigint)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  v_object bigint;
  v_id     bigint;
BEGIN
  v_object := objects.get_object_id(p_kind, p_id, true, p_creator);
  SELECT I.id INTO v_id FROM workgroups.items I WHERE I.object_id = v_object;
  IF v_id IS NOT NULL THEN
    RETURN v_id;
  END IF;
  INSERT INTO workgroups.items (object_id, users)
  VALUES (v_object, workgroups.build_users_jsonb(p_kind, p_template_id, p_creator, p_organization_id))
  ON CONFLICT (object_id) DO NOTHING
  RETURNING id INTO v_id;
  IF v_id IS NULL THEN
    SELECT I.id INTO v_id FROM workgroups.items I WHERE I.object_id = v_object;
  END IF;
  RETURN v_id;
END
$$;

-- The trigger's argument is the document kind.
CREATE FUNCTION workgroups.group_of_new_document() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_ARGV[0] = 'gpz_item' THEN
    PERFORM workgroups.ensure_group(TG_ARGV[0], NEW.id, gpz.item_template(NEW.meta_info), NEW.user_id,
                                    NEW.organization_id);
  ELSIF TG_ARGV[0] = 'contract' THEN
    PERFORM workgroups.ensure_group(TG_ARGV[0], NEW.contracts_id, NEW.template_id, NEW.user_id, NEW.organization_id);
  ELSE
    PERFORM workgroups.ensure_group(TG_ARGV[0], NEW.id, NEW.template_id, NEW.user_id, NEW.organization_id);
  END IF;
  RETURN NULL;
END
$$;

CREATE TRIGGER workgroup_of_new AFTER INSERT ON demand.items
  FOR EACH ROW EXECUTE FUNCTION workgroups.group_of_new_document('demand');
CREATE TRIGGER workgroup_of_new AFTER INSERT ON gpz.gpz_items
  FOR EACH ROW EXECUTE FUNCTION workgroups.group_of_new_document('gpz_item');
CREATE TRIGGER workgroup_of_new AFTER INSERT ON procedure_1.procedures
  FOR EACH ROW EXECUTE FUNCTION workgroups.group_of_new_document('procedure');
CREATE TRIGGER workgroup_of_new AFTER INSERT ON contracts.contracts
  FOR EACH ROW EXECUTE FUNCTION workgroups.group_of_new_document('contract');

-- Documents made before groups existed get theirs now.
SELECT workgroups.ensure_group('demand', id, template_id, user_id, organization_id) FROM demand.items;
SELECT workgroups.ensure_group('gpz_item', id, gpz.item_template(meta_info), user_id, organization_id)
  FROM gpz.gpz_items;
SELECT workgroups.ensure_group('procedure', id, template_id, user_id, organization_id) FROM procedure_1.procedures;
SELECT workgroups.ensure_group('contract', contracts_id, template_id, user_id, organization_id) FROM contracts.contracts;
