-- A contract that someone could reach is never moved into a state whose type grants nobody a
-- right: the save fails with WORKGROUP_EMPTY and the contract stays where it was, with its
-- rights. New contracts and saves that keep the state are stored as before.
CREATE OR REPLACE FUNCTION contracts.save_contract(p_id bigint, p_template bigint, p_user bigint, p_organization bigint,
                                                   p_subdivision bigint, p_meta text, p_parents text)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  saved      bigint;
  parent     bigint;
  old_state  text;
  old_rights jsonb;
BEGIN
  IF p_id = 0 THEN
    IF p_parents IS NULL OR p_parents !~ '^0(\.[1-9][0-9]{0,17})*$' THEN
      RAISE EXCEPTION 'INVALID_PARENT';
    END IF;
    parent := coalesce(nullif(regexp_replace(p_parents, '^.*\.', ''), ''), '0')::bigint;
    IF parent <> 0 AND NOT EXISTS (SELECT 1 FROM contracts.contracts
                                    WHERE contracts_id = parent AND organization_id = p_organization
                                      AND parents || '.' || contracts_id = p_parents AND NOT is_deleted) THEN
      RAISE EXCEPTION 'NOT_FOUND';
    END IF;
    INSERT INTO contracts.contracts (template_id, user_id, organization_id, subdivision_id, meta_info, parents)
    VALUES (p_template, p_user, p_organization, p_subdivision, p_meta::jsonb, p_parents)
    RETURNING contracts_id INTO saved;
  ELSE
    SELECT coalesce(C.meta_info #>> '{cs,Alias}', ''), C.current_rights INTO old_state, old_rights
      FROM contracts.contracts C WHERE C.contracts_id = p_id AND C.organization_id = p_organization FOR UPDATE;
    UPDATE contracts.contracts SET meta_info = p_meta::jsonb
     WHERE contracts_id = p_id AND organization_id = p_organization RETURNING contracts_id INTO saved;
    IF saved IS NULL THEN
      RAISE EXCEPTION 'NOT_FOUND';
    END IF;
  END IF;
  PERFORM contracts.refresh_rights(saved);
  IF old_rights IS NOT NULL AND old_rights <> '{}'::jsonb
     AND old_state <> coalesce(p_meta::jsonb #>> '{cs,Alias}', '')
     AND (SELECT current_rights FROM contracts.contracts WHERE contracts_id = saved) = '{}'::jsonb THEN
    RAISE EXCEPTION 'WORKGROUP_EMPTY';
  END IF;
  RETURN saved;
END $$;
