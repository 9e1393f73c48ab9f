-- Document containers come into being through extend_document and keep their approval state
-- and per-user rights through append_approval_rights. A container's rights come from the
-- "rights" strings of its type copy: "<role id>.<alias>" grants the alias to every user of the
-- organisation who holds the role, "<role id>.<alias>:<state>" grants "<alias>:<state>".

-- The type's rights for the users of the organisation who hold the roles it names.
CREATE FUNCTION document_containers.type_rights(p_meta jsonb, p_organization bigint) RETURNS jsonb
LANGUAGE sql STABLE AS $$
  WITH grants AS (
    SELECT split_part(e, '.', 1)::bigint AS role_id, substr(e, strpos(e, '.') + 1) AS right_alias
      FROM jsonb_array_elements_text(
             CASE WHEN jsonb_typeof(p_meta -> 'rights') = 'array' THEN p_meta -> 'rights' ELSE '[]' END) e
     WHERE e ~ '^[0-9]{1,18}\.[a-z_]+(:[a-z_]+)?$'
  ), holders AS (
    SELECT R.user_id, g.right_alias
      FROM grants g
      JOIN configurator.user_roles R ON R.organization_id = p_organization AND g.role_id = ANY (R.roles)
      JOIN passport.users P ON P.user_id = R.user_id AND P.organization_id = p_organization AND NOT P.is_deleted
  )
  SELECT coalesce(jsonb_object_agg(h.user_id::text, h.rights), '{}'::jsonb)
    FROM (SELECT user_id, jsonb_agg(DISTINCT right_alias ORDER BY right_alias) AS rights
            FROM holders GROUP BY user_id) h;
$$;

-- The organisation and document type of an object a container may hang on; no row when the
-- object does not exist or is deleted.
CREATE FUNCTION document_containers.owner_of(p_object text, p_object_id bigint)
RETURNS TABLE (organization_id bigint, template_id bigint) LANGUAGE sql STABLE AS $$
  SELECT P.organization_id, P.template_id FROM procedure_1.procedures P
   WHERE p_object = 'procedure' AND P.id = p_object_id AND NOT P.deleted
  UNION ALL
  SELECT P.organization_id, P.template_id FROM procedure_1.lots L JOIN procedure_1.procedures P ON P.id = L.procedure_id
   WHERE p_object = 'procedure_lot' AND L.id = p_object_id AND NOT L.deleted AND NOT P.deleted
  UNION ALL
  SELECT G.organization_id, gpz.item_template(G.meta_info) FROM gpz.gpz_items G
   WHERE p_object = 'gpz_item' AND G.id = p_object_id AND NOT G.deleted
  UNION ALL
  SELECT D.organization_id, D.template_id FROM demand.items D
   WHERE p_object = 'demand' AND D.id = p_object_id AND NOT D.deleted
  UNION ALL
  SELECT C.organization_id, C.template_id FROM contracts.contracts C
   WHERE p_object = 'contract' AND C.contracts_id = p_object_id AND NOT C.is_deleted;
$$;

-- Creates a container of the type on the object and answers its id. The type must be a live
-- one of the user's organisation made for the object's kind and document type, and the object
-- one of that organisation: a type or object that is not there, deleted or foreign is
-- NOT_FOUND, one made for another kind or document type INVALID_TYPE. Nothing is created then.
CREATE FUNCTION document_containers.extend_document(p_object text, p_object_id bigint, p_type bigint, p_user bigint)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  organization bigint;
  kind         configurator.document_containers%ROWTYPE;
  owner        record;
  registry     bigint;
  meta         jsonb;
  created      bigint;
BEGIN
  SELECT U.organization_id INTO organization FROM passport.users U WHERE U.user_id = p_user AND NOT U.is_deleted;
  SELECT * INTO kind FROM configurator.document_containers T
   WHERE T.id = p_type AND T.organization_id = organization AND NOT T.is_deleted;
  IF organization IS NULL OR kind.id IS NULL THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  SELECT * INTO owner FROM document_containers.owner_of(p_object, p_object_id) O WHERE O.organization_id = organization;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF kind.object <> p_object OR kind.object_id <> owner.template_id THEN
    RAISE EXCEPTION 'INVALID_TYPE';
  END IF;
  registry := objects.get_object_id(p_object, p_object_id, true, p_user);
  meta := CASE WHEN jsonb_typeof(kind.meta_info) = 'object' THEN kind.meta_info ELSE '{}'::jsonb END
          || jsonb_build_object('id', kind.id, 'name', kind.title, 'po', kind.object, 'object_id', kind.object_id);
  INSERT INTO document_containers.documents (type_id, title, meta_info, rights, object_id)
  VALUES (kind.id, kind.title, meta, document_containers.type_rights(meta, organization), registry)
  RETURNING id INTO created;
  RETURN created;
END $$;

-- The approval runtime's hand-over: the approval state and last approval, then the rights of
-- the role holders afresh. A container that is not there changes nothing.
CREATE FUNCTION document_containers.append_approval_rights(a bigint, s approval.approval_state, d bigint)
RETURNS int LANGUAGE plpgsql AS $$
DECLARE
  organization bigint;
BEGIN
  SELECT T.organization_id INTO organization
    FROM document_containers.documents C JOIN configurator.document_containers T ON T.id = C.type_id
   WHERE C.id = $3;
  UPDATE document_containers.documents C
     SET current_approval_state = $2, last_approval_id = $1,
         rights = CASE WHEN organization IS NULL THEN C.rights
                       ELSE document_containers.type_rights(C.meta_info, organization) END
   WHERE C.id = $3;
  IF NOT FOUND THEN
    RETURN 0;
  END IF;
  RETURN 1;
END $$;

-- An object's live containers in title order, and those of one type in id order.
CREATE INDEX documents_object_live ON document_containers.documents (object_id, title, id) WHERE NOT is_deleted;
CREATE INDEX documents_object_type ON document_containers.documents (object_id, type_id, id) WHERE NOT is_deleted;

-- Publication statuses of procedures and plan positions as the integration stores them. A
-- date stays NULL until the document is first sent; the platform's procedure state is NULL
-- until it is first polled.
ALTER TABLE procedure_1.procedures
  ADD COLUMN IF NOT EXISTS eis_integration_dt timestamptz,
  ADD COLUMN IF NOT EXISTS eis_protocol_integration_status integer NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS eis_protocol_integration_dt timestamptz,
  ADD COLUMN IF NOT EXISTS etp_integration_status integer NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS etp_integration_dt timestamptz,
  ADD COLUMN IF NOT EXISTS eis_url text NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS eis_protocol_url text NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS etp_url text NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS etp_procedure_state integer;

ALTER TABLE gpz.gpz_items
  ADD COLUMN IF NOT EXISTS eis_integration_dt timestamptz,
  ADD COLUMN IF NOT EXISTS eis_url text NOT NULL DEFAULT '';

-- What the outside 1C exchange recorded of a contract: written by that worker, read by the
-- references' 1C status.
CREATE TABLE IF NOT EXISTS contracts.export (
  contract_id bigint PRIMARY KEY CHECK (contract_id > 0),
  master_guid text,
  updated_at  timestamptz
);
