-- The same reading of "DD.MM.YYYY[ HH:MI[:SS]]" as before, without a regular expression that
-- captures its parts: capturing took the database's slow matcher, and a SQL function that cannot
-- be inlined ran a plan per call, so a registry sorted by a date column read about a thousand
-- rows a second.
CREATE OR REPLACE FUNCTION registry.to_timestamp(t text) RETURNS timestamp
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  d int;
  mo int;
  y int;
  h int;
  mi int;
  clock text;
BEGIN
  IF t IS NULL OR t !~ '^[0-9]{1,2}\.[0-9]{1,2}\.[0-9]{1,4}( [0-9]{1,2}(:[0-9]{1,2}(:[0-9]{1,2})?)?)?$' THEN
    RETURN NULL;
  END IF;
  d := split_part(t, '.', 1)::int;
  mo := split_part(t, '.', 2)::int;
  y := split_part(split_part(t, '.', 3), ' ', 1)::int;
  clock := split_part(t, ' ', 2);
  h := coalesce(nullif(split_part(clock, ':', 1), '')::int, 0);
  mi := coalesce(nullif(split_part(clock, ':', 2), '')::int, 0);
  IF mo NOT BETWEEN 1 AND 12 OR y < 1 OR d < 1 OR h > 23 OR mi > 59 THEN
    RETURN NULL;
  END IF;
  IF d > extract(day FROM make_date(y, mo, 1) + interval '1 month - 1 day') THEN
    RETURN NULL;
  END IF;
  RETURN make_timestamp(y, mo, d, h, mi, 0);
END
$$;
