-- The job scheduler's row per job: the processes that share the database run a job only after
-- claiming its row while it is due and unleased, renew the lease while it runs and write the
-- next run when it ends, so that a run happens once across processes and restarts.
CREATE SCHEMA IF NOT EXISTS scheduler;

CREATE TABLE scheduler.jobs (
  label       text        PRIMARY KEY CHECK (label <> '' AND length(label) <= 200),
  -- the timing the next run was computed for ("daily 3h0m0s", "every 10m0s"); a changed file
  -- recomputes it
  timing      text        NOT NULL CHECK (length(timing) <= 200),
  next_run    timestamptz NOT NULL,
  lease_owner text        CHECK (length(lease_owner) <= 200),
  lease_until timestamptz,
  last_start  timestamptz,
  last_end    timestamptz,
  last_ok     boolean,
  last_error  text        NOT NULL DEFAULT '' CHECK (length(last_error) <= 2000),
  CHECK ((lease_owner IS NULL) = (lease_until IS NULL))
);

-- A date text of a form value, "dd.mm.yyyy" optionally followed by a blank and "hh:mi", split
-- the documents' way: day before the first point, month between the first and second, year the
-- first word after the second, hour the second word before the first colon, minute after it.
-- NULL when a part is not a number or the parts name no moment (the caller logs and skips).
CREATE FUNCTION scheduler.form_ts(t text, with_time boolean) RETURNS timestamp
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE
    WHEN d !~ '^[0-9]{1,2}$' OR m !~ '^[0-9]{1,2}$' OR y !~ '^[0-9]{1,4}$'
      OR (with_time AND (h !~ '^[0-9]{1,2}$' OR mi !~ '^[0-9]{1,2}$')) THEN NULL
    WHEN y::int < 1 OR m::int NOT BETWEEN 1 AND 12 OR d::int < 1
      OR d::int > extract(day FROM make_date(y::int, m::int, 1) + interval '1 month - 1 day') THEN NULL
    WHEN NOT with_time THEN make_timestamp(y::int, m::int, d::int, 0, 0, 0)
    WHEN h::int > 23 OR mi::int > 59 THEN NULL
    ELSE make_timestamp(y::int, m::int, d::int, h::int, mi::int, 0)
  END
  FROM (SELECT split_part(t, '.', 1) AS d, split_part(t, '.', 2) AS m,
               split_part(split_part(t, '.', 3), ' ', 1) AS y,
               coalesce(nullif(split_part(split_part(t, ':', 1), ' ', 2), ''), '0') AS h,
               coalesce(nullif(split_part(t, ':', 2), ''), '0') AS mi) P
$$;
