-- The passes' date reader as a PL/pgSQL function: the SQL one read its parts in a subquery,
-- could not be inlined and ran a plan per call, so a pass over some hundred thousand documents
-- spent most of its time reading dates. The reading is unchanged.
CREATE OR REPLACE FUNCTION scheduler.form_ts(t text, with_time boolean) RETURNS timestamp
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  d text := split_part(t, '.', 1);
  m text := split_part(t, '.', 2);
  y text := split_part(split_part(t, '.', 3), ' ', 1);
  h text := coalesce(nullif(split_part(split_part(t, ':', 1), ' ', 2), ''), '0');
  mi text := coalesce(nullif(split_part(t, ':', 2), ''), '0');
BEGIN
  IF d !~ '^[0-9]{1,2}$' OR m !~ '^[0-9]{1,2}$' OR y !~ '^[0-9]{1,4}$'
     OR (with_time AND (h !~ '^[0-9]{1,2}$' OR mi !~ '^[0-9]{1,2}$')) THEN
    RETURN NULL;
  END IF;
  IF y::int < 1 OR m::int NOT BETWEEN 1 AND 12 OR d::int < 1
     OR d::int > extract(day FROM make_date(y::int, m::int, 1) + interval '1 month - 1 day') THEN
    RETURN NULL;
  END IF;
  IF NOT with_time THEN
    RETURN make_timestamp(y::int, m::int, d::int, 0, 0, 0);
  END IF;
  IF h::int > 23 OR mi::int > 59 THEN
    RETURN NULL;
  END IF;
  RETURN make_timestamp(y::int, m::int, d::int, h::int, mi::int, 0);
END
$$;
