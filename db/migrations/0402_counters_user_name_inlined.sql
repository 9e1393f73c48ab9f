-- array_to_string is only stable, so an immutable counters.user_name was never inlined: the
-- workload table ran it once per listed user as a function call of its own. Stable, it folds
-- into the queries and views that name it.
CREATE OR REPLACE FUNCTION counters.user_name(last text, first text, middle text) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT array_to_string(array_remove(ARRAY[last, first, middle], ''), ' ')
$$;
