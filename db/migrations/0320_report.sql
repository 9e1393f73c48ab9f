-- The reporting copy: plain columns flattened out of the live documents, emptied and refilled
-- whole by each refresh. Lots and contracts repeat on purpose (a lot per linked plan item, a
-- contract per code record of its counteragent), so neither has a unique key; every table
-- carries the organisation its rows belong to, which the reports filter on.
CREATE SCHEMA IF NOT EXISTS report;

CREATE TABLE report.procedures (
  procedure_id            bigint      NOT NULL,
  organizer_id            bigint      NOT NULL,
  organization_id         bigint      NOT NULL,
  regulation_on_purchases text        NOT NULL,
  is_government_secret    boolean     NOT NULL,
  no_oos                  boolean,
  in_electronic_form      boolean,
  contract_type_1352      text        NOT NULL,
  current_approval_state  text,
  last_approval_id        bigint,
  state                   text,
  eis_integration_status  integer,
  eis_integration_dt      timestamptz,
  wg                      bigint[]    NOT NULL,
  template_id             bigint,
  tender_object           text        NOT NULL,
  price                   numeric,
  currency                bigint,
  currency_name           text        NOT NULL,
  proc_number             text        NOT NULL,
  procedure_type_name     text        NOT NULL,
  is_sd_confirmed         boolean     NOT NULL
);
CREATE INDEX report_procedures_organizer ON report.procedures (organization_id, organizer_id, procedure_id);

CREATE TABLE report.lots (
  lot_id                        bigint  NOT NULL,
  procedure_id                  bigint  NOT NULL,
  organization_id               bigint  NOT NULL,
  purchase_from_msp             boolean NOT NULL,
  purchase_from_msp_2           boolean NOT NULL,
  subcontractors_which_msp      boolean NOT NULL,
  price                         numeric,
  contract_type_1352            text    NOT NULL,
  purchase_from_single_supplier boolean NOT NULL,
  currency                      bigint,
  currency_name                 text    NOT NULL,
  dates_changes_made            boolean NOT NULL,
  refuse_date                   date,
  cancel_date                   date,
  state                         text,
  gpz_item_id                   bigint  NOT NULL,
  use_in_eis                    boolean NOT NULL,
  tender_object                 text    NOT NULL,
  lot_number                    text    NOT NULL
);
CREATE INDEX report_lots_lot ON report.lots (lot_id);

CREATE TABLE report.proposals (
  proposal_id                   bigint  NOT NULL,
  lot_id                        bigint  NOT NULL,
  procedure_id                  bigint  NOT NULL,
  organization_id               bigint  NOT NULL,
  purchase_from_msp             boolean NOT NULL,
  subcontractors_with_msp       boolean NOT NULL,
  price                         numeric,
  contract_type_1352            text    NOT NULL,
  purchase_from_single_supplier boolean NOT NULL,
  counteragent_id               bigint  NOT NULL
);

CREATE TABLE report.contracts (
  contract_id                      bigint  NOT NULL,
  organization_id                  bigint  NOT NULL,
  subdivision_id                   bigint  NOT NULL,
  proposal_id                      bigint  NOT NULL,
  lot_id                           bigint  NOT NULL,
  procedure_id                     bigint  NOT NULL,
  counteragent_id                  bigint  NOT NULL,
  contract_concluded_with_msp      boolean NOT NULL,
  year                             integer NOT NULL,
  price                            numeric,
  types_of_contracts_1352          text,
  subcontractors_with_msp_quantity bigint,
  subcontractors_with_msp_price    numeric,
  subcontract_concluded_with_msp   boolean NOT NULL,
  currency                         bigint,
  currency_name                    text    NOT NULL,
  tru_category                     text    NOT NULL,
  sign_date                        date,
  bank_terms_regulated             boolean NOT NULL,
  counteragent_name                text    NOT NULL,
  code_inn                         text    NOT NULL,
  state_alias                      text,
  current_approval_state           text,
  last_approval_id                 bigint,
  contract_object                  text    NOT NULL,
  accountant_date                  text    NOT NULL,
  payment_date                     text    NOT NULL,
  pid                              bigint,
  wg                               bigint[] NOT NULL,
  regulation_on_purchases          text    NOT NULL
);
CREATE INDEX report_contracts_year ON report.contracts (organization_id, year, procedure_id);

CREATE TABLE report.approvals (
  id               bigint      NOT NULL,
  organization_id  bigint      NOT NULL,
  urgent           boolean,
  route_id         bigint,
  date_finished    timestamptz,
  date_create      timestamptz,
  guid             text,
  state            smallint,
  user_id          bigint,
  routes_name      text,
  stage_name       text,
  entity           text,
  involved_objects bigint[]    NOT NULL
);
CREATE INDEX report_approvals_id ON report.approvals (id);

CREATE TABLE report.gpz_items (
  id                     bigint      NOT NULL,
  gpz_id                 bigint      NOT NULL,
  organization_id        bigint      NOT NULL,
  gpz_name               text,
  number                 bigint,
  gpz_year               integer,
  state                  text,
  current_approval_state text,
  last_approval_id       bigint,
  use_in_eis             boolean,
  eis_integration_status integer,
  eis_integration_dt     timestamptz,
  purchase_plan_start    date,
  contract_end_date      date,
  is_sd_confirmed        boolean     NOT NULL,
  plan_type_name         text        NOT NULL,
  tender_object          text        NOT NULL,
  price                  numeric,
  currency               bigint,
  currency_name          text        NOT NULL
);
CREATE INDEX report_gpz_items_id ON report.gpz_items (id);

CREATE TABLE report.doc_containers (
  id                     bigint      NOT NULL,
  organization_id        bigint      NOT NULL,
  entity_id              bigint      NOT NULL,
  entity                 text        NOT NULL,
  title                  text,
  type_id                bigint,
  current_approval_state text,
  last_approval_id       bigint      NOT NULL,
  eis_integration_status bigint      NOT NULL,
  eis_integration_dt     timestamp   NOT NULL,
  was_ever_declined      boolean     NOT NULL,
  files                  jsonb
);
CREATE INDEX report_doc_containers_entity ON report.doc_containers (entity, entity_id);

CREATE TABLE report.demand_items (
  demand_item_id         bigint  NOT NULL,
  type_id                bigint,
  type_name              text,
  demand_group_id        bigint,
  group_name             text,
  organization_id        bigint  NOT NULL,
  subdivision_id         bigint,
  item_number            text,
  tender_object          text    NOT NULL,
  price                  numeric,
  currency               bigint,
  currency_name          text    NOT NULL,
  is_sd_confirmed        boolean NOT NULL,
  state_alias            text,
  current_approval_state text,
  last_approval_id       bigint
);

CREATE TABLE report.refs (
  left_type       text   NOT NULL,
  left_id         bigint NOT NULL,
  right_type      text   NOT NULL,
  right_id        bigint NOT NULL,
  organization_id bigint NOT NULL
);
CREATE INDEX report_refs_left ON report.refs (left_type, left_id);
CREATE INDEX report_refs_right ON report.refs (right_type, right_id);

CREATE TABLE report.files (
  file_id         bigint NOT NULL,
  file_name       text,
  object_id       bigint NOT NULL,
  object_name     text,
  object_value    bigint,
  server_address  text,
  organization_id bigint NOT NULL
);

CREATE TABLE report.checkpoints (
  update_dt timestamptz NOT NULL
);
CREATE INDEX report_checkpoints_update ON report.checkpoints (update_dt);

-- The contract types of Government resolution 1352: data the reports read, never written by
-- the refresh.
CREATE TABLE report.types_of_contracts_1352 (
  type_id bigint PRIMARY KEY,
  title   text   NOT NULL,
  guid    text
);

-- The readers of a stored form value {"v", "l"} by its alias, as the refresh flattens them.
-- F: the value's text.
CREATE FUNCTION report.fv(v jsonb, alias text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT v -> alias ->> 'v' $$;
-- L: the label's text.
CREATE FUNCTION report.lv(v jsonb, alias text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT v -> alias ->> 'l' $$;
-- N: a number, 0 when absent; an empty text fails the statement.
CREATE FUNCTION report.num(v jsonb, alias text) RETURNS numeric
LANGUAGE sql IMMUTABLE AS $$ SELECT coalesce((v -> alias ->> 'v')::numeric, 0) $$;
-- N': a number, 0 when absent or empty.
CREATE FUNCTION report.num0(v jsonb, alias text) RETURNS numeric
LANGUAGE sql IMMUTABLE AS $$ SELECT coalesce(nullif(v -> alias ->> 'v', ''), '0')::numeric $$;
-- N as a whole number (a currency id), 0 when absent; an empty or non-integer text fails.
CREATE FUNCTION report.int(v jsonb, alias text) RETURNS bigint
LANGUAGE sql IMMUTABLE AS $$ SELECT coalesce((v -> alias ->> 'v')::bigint, 0) $$;
-- N' as a whole number.
CREATE FUNCTION report.int0(v jsonb, alias text) RETURNS bigint
LANGUAGE sql IMMUTABLE AS $$ SELECT coalesce(nullif(v -> alias ->> 'v', ''), '0')::bigint $$;
-- D: a day.month.year date, 01.01.0001 when absent or empty; another form fails.
CREATE FUNCTION report.dt(v jsonb, alias text) RETURNS date
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN coalesce(v -> alias ->> 'v', '') = '' THEN date '0001-01-01'
              ELSE to_date(v -> alias ->> 'v', 'DD.MM.YYYY') END
$$;
-- B1: true only for "1".
CREATE FUNCTION report.b1(v jsonb, alias text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT coalesce(v -> alias ->> 'v' = '1', false) $$;
-- B2: false when absent or empty, true for "true" or "1", unknown otherwise.
CREATE FUNCTION report.b2(v jsonb, alias text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN coalesce(v -> alias ->> 'v', '') = '' THEN false
              WHEN v -> alias ->> 'v' IN ('true', '1') THEN true END
$$;
-- SD: the label list holds exactly the one entry "Одобрено СД".
CREATE FUNCTION report.sd(v jsonb, alias text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$ SELECT coalesce(v -> alias ->> 'l' = '["Одобрено СД"]', false) $$;
-- The braced identifier of the contract-type list item whose id, as text, is the key; null
-- when no item has it.
CREATE FUNCTION report.list_guid(item text) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT '{' || guid::text || '}' FROM user_classifiers.list_items WHERE item_id::text = item LIMIT 1
$$;
-- WG: the users of the document's work group in role 2.
CREATE FUNCTION report.wg(kind text, id bigint) RETURNS bigint[]
LANGUAGE sql STABLE AS $$
  SELECT coalesce(array_agg(W.user_id), '{}') FROM workgroups.get_doc_involved_users_by_roles(kind, id, '{2}') W
$$;

-- A contract names the lot it was made from beside its procedure.
ALTER TABLE refs."procedure/contract" DROP CONSTRAINT "procedure/contract_left_type_check";
ALTER TABLE refs."procedure/contract" ADD CONSTRAINT "procedure/contract_left_type_check"
  CHECK (left_type IN ('procedure', 'procedure_lot'));
ALTER TABLE refs."procedure/contract" DROP CONSTRAINT "procedure/contract_pkey";
ALTER TABLE refs."procedure/contract" ADD PRIMARY KEY (left_type, left_id, right_id);

-- The plan positions of a contract come through its procedures, never its lots.
CREATE OR REPLACE FUNCTION refs.get_references(kind text, id bigint)
RETURNS TABLE (object_id bigint, object_type text, refs_meta jsonb) LANGUAGE plpgsql STABLE AS $$
DECLARE
  kinds text[] := CASE WHEN kind IN ('procedure_lot', 'procedure.lot') THEN ARRAY['procedure_lot', 'procedure.lot']
                       ELSE ARRAY[kind] END;
  link text;
BEGIN
  FOR link IN
    SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
     WHERE n.nspname = 'refs' AND c.relkind IN ('r', 'p') AND NOT c.relispartition AND strpos(c.relname, '/') > 0
     ORDER BY c.relname
  LOOP
    RETURN QUERY EXECUTE format(
      'SELECT l.right_id, l.right_type, refs.object_meta(l.right_type, l.right_id) FROM refs.%1$I l'
      ' WHERE l.left_type = ANY ($1) AND l.left_id = $2'
      ' UNION ALL '
      'SELECT l.left_id, l.left_type, refs.object_meta(l.left_type, l.left_id) FROM refs.%1$I l'
      ' WHERE l.right_type = ANY ($1) AND l.right_id = $2', link)
      USING kinds, id;
  END LOOP;
  IF kind = 'contract' THEN
    RETURN QUERY
      SELECT DISTINCT g.left_id, g.left_type, refs.object_meta(g.left_type, g.left_id)
        FROM refs."procedure/contract" pc JOIN refs."gpz_item/procedure" g ON g.right_id = pc.left_id
       WHERE pc.right_id = id AND pc.left_type = 'procedure';
  END IF;
END $$;
