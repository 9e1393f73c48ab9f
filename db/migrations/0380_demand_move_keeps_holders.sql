-- A demand that someone could reach is never moved into a state whose type grants nobody a
-- right: the move fails with WORKGROUP_EMPTY and the demand stays where it was, with its
-- rights. Saves that keep the state still leave an empty map when nobody is left.
CREATE OR REPLACE FUNCTION demand.save_item(p_id bigint, p_template bigint, p_group bigint, p_user bigint,
                                            p_organization bigint, p_subdivision bigint, p_meta text, p_pos bigint)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  saved      bigint;
  old_state  text;
  old_rights jsonb;
BEGIN
  IF p_id = 0 THEN
    INSERT INTO demand.items (template_id, group_id, user_id, organization_id, subdivision_id, meta_info, pos_number)
    VALUES (p_template, p_group, p_user, p_organization, p_subdivision, p_meta::jsonb, p_pos)
    RETURNING id INTO saved;
    PERFORM demand.refresh_rights(saved, true);
  ELSE
    SELECT coalesce(I.meta_info #>> '{cs,Alias}', ''), I.current_rights INTO old_state, old_rights
      FROM demand.items I WHERE I.id = p_id FOR UPDATE;
    UPDATE demand.items SET meta_info = p_meta::jsonb WHERE id = p_id RETURNING id INTO saved;
    IF saved IS NULL THEN
      RAISE EXCEPTION 'NOT_FOUND';
    END IF;
    PERFORM demand.refresh_rights(saved, old_rights <> '{}'::jsonb
                                         AND old_state <> coalesce(p_meta::jsonb #>> '{cs,Alias}', ''));
  END IF;
  RETURN saved;
END $$;
