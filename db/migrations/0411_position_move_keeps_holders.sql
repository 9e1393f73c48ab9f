-- A plan position that someone could reach is never moved into a state whose type grants
-- nobody a right: the move fails with WORKGROUP_EMPTY and the position stays where it was,
-- with its rights. Moves that keep the state, and positions nobody reached, are stored as before.
CREATE FUNCTION gpz.move_item(p_id bigint, p_meta text) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  old_state  text;
  old_rights jsonb;
  new_state  text := coalesce(p_meta::jsonb ->> 'state', '');
BEGIN
  SELECT coalesce(I.meta_info ->> 'state', ''), I.current_rights INTO old_state, old_rights
    FROM gpz.gpz_items I WHERE I.id = p_id FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  -- the type is the stored one: a move keeps it
  IF old_rights <> '{}'::jsonb AND old_state <> new_state AND gpz.current_rights(p_id, new_state) = '{}'::jsonb THEN
    RAISE EXCEPTION 'WORKGROUP_EMPTY';
  END IF;
  UPDATE gpz.gpz_items SET meta_info = p_meta::jsonb WHERE id = p_id;
END $$;
