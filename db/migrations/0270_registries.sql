-- The four registries' relations: one row per live plan position, procedure, contract and
-- demand, in the shapes the registry pages read, kept by triggers on every write of the
-- documents, their approvals, their authors' names, plan numbers, procedure types and demand
-- groups. Beside each row's own columns, the readings the filters take are stored columns
-- computed from them (so they cannot drift) and indexed, and who may view which row is a table
-- of its own with a per-user total, so that a page never walks rows it does not answer.

CREATE SCHEMA IF NOT EXISTS registry;
CREATE EXTENSION IF NOT EXISTS pg_trgm;

-- Registry kinds: 1 plan positions, 2 procedures, 3 contracts, 4 demands.
CREATE FUNCTION registry.view_right(p_kind smallint) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT (ARRAY['gpz_view', 'view_procedure', 'contract_view', 'demand_view'])[p_kind]
$$;

-- Who may view a row: one row per user holding the kind's view right.
CREATE TABLE registry.viewers (
  kind    smallint NOT NULL CHECK (kind BETWEEN 1 AND 4),
  user_id bigint   NOT NULL,
  id      bigint   NOT NULL,
  PRIMARY KEY (kind, user_id, id)
);
CREATE INDEX viewers_document ON registry.viewers (kind, id);

-- How many rows of a kind each user may view.
CREATE TABLE registry.view_totals (
  kind    smallint NOT NULL,
  user_id bigint   NOT NULL,
  total   bigint   NOT NULL DEFAULT 0,
  PRIMARY KEY (kind, user_id)
);

-- Puts the viewers of one row in step with its rights ({} for a row that is gone). A user
-- holds the right when his entry, under his id in plain decimals, has the right label.
CREATE FUNCTION registry.set_viewers(p_kind smallint, p_id bigint, p_rights jsonb) RETURNS void
LANGUAGE sql AS $$
  WITH wanted AS (
    SELECT e.key::bigint AS user_id
      FROM jsonb_each(CASE WHEN jsonb_typeof(p_rights) = 'object' THEN p_rights ELSE '{}' END) e
     WHERE e.key ~ '^[0-9]{1,18}$' AND (e.key::bigint)::text = e.key AND e.value ? registry.view_right(p_kind)
  ), gone AS (
    DELETE FROM registry.viewers V
     WHERE V.kind = p_kind AND V.id = p_id AND V.user_id NOT IN (SELECT user_id FROM wanted)
    RETURNING V.user_id
  ), added AS (
    INSERT INTO registry.viewers (kind, user_id, id)
    SELECT p_kind, user_id, p_id FROM wanted
    ON CONFLICT DO NOTHING
    RETURNING user_id
  ), delta AS (
    SELECT user_id, 1 AS d FROM added UNION ALL SELECT user_id, -1 FROM gone
  )
  INSERT INTO registry.view_totals (kind, user_id, total)
  SELECT p_kind, user_id, sum(d) FROM delta GROUP BY user_id ORDER BY user_id
  ON CONFLICT (kind, user_id) DO UPDATE SET total = registry.view_totals.total + EXCLUDED.total
$$;

-- The readings of the filters, each the very expression the row object's member gives.

-- The text of json_build_object('v', t, 'l', null) without its quotes.
CREATE FUNCTION registry.vl_text(t text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT replace(json_build_object('v', t, 'l', null)::text, '"', '')
$$;

-- "<alias>=<value>" for every library value: the value's "v" as text, without quotes. Each
-- entry is kept as its MD5, so that long texts stay within an index entry.
CREATE FUNCTION registry.form_texts(f jsonb) RETURNS text[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT coalesce(array_agg(md5(e.key || '=' || replace((e.value -> 'v') #>> '{}', '"', ''))), '{}')
    FROM jsonb_each(CASE WHEN jsonb_typeof(f) = 'object' THEN f END) e
   WHERE e.key ~ '^[A-Za-z0-9_]+$' AND (e.value -> 'v') #>> '{}' IS NOT NULL
$$;

-- "<alias>=<element>" for every element of every library value, the "v" as the list filters
-- split it: its JSON text without quotes and brackets, at commas; each as its MD5.
CREATE FUNCTION registry.form_elems(f jsonb) RETURNS text[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT coalesce(array_agg(md5(e.key || '=' || x)), '{}')
    FROM jsonb_each(CASE WHEN jsonb_typeof(f) = 'object' THEN f END) e
    CROSS JOIN LATERAL unnest(string_to_array(
      regexp_replace(translate((e.value -> 'v')::text, '"[]', ''), ' *, *', ',', 'g'), ',')) x
   WHERE e.key ~ '^[A-Za-z0-9_]+$'
$$;

-- The lot states of a procedure's lots, as the lot filter reads them.
CREATE FUNCTION registry.lot_states(lots json) RETURNS text[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT coalesce(array_agg(replace(l ->> 'lot_state', '"', '')), '{}')
    FROM json_array_elements(CASE WHEN json_typeof(lots) = 'array' THEN lots END) l
$$;

-- A list member as the overlap filter splits it.
CREATE FUNCTION registry.list_elems(v jsonb) RETURNS text[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT string_to_array(regexp_replace(translate(v::text, '"[]', ''), ' *, *', ',', 'g'), ',')
$$;

-- The approval of a document: the outcome of its latest approval with its label; NULL when it
-- has never been approved.
CREATE FUNCTION registry.approval_data(p_objects text[], p_id bigint) RETURNS jsonb
LANGUAGE sql STABLE AS $$
  SELECT jsonb_build_object('v', A.finished, 'l', (ARRAY['На согласовании', 'Согласовано',
           'Согласовано с замечаниями', 'Отклонено', 'Требуется согласование', 'Отозвано инициатором'])[A.finished + 1])
    FROM approval.approvals A
   WHERE btrim(A.object) = ANY (p_objects) AND A.object_id = p_id AND btrim(A.current) <> ''
   ORDER BY A.id DESC LIMIT 1
$$;

CREATE FUNCTION registry.author(p_user bigint) RETURNS jsonb
LANGUAGE sql STABLE AS $$
  SELECT jsonb_build_object('i', p_user, 'user_lastname', coalesce(U.user_lastname, ''),
                            'user_firstname', coalesce(U.user_firstname, ''),
                            'user_middlename', coalesce(U.user_middlename, ''))
    FROM (SELECT 1) one LEFT JOIN passport.users U ON U.user_id = p_user
$$;

CREATE FUNCTION registry.template(p_template bigint) RETURNS jsonb
LANGUAGE sql STABLE AS $$
  SELECT jsonb_build_object('template', jsonb_build_object('v', p_template, 'l', T.template_name))
    FROM (SELECT 1) one LEFT JOIN configurator.procedure_templates T ON T.id = p_template
$$;

-- Plan positions ---------------------------------------------------------------------------

CREATE TABLE gpz.registry (
  id                     bigint PRIMARY KEY,
  organization_id        bigint NOT NULL DEFAULT 0,
  author_id              bigint NOT NULL DEFAULT 0,
  template_id            bigint NOT NULL DEFAULT 0,
  gpz_id                 bigint NOT NULL DEFAULT 0,
  current_rights         jsonb  NOT NULL DEFAULT '{}',
  state                  jsonb,
  gpz_number             text,
  pos_number             bigint NOT NULL DEFAULT 0,
  template_data          jsonb,
  organizer              jsonb,
  eis_integration_status integer,
  procedure_data         jsonb,
  form_data              jsonb  NOT NULL DEFAULT '{}',
  approval_data          jsonb,
  initiators             jsonb,
  state_alias   text GENERATED ALWAYS AS (replace((state -> 'state') #>> '{}', '"', '')) STORED,
  number_text   text GENERATED ALWAYS AS (registry.vl_text(pos_number::text)) STORED,
  author        text GENERATED ALWAYS AS (coalesce(replace((organizer -> 'i') #>> '{}', '"', ''), '0')) STORED,
  approval_code text GENERATED ALWAYS AS (coalesce(replace((approval_data -> 'v') #>> '{}', '"', ''), '4')) STORED,
  eis_status    text GENERATED ALWAYS AS (eis_integration_status::text) STORED,
  planned_date  date GENERATED ALWAYS AS (
    registry.to_date(coalesce(form_data -> 'sQdCckuzbW8Lgy2uV9qv' ->> 'v', '01.01.0001'))) STORED,
  form_texts    text[] GENERATED ALWAYS AS (registry.form_texts(form_data)) STORED,
  form_elems    text[] GENERATED ALWAYS AS (registry.form_elems(form_data)) STORED
);

CREATE FUNCTION gpz.registry_sync(p_id bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  rights jsonb;
BEGIN
  INSERT INTO gpz.registry AS R (id, organization_id, author_id, template_id, gpz_id, current_rights, state,
                                 gpz_number, pos_number, template_data, organizer, eis_integration_status,
                                 procedure_data, form_data, approval_data, initiators)
  SELECT I.id, I.organization_id, I.user_id, gpz.item_template(I.meta_info), I.gpz_id, I.current_rights,
         jsonb_build_object('state', I.meta_info -> 'state'), G.number, I.pos_number,
         registry.template(gpz.item_template(I.meta_info)), registry.author(I.user_id), I.eis_integration_status,
         (SELECT jsonb_agg(jsonb_build_object(P.id::text, P.number) ORDER BY P.id)
            FROM procedure_1.procedures P WHERE P.gpz_item_id = I.id AND NOT P.deleted),
         CASE WHEN jsonb_typeof(I.meta_info -> 'form_values') = 'object' THEN I.meta_info -> 'form_values' ELSE '{}' END,
         registry.approval_data(ARRAY['gpz', 'gpz_item'], I.id), jsonb_build_array(I.user_id)
    FROM gpz.gpz_items I LEFT JOIN gpz.gpz G ON G.id = I.gpz_id
   WHERE I.id = p_id AND NOT I.deleted
  ON CONFLICT (id) DO UPDATE SET
    organization_id = EXCLUDED.organization_id, author_id = EXCLUDED.author_id, template_id = EXCLUDED.template_id,
    gpz_id = EXCLUDED.gpz_id, current_rights = EXCLUDED.current_rights, state = EXCLUDED.state,
    gpz_number = EXCLUDED.gpz_number, pos_number = EXCLUDED.pos_number, template_data = EXCLUDED.template_data,
    organizer = EXCLUDED.organizer, eis_integration_status = EXCLUDED.eis_integration_status,
    procedure_data = EXCLUDED.procedure_data, form_data = EXCLUDED.form_data, approval_data = EXCLUDED.approval_data,
    initiators = EXCLUDED.initiators
  RETURNING R.current_rights INTO rights;
  IF NOT FOUND THEN
    DELETE FROM gpz.registry WHERE id = p_id;
  END IF;
  PERFORM registry.set_viewers(1::smallint, p_id, coalesce(rights, '{}'));
END $$;

-- Procedures -------------------------------------------------------------------------------

ALTER TABLE procedure_1.procedures
  ADD COLUMN IF NOT EXISTS eis_protocol_integration_status integer NOT NULL DEFAULT 0;

CREATE TABLE procedure_1.registry (
  id                              bigint PRIMARY KEY,
  organization_id                 bigint NOT NULL DEFAULT 0,
  author_id                       bigint NOT NULL DEFAULT 0,
  template_id                     bigint NOT NULL DEFAULT 0,
  current_rights                  jsonb  NOT NULL DEFAULT '{}',
  procedure_data                  jsonb,
  template_data                   jsonb,
  organizer                       jsonb,
  eis_integration_status          integer,
  eis_protocol_integration_status integer,
  form_data                       jsonb  NOT NULL DEFAULT '{}',
  approval_data                   jsonb,
  -- the lots as records {"procedure_id", "lot_id", "lot_number", "lot_state", "form_values"}
  lot_data                        json   NOT NULL DEFAULT '[]',
  lot_form                        json   NOT NULL DEFAULT '{}',
  state_alias   text GENERATED ALWAYS AS (replace(procedure_data ->> 'procedure_state', '"', '')) STORED,
  number_text   text GENERATED ALWAYS AS (registry.vl_text(procedure_data ->> 'procedure_number')) STORED,
  author        text GENERATED ALWAYS AS (coalesce(replace((organizer -> 'i') #>> '{}', '"', ''), '0')) STORED,
  approval_code text GENERATED ALWAYS AS (coalesce(replace((approval_data -> 'v') #>> '{}', '"', ''), '4')) STORED,
  eis_status    text GENERATED ALWAYS AS (eis_integration_status::text) STORED,
  eis_protocol_status text GENERATED ALWAYS AS (eis_protocol_integration_status::text) STORED,
  lot_states    text[] GENERATED ALWAYS AS (registry.lot_states(lot_data)) STORED,
  form_texts    text[] GENERATED ALWAYS AS (registry.form_texts(form_data)) STORED,
  form_elems    text[] GENERATED ALWAYS AS (registry.form_elems(form_data)) STORED
);

CREATE FUNCTION procedure_1.registry_sync(p_id bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  rights jsonb;
BEGIN
  INSERT INTO procedure_1.registry AS R (id, organization_id, author_id, template_id, current_rights, procedure_data,
                                         template_data, organizer, eis_integration_status,
                                         eis_protocol_integration_status, form_data, approval_data, lot_data, lot_form)
  SELECT P.id, P.organization_id, P.user_id, P.template_id, P.current_rights,
         jsonb_build_object('procedure_number', P.number, 'procedure_state', P.meta_info ->> 'state'),
         registry.template(P.template_id), registry.author(P.user_id), P.eis_integration_status,
         P.eis_protocol_integration_status,
         CASE WHEN jsonb_typeof(P.meta_info -> 'form_values') = 'object' THEN P.meta_info -> 'form_values' ELSE '{}' END,
         registry.approval_data(ARRAY['procedure'], P.id),
         coalesce((SELECT json_agg(json_build_object(
                     'procedure_id', L.procedure_id, 'lot_id', L.id,
                     'lot_number', coalesce(L.meta_info #>> '{lot_number,v}', ''),
                     'lot_state', coalesce(L.meta_info ->> 'state', ''),
                     'form_values', (SELECT coalesce(jsonb_object_agg(key, value), '{}') FROM jsonb_each(L.meta_info)
                                      WHERE jsonb_typeof(value) = 'object')) ORDER BY L.id)
                     FROM procedure_1.lots L WHERE L.procedure_id = P.id AND NOT L.deleted), '[]'),
         CASE WHEN jsonb_typeof(P.meta_info -> 'lots_form') = 'object' THEN P.meta_info -> 'lots_form' ELSE '{}' END
    FROM procedure_1.procedures P
   WHERE P.id = p_id AND NOT P.deleted
  ON CONFLICT (id) DO UPDATE SET
    organization_id = EXCLUDED.organization_id, author_id = EXCLUDED.author_id, template_id = EXCLUDED.template_id,
    current_rights = EXCLUDED.current_rights, procedure_data = EXCLUDED.procedure_data,
    template_data = EXCLUDED.template_data, organizer = EXCLUDED.organizer,
    eis_integration_status = EXCLUDED.eis_integration_status,
    eis_protocol_integration_status = EXCLUDED.eis_protocol_integration_status, form_data = EXCLUDED.form_data,
    approval_data = EXCLUDED.approval_data, lot_data = EXCLUDED.lot_data, lot_form = EXCLUDED.lot_form
  RETURNING R.current_rights INTO rights;
  IF NOT FOUND THEN
    DELETE FROM procedure_1.registry WHERE id = p_id;
  END IF;
  PERFORM registry.set_viewers(2::smallint, p_id, coalesce(rights, '{}'));
END $$;

-- Contracts --------------------------------------------------------------------------------

DROP MATERIALIZED VIEW contracts.registry;
CREATE TABLE contracts.registry (
  id                     bigint PRIMARY KEY,
  organization_id        bigint NOT NULL DEFAULT 0,
  author_id              bigint NOT NULL DEFAULT 0,
  current_rights         jsonb  NOT NULL DEFAULT '{}',
  contract_state         jsonb,
  eis_integration_status integer,
  form_data              jsonb  NOT NULL DEFAULT '{}',
  approval_data          jsonb,
  initiators             jsonb,
  state_alias   text GENERATED ALWAYS AS (replace((contract_state -> 'state' -> 'Alias') #>> '{}', '"', '')) STORED,
  number_text   text GENERATED ALWAYS AS (coalesce(replace((form_data -> 'number')::text, '"', ''), 'null')) STORED,
  approval_code text GENERATED ALWAYS AS (coalesce(replace((approval_data -> 'v') #>> '{}', '"', ''), '4')) STORED,
  eis_status    text GENERATED ALWAYS AS (eis_integration_status::text) STORED,
  form_texts    text[] GENERATED ALWAYS AS (registry.form_texts(form_data)) STORED,
  form_elems    text[] GENERATED ALWAYS AS (registry.form_elems(form_data)) STORED
);

CREATE FUNCTION contracts.registry_sync(p_id bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  rights jsonb;
BEGIN
  INSERT INTO contracts.registry AS R (id, organization_id, author_id, current_rights, contract_state,
                                       eis_integration_status, form_data, approval_data, initiators)
  SELECT C.contracts_id, C.organization_id, C.user_id, C.current_rights,
         jsonb_build_object('state', C.meta_info -> 'cs'), C.eis_integration_status,
         CASE WHEN jsonb_typeof(C.meta_info -> 'form_values') = 'object' THEN C.meta_info -> 'form_values' ELSE '{}' END,
         registry.approval_data(ARRAY['contract'], C.contracts_id), jsonb_build_array(C.user_id)
    FROM contracts.contracts C
   WHERE C.contracts_id = p_id AND NOT C.is_deleted
  ON CONFLICT (id) DO UPDATE SET
    organization_id = EXCLUDED.organization_id, author_id = EXCLUDED.author_id,
    current_rights = EXCLUDED.current_rights, contract_state = EXCLUDED.contract_state,
    eis_integration_status = EXCLUDED.eis_integration_status, form_data = EXCLUDED.form_data,
    approval_data = EXCLUDED.approval_data, initiators = EXCLUDED.initiators
  RETURNING R.current_rights INTO rights;
  IF NOT FOUND THEN
    DELETE FROM contracts.registry WHERE id = p_id;
  END IF;
  PERFORM registry.set_viewers(3::smallint, p_id, coalesce(rights, '{}'));
END $$;

-- Demands ----------------------------------------------------------------------------------

DROP MATERIALIZED VIEW demand.registry;
CREATE TABLE demand.registry (
  id              bigint PRIMARY KEY,
  organization_id bigint NOT NULL DEFAULT 0,
  author_id       bigint NOT NULL DEFAULT 0,
  group_id        bigint NOT NULL DEFAULT 0,
  current_rights  jsonb  NOT NULL DEFAULT '{}',
  state           jsonb,
  number          jsonb,
  organizer       jsonb,
  group_data      jsonb,
  form_data       jsonb  NOT NULL DEFAULT '{}',
  approval_data   jsonb,
  state_alias   text GENERATED ALWAYS AS (replace((state -> 'state' -> 'Alias') #>> '{}', '"', '')) STORED,
  number_text   text GENERATED ALWAYS AS (coalesce(replace((number -> 'number')::text, '"', ''), 'null')) STORED,
  author        text GENERATED ALWAYS AS (coalesce(replace((organizer -> 'i') #>> '{}', '"', ''), '0')) STORED,
  approval_code text GENERATED ALWAYS AS (coalesce(replace((approval_data -> 'v') #>> '{}', '"', ''), '4')) STORED,
  group_ids     text[] GENERATED ALWAYS AS (registry.list_elems(group_data -> 'group_id' -> 'v')) STORED,
  form_texts    text[] GENERATED ALWAYS AS (registry.form_texts(form_data)) STORED,
  form_elems    text[] GENERATED ALWAYS AS (registry.form_elems(form_data)) STORED
);

CREATE FUNCTION demand.registry_sync(p_id bigint) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  rights jsonb;
BEGIN
  INSERT INTO demand.registry AS R (id, organization_id, author_id, group_id, current_rights, state, number,
                                    organizer, group_data, form_data, approval_data)
  SELECT I.id, I.organization_id, I.user_id, I.group_id, I.current_rights,
         jsonb_build_object('state', I.meta_info -> 'cs'), jsonb_build_object('number', I.meta_info -> 'n'),
         jsonb_build_object('i', I.user_id, 'l', coalesce(U.user_lastname, ''), 'f', coalesce(U.user_firstname, ''),
                            'm', coalesce(U.user_middlename, '')),
         jsonb_build_object('group_id', jsonb_build_object('v', I.group_id, 'l', G.name)),
         CASE WHEN jsonb_typeof(I.meta_info -> 'form_values') = 'object' THEN I.meta_info -> 'form_values' ELSE '{}' END,
         registry.approval_data(ARRAY['demand', 'demands', 'demand_item'], I.id)
    FROM demand.items I
    LEFT JOIN passport.users U ON U.user_id = I.user_id
    LEFT JOIN demand.groups G ON G.demand_group_id = I.group_id
   WHERE I.id = p_id AND NOT I.deleted
  ON CONFLICT (id) DO UPDATE SET
    organization_id = EXCLUDED.organization_id, author_id = EXCLUDED.author_id, group_id = EXCLUDED.group_id,
    current_rights = EXCLUDED.current_rights, state = EXCLUDED.state, number = EXCLUDED.number,
    organizer = EXCLUDED.organizer, group_data = EXCLUDED.group_data, form_data = EXCLUDED.form_data,
    approval_data = EXCLUDED.approval_data
  RETURNING R.current_rights INTO rights;
  IF NOT FOUND THEN
    DELETE FROM demand.registry WHERE id = p_id;
  END IF;
  PERFORM registry.set_viewers(4::smallint, p_id, coalesce(rights, '{}'));
END $$;

-- Indexes: the readings the filters take, the library values, and the keys the upkeep
-- triggers find rows by.
CREATE INDEX registry_state ON gpz.registry (state_alias, id);
CREATE INDEX registry_author ON gpz.registry (author, id);
CREATE INDEX registry_approval ON gpz.registry (approval_code, id);
CREATE INDEX registry_eis ON gpz.registry (eis_status, id);
CREATE INDEX registry_planned ON gpz.registry (planned_date);
CREATE INDEX registry_number ON gpz.registry USING gin (number_text gin_trgm_ops);
CREATE INDEX registry_form_texts ON gpz.registry USING gin (form_texts);
CREATE INDEX registry_form_elems ON gpz.registry USING gin (form_elems);
CREATE INDEX registry_author_id ON gpz.registry (author_id);
CREATE INDEX registry_template ON gpz.registry (template_id);
CREATE INDEX registry_plan ON gpz.registry (gpz_id);

CREATE INDEX registry_state ON procedure_1.registry (state_alias, id);
CREATE INDEX registry_author ON procedure_1.registry (author, id);
CREATE INDEX registry_approval ON procedure_1.registry (approval_code, id);
CREATE INDEX registry_eis ON procedure_1.registry (eis_status, id);
CREATE INDEX registry_eis_protocol ON procedure_1.registry (eis_protocol_status, id);
CREATE INDEX registry_number ON procedure_1.registry USING gin (number_text gin_trgm_ops);
CREATE INDEX registry_lot_states ON procedure_1.registry USING gin (lot_states);
CREATE INDEX registry_form_texts ON procedure_1.registry USING gin (form_texts);
CREATE INDEX registry_form_elems ON procedure_1.registry USING gin (form_elems);
CREATE INDEX registry_author_id ON procedure_1.registry (author_id);
CREATE INDEX registry_template ON procedure_1.registry (template_id);

CREATE INDEX registry_state ON contracts.registry (state_alias, id);
CREATE INDEX registry_approval ON contracts.registry (approval_code, id);
CREATE INDEX registry_eis ON contracts.registry (eis_status, id);
CREATE INDEX registry_number ON contracts.registry USING gin (number_text gin_trgm_ops);
CREATE INDEX registry_form_texts ON contracts.registry USING gin (form_texts);
CREATE INDEX registry_form_elems ON contracts.registry USING gin (form_elems);

CREATE INDEX registry_state ON demand.registry (state_alias, id);
CREATE INDEX registry_author ON demand.registry (author, id);
CREATE INDEX registry_approval ON demand.registry (approval_code, id);
CREATE INDEX registry_number ON demand.registry USING gin (number_text gin_trgm_ops);
CREATE INDEX registry_group_ids ON demand.registry USING gin (group_ids);
CREATE INDEX registry_form_texts ON demand.registry USING gin (form_texts);
CREATE INDEX registry_form_elems ON demand.registry USING gin (form_elems);
CREATE INDEX registry_author_id ON demand.registry (author_id);
CREATE INDEX registry_group ON demand.registry (group_id);

-- Upkeep ------------------------------------------------------------------------------------

CREATE FUNCTION registry.gpz_item_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM gpz.registry_sync(CASE WHEN TG_OP = 'DELETE' THEN OLD.id ELSE NEW.id END);
  RETURN NULL;
END $$;
CREATE TRIGGER gpz_items_registry AFTER INSERT OR UPDATE OR DELETE ON gpz.gpz_items
  FOR EACH ROW EXECUTE FUNCTION registry.gpz_item_changed();

CREATE FUNCTION registry.procedure_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'DELETE' THEN
    PERFORM procedure_1.registry_sync(NEW.id);
    IF NEW.gpz_item_id <> 0 THEN
      PERFORM gpz.registry_sync(NEW.gpz_item_id);
    END IF;
  END IF;
  IF TG_OP = 'DELETE' THEN
    PERFORM procedure_1.registry_sync(OLD.id);
  END IF;
  IF TG_OP <> 'INSERT' AND OLD.gpz_item_id <> 0 AND (TG_OP = 'DELETE' OR OLD.gpz_item_id <> NEW.gpz_item_id) THEN
    PERFORM gpz.registry_sync(OLD.gpz_item_id);
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER procedures_registry AFTER INSERT OR UPDATE OR DELETE ON procedure_1.procedures
  FOR EACH ROW EXECUTE FUNCTION registry.procedure_changed();

CREATE FUNCTION registry.lot_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'DELETE' THEN
    PERFORM procedure_1.registry_sync(NEW.procedure_id);
  END IF;
  IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND OLD.procedure_id <> NEW.procedure_id) THEN
    PERFORM procedure_1.registry_sync(OLD.procedure_id);
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER lots_registry AFTER INSERT OR DELETE OR UPDATE OF procedure_id, meta_info, deleted ON procedure_1.lots
  FOR EACH ROW EXECUTE FUNCTION registry.lot_changed();

CREATE FUNCTION registry.contract_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM contracts.registry_sync(CASE WHEN TG_OP = 'DELETE' THEN OLD.contracts_id ELSE NEW.contracts_id END);
  RETURN NULL;
END $$;
CREATE TRIGGER contracts_registry AFTER INSERT OR UPDATE OR DELETE ON contracts.contracts
  FOR EACH ROW EXECUTE FUNCTION registry.contract_changed();

CREATE FUNCTION registry.demand_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM demand.registry_sync(CASE WHEN TG_OP = 'DELETE' THEN OLD.id ELSE NEW.id END);
  RETURN NULL;
END $$;
CREATE TRIGGER items_registry AFTER INSERT OR UPDATE OR DELETE ON demand.items
  FOR EACH ROW EXECUTE FUNCTION registry.demand_changed();

-- An approval started, decided or finished: the document's row takes its new outcome.
CREATE FUNCTION registry.sync_document(p_object text, p_id bigint) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  CASE btrim(p_object)
    WHEN 'gpz', 'gpz_item' THEN PERFORM gpz.registry_sync(p_id);
    WHEN 'procedure' THEN PERFORM procedure_1.registry_sync(p_id);
    WHEN 'contract' THEN PERFORM contracts.registry_sync(p_id);
    WHEN 'demand', 'demands', 'demand_item' THEN PERFORM demand.registry_sync(p_id);
    ELSE NULL;
  END CASE;
END $$;

CREATE FUNCTION registry.approval_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'DELETE' THEN
    PERFORM registry.sync_document(NEW.object, NEW.object_id);
  END IF;
  IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND (OLD.object, OLD.object_id) IS DISTINCT FROM (NEW.object, NEW.object_id)) THEN
    PERFORM registry.sync_document(OLD.object, OLD.object_id);
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER approvals_registry AFTER INSERT OR DELETE OR UPDATE OF object, object_id, finished, current
  ON approval.approvals FOR EACH ROW EXECUTE FUNCTION registry.approval_changed();

-- A renamed user: the rows he wrote show his new name.
CREATE FUNCTION registry.user_renamed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE gpz.registry SET organizer = registry.author(NEW.user_id) WHERE author_id = NEW.user_id;
  UPDATE procedure_1.registry SET organizer = registry.author(NEW.user_id) WHERE author_id = NEW.user_id;
  UPDATE demand.registry
     SET organizer = jsonb_build_object('i', NEW.user_id, 'l', NEW.user_lastname, 'f', NEW.user_firstname,
                                        'm', NEW.user_middlename)
   WHERE author_id = NEW.user_id;
  RETURN NULL;
END $$;
CREATE TRIGGER users_registry AFTER UPDATE OF user_lastname, user_firstname, user_middlename ON passport.users
  FOR EACH ROW
  WHEN ((OLD.user_lastname, OLD.user_firstname, OLD.user_middlename)
        IS DISTINCT FROM (NEW.user_lastname, NEW.user_firstname, NEW.user_middlename))
  EXECUTE FUNCTION registry.user_renamed();

CREATE FUNCTION registry.template_renamed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE gpz.registry SET template_data = registry.template(NEW.id) WHERE template_id = NEW.id;
  UPDATE procedure_1.registry SET template_data = registry.template(NEW.id) WHERE template_id = NEW.id;
  RETURN NULL;
END $$;
CREATE TRIGGER procedure_templates_registry AFTER UPDATE OF template_name ON configurator.procedure_templates
  FOR EACH ROW WHEN (OLD.template_name IS DISTINCT FROM NEW.template_name)
  EXECUTE FUNCTION registry.template_renamed();

CREATE FUNCTION registry.plan_renumbered() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE gpz.registry SET gpz_number = NEW.number WHERE gpz_id = NEW.id;
  RETURN NULL;
END $$;
CREATE TRIGGER gpz_registry AFTER UPDATE OF number ON gpz.gpz
  FOR EACH ROW WHEN (OLD.number IS DISTINCT FROM NEW.number) EXECUTE FUNCTION registry.plan_renumbered();

CREATE FUNCTION registry.group_renamed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE demand.registry
     SET group_data = jsonb_build_object('group_id', jsonb_build_object('v', NEW.demand_group_id, 'l', NEW.name))
   WHERE group_id = NEW.demand_group_id;
  RETURN NULL;
END $$;
CREATE TRIGGER groups_registry AFTER UPDATE OF name ON demand.groups
  FOR EACH ROW WHEN (OLD.name IS DISTINCT FROM NEW.name) EXECUTE FUNCTION registry.group_renamed();

-- The documents stored before now.
SELECT gpz.registry_sync(id) FROM gpz.gpz_items WHERE NOT deleted;
SELECT procedure_1.registry_sync(id) FROM procedure_1.procedures WHERE NOT deleted;
SELECT contracts.registry_sync(contracts_id) FROM contracts.contracts WHERE NOT is_deleted;
SELECT demand.registry_sync(id) FROM demand.items WHERE NOT deleted;
