-- Readers of the values the registries filter and sort on. Form values are text the users typed
-- or an import wrote; one that does not read must not fail a registry page for everyone, so
-- each reader answers NULL for what it cannot read: such a row matches no range and sorts as
-- empty.

CREATE SCHEMA IF NOT EXISTS registry;

-- A decimal number ("12", "-0.5", "1e3"); NULL for anything else ("1 000,50", "").
CREATE FUNCTION registry.to_num(t text) RETURNS numeric
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN t ~ '^[+-]?([0-9]{1,40}(\.[0-9]{0,40})?|\.[0-9]{1,40})([eE][+-]?[0-9]{1,3})?$'
    THEN t::numeric END
$$;

-- A whole number, blanks around it allowed; NULL for anything else.
CREATE FUNCTION registry.to_int(t text) RETURNS bigint
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN t ~ '^ *[+-]?[0-9]{1,18} *$' THEN t::bigint END
$$;

-- "DD.MM.YYYY", optionally followed by " HH:MI" and ":SS" (seconds dropped); NULL for
-- anything else, a day the month does not have included.
CREATE FUNCTION registry.to_timestamp(t text) RETURNS timestamp
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN m IS NULL THEN NULL
    WHEN m[2]::int NOT BETWEEN 1 AND 12 OR m[3]::int < 1 OR m[1]::int < 1
      OR coalesce(m[4]::int, 0) > 23 OR coalesce(m[5]::int, 0) > 59 THEN NULL
    ELSE CASE WHEN m[1]::int <= extract(day FROM make_date(m[3]::int, m[2]::int, 1) + interval '1 month - 1 day')
      THEN make_timestamp(m[3]::int, m[2]::int, m[1]::int, coalesce(m[4]::int, 0), coalesce(m[5]::int, 0), 0)
    END
  END
  FROM (SELECT regexp_match(t,
    '^([0-9]{1,2})\.([0-9]{1,2})\.([0-9]{1,4})(?: ([0-9]{1,2})(?::([0-9]{1,2})(?::[0-9]{1,2})?)?)?$') AS m) s
$$;

CREATE FUNCTION registry.to_date(t text) RETURNS date
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT registry.to_timestamp(t)::date
$$;

-- The counters the dashboard widget filters read; the jobs that fill them are outside.
CREATE TABLE IF NOT EXISTS counters.contracts_by_states (
  id                bigint      NOT NULL,
  user_id           bigint      NOT NULL,
  template_id       bigint      NOT NULL,
  state             text        NOT NULL,
  contract_end_date timestamptz
);
CREATE INDEX IF NOT EXISTS contracts_by_states_user ON counters.contracts_by_states (user_id);

CREATE TABLE IF NOT EXISTS counters.contracts_current_payments (
  id               bigint      NOT NULL,
  user_id          bigint      NOT NULL,
  close_docs_count bigint      NOT NULL DEFAULT 0,
  state            text        NOT NULL,
  payment_date     timestamptz
);
CREATE INDEX IF NOT EXISTS contracts_current_payments_user ON counters.contracts_current_payments (user_id);

CREATE TABLE IF NOT EXISTS counters.procedures_by_states (
  user_id            bigint   NOT NULL,
  procedure_state    text,
  lot_state          text,
  current_procedures bigint[] NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS procedures_by_states_user ON counters.procedures_by_states (user_id);
