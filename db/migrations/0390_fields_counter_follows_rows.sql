-- The count of an organisation's live library fields follows the rows themselves, whoever
-- writes them: a field written past add_field (a restored dump, an import, a fixture) or
-- deleted outright is counted like one the pages added or deleted.
CREATE FUNCTION elements.count_fields() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') AND NOT OLD.is_deleted THEN
    UPDATE elements.fields_counter C SET counter = greatest(C.counter - 1, 0)
     WHERE C.organization_id = OLD.organization_id;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') AND NOT NEW.is_deleted THEN
    INSERT INTO elements.fields_counter AS C (organization_id, counter) VALUES (NEW.organization_id, 1)
    ON CONFLICT ON CONSTRAINT fields_counter_pkey DO UPDATE SET counter = C.counter + 1;
  END IF;
  RETURN NULL;
END
$$;

CREATE TRIGGER fields_counted AFTER INSERT OR DELETE OR UPDATE OF is_deleted, organization_id
  ON elements.fields FOR EACH ROW EXECUTE FUNCTION elements.count_fields();

-- The two functions leave the counting to the trigger.
CREATE OR REPLACE FUNCTION elements.add_field(organization_id bigint, field_type bigint, field_reference bigint,
                                              field_name text, field_label text, field_description text,
                                              field_placeholder text, field_default_value text,
                                              field_tags varchar[], changer_id bigint)
RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  new_id bigint;
BEGIN
  INSERT INTO elements.fields (organization_id, field_type, field_reference, field_name, field_label,
                               field_description, field_placeholder, field_default_value, field_tags, changer_id)
  VALUES (add_field.organization_id, add_field.field_type, add_field.field_reference, add_field.field_name,
          add_field.field_label, add_field.field_description, add_field.field_placeholder,
          add_field.field_default_value, add_field.field_tags, add_field.changer_id)
  RETURNING fields.field_id INTO new_id;
  RETURN new_id;
END
$$;

CREATE OR REPLACE FUNCTION elements.delete_field(field_id bigint, organization_id bigint, changer_id bigint)
RETURNS SETOF bigint
LANGUAGE plpgsql AS $$
DECLARE
  was_live boolean;
BEGIN
  SELECT NOT F.is_deleted INTO was_live FROM elements.fields F
   WHERE F.field_id = delete_field.field_id AND F.organization_id = delete_field.organization_id FOR UPDATE;
  IF NOT FOUND THEN
    RETURN;
  END IF;
  IF was_live THEN
    UPDATE elements.fields F SET is_deleted = true, changer_id = delete_field.changer_id, updated_at = now()
     WHERE F.field_id = delete_field.field_id;
  END IF;
  RETURN NEXT delete_field.field_id;
END
$$;

-- Counters as the rows stand now.
UPDATE elements.fields_counter SET counter = 0;
INSERT INTO elements.fields_counter AS C (organization_id, counter)
SELECT F.organization_id, count(*) FROM elements.fields F WHERE NOT F.is_deleted GROUP BY F.organization_id
ON CONFLICT ON CONSTRAINT fields_counter_pkey DO UPDATE SET counter = EXCLUDED.counter;
