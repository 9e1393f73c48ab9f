-- Specification lines of every document: one working object per document, prices and amounts
-- as exact as quantities, and the stored functions that list, save, delete and copy lines.
--
-- Writes by line id stay inside the document and organisation named with them: a line of
-- another document answers NOT_FOUND. LINES_LIMIT answers a document that would hold more live
-- lines than the limit the caller passes.

-- A document has one working object, whichever organisation asks for it.
DROP INDEX specification.objects_working;
CREATE UNIQUE INDEX objects_working ON specification.objects (entity, entity_id);

UPDATE specification.items SET date_purchase_start = '0001-01-01 00:00:00+00' WHERE date_purchase_start IS NULL;
UPDATE specification.items SET date_purchase_end = '0001-01-01 00:00:00+00' WHERE date_purchase_end IS NULL;
ALTER TABLE specification.items
  ALTER COLUMN date_purchase_start SET DEFAULT '0001-01-01 00:00:00+00',
  ALTER COLUMN date_purchase_start SET NOT NULL,
  ALTER COLUMN date_purchase_end SET DEFAULT '0001-01-01 00:00:00+00',
  ALTER COLUMN date_purchase_end SET NOT NULL,
  ALTER COLUMN cost_vat TYPE numeric(21,6),
  ALTER COLUMN cost_no_vat TYPE numeric(21,6),
  ALTER COLUMN price_vat TYPE numeric(21,6),
  ALTER COLUMN price_no_vat TYPE numeric(21,6);
ALTER TABLE specification.items ADD CONSTRAINT items_okei_meta_object CHECK (jsonb_typeof(okei_meta) = 'object'),
  ADD CONSTRAINT items_okdp_meta_object CHECK (jsonb_typeof(okdp_meta) = 'object'),
  ADD CONSTRAINT items_okved_meta_object CHECK (jsonb_typeof(okved_meta) = 'object');

-- The working object of a document, made on first use. NULL for a document without a kind
-- and for a document of another organisation. Concurrent first saves meet on the unique
-- index: the one that loses reads the winner's row.
CREATE OR REPLACE FUNCTION specification.get_working_object(p_entity text, p_entity_id bigint,
                                                            p_organization_id bigint)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  found bigint;
  owner bigint;
BEGIN
  IF coalesce(p_entity, '') = '' OR p_entity_id IS NULL OR p_organization_id IS NULL THEN
    RETURN NULL;
  END IF;
  LOOP
    SELECT o.object_id, o.organization_id INTO found, owner FROM specification.objects o
     WHERE o.entity = p_entity AND o.entity_id = p_entity_id;
    IF found IS NOT NULL THEN
      IF owner <> p_organization_id THEN
        RETURN NULL;
      END IF;
      RETURN found;
    END IF;
    INSERT INTO specification.objects (entity, entity_id, organization_id)
         VALUES (p_entity, p_entity_id, p_organization_id)
    ON CONFLICT (entity, entity_id) DO NOTHING
    RETURNING object_id INTO found;
    IF found IS NOT NULL THEN
      RETURN found;
    END IF;
  END LOOP;
END $$;

-- The working object if there is one; never makes one (for reads).
CREATE FUNCTION specification.working_object(p_entity text, p_entity_id bigint, p_organization_id bigint)
RETURNS bigint LANGUAGE sql STABLE AS $$
  SELECT o.object_id FROM specification.objects o
   WHERE o.entity = p_entity AND o.entity_id = p_entity_id AND o.organization_id = p_organization_id;
$$;

-- Dates as the listings show them: day.month.year, the empty text for no date.
CREATE FUNCTION specification.date_text(d timestamptz) RETURNS text LANGUAGE sql STABLE AS $$
  SELECT CASE WHEN d IS NULL OR d <= '0001-01-01 00:00:00+00' THEN '' ELSE to_char(d, 'DD.MM.YYYY') END;
$$;

CREATE OR REPLACE FUNCTION specification.items_list(p_organization_id bigint, p_entity text, p_entity_id bigint)
RETURNS TABLE (id bigint, stock_list_label text, quantity numeric, okei_label text, okei_code text,
               okdp_label text, okved_label text, okdp_code text, okved_code text,
               date_purchase_start text, date_purchase_end text, comment text,
               price_vat numeric, price_no_vat numeric, cost_vat numeric, cost_no_vat numeric, nds text,
               okpd2_eis text, okved_eis text, stock_list_id bigint, okei_id bigint)
LANGUAGE sql STABLE AS $$
  SELECT i.item_id, i.stock_list_label, i.quantity, coalesce(i.okei_meta ->> 'name', ''),
         coalesce(i.okei_meta ->> 'code', ''),
         specification.entries_text(i.okdp_meta, 'name'), specification.entries_text(i.okved_meta, 'name'),
         specification.entries_text(i.okdp_meta, 'code'), specification.entries_text(i.okved_meta, 'code'),
         specification.date_text(i.date_purchase_start), specification.date_text(i.date_purchase_end), i.comment,
         i.price_vat, i.price_no_vat, i.cost_vat, i.cost_no_vat, i.nds::text,
         specification.entries_text(i.okdp_meta, 'code'), specification.entries_text(i.okved_meta, 'code'),
         i.stock_list_id, i.okei_id
    FROM specification.objects o
    JOIN specification.items i ON i.object = o.object_id AND NOT i.deleted
   WHERE o.entity = p_entity AND o.entity_id = p_entity_id AND o.organization_id = p_organization_id
   ORDER BY i.item_id;
$$;

-- A proposal's or contract's lines: the listing with the supplier's name, the line each came
-- from (the first passing into it, 0 for none) and its quantity, and all sources as JSON
-- arrays ("[]" for none).
CREATE FUNCTION specification.items_list_proposal(p_organization_id bigint, p_entity text, p_entity_id bigint)
RETURNS TABLE (id bigint, stock_list_label text, quantity numeric, okei_label text, okei_code text,
               okdp_label text, okved_label text, okdp_code text, okved_code text,
               date_purchase_start text, date_purchase_end text, comment text,
               price_vat numeric, price_no_vat numeric, cost_vat numeric, cost_no_vat numeric, nds text,
               okpd2_eis text, okved_eis text, stock_list_id bigint, okei_id bigint,
               stock_list_fname text, spec_lot_item bigint, distribution_quantity numeric,
               src_item_ids text, src_object_ids text)
LANGUAGE sql STABLE AS $$
  SELECT l.*, i.stock_list_fname, coalesce(f.left_id, 0), coalesce(f.quantity, 0),
         coalesce(s.items, '[]'), coalesce(s.owners, '[]')
    FROM specification.items_list(p_organization_id, p_entity, p_entity_id) l
    JOIN specification.items i ON i.item_id = l.id
    LEFT JOIN LATERAL (SELECT d.left_id, d.quantity FROM specification.distribution d
                        WHERE d.right_id = l.id ORDER BY d.id LIMIT 1) f ON true
    LEFT JOIN LATERAL (SELECT json_agg(d.left_id ORDER BY d.id)::text AS items,
                              json_agg(o.entity_id ORDER BY d.id)::text AS owners
                         FROM specification.distribution d
                         LEFT JOIN specification.objects o ON o.object_id = d.left_object_id
                        WHERE d.right_id = l.id) s ON true
   ORDER BY l.id;
$$;

-- Locks the document's working object and refuses a new line past the limit (NULL: none).
CREATE FUNCTION specification.check_lines_limit(p_object bigint, p_limit bigint, p_adding bigint)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM specification.objects o WHERE o.object_id = p_object FOR UPDATE;
  IF p_limit IS NOT NULL AND
     (SELECT count(*) FROM specification.items i WHERE i.object = p_object AND NOT i.deleted) + p_adding > p_limit THEN
    RAISE EXCEPTION 'LINES_LIMIT';
  END IF;
END $$;

-- A live line of the document, locked; NULL when the id names no such line.
CREATE FUNCTION specification.live_line(p_object bigint, p_item_id bigint)
RETURNS specification.items LANGUAGE sql AS $$
  SELECT i.* FROM specification.items i
   WHERE i.item_id = p_item_id AND i.object = p_object AND NOT i.deleted FOR UPDATE;
$$;

-- Saves a line of a document: a new one for item id 0, else the document's live line of that id.
CREATE FUNCTION specification.edit_spec_item(
  p_organization_id bigint, p_entity text, p_entity_id bigint, p_item_id bigint, p_stock_list_id bigint,
  p_stock_list_label text, p_okei_id bigint, p_okdp_id text, p_okved_id text, p_okei_meta text, p_okdp_meta text,
  p_okved_meta text, p_nds bigint, p_quantity numeric, p_cost_vat numeric, p_cost_no_vat numeric,
  p_price_vat numeric, p_price_no_vat numeric, p_date_start timestamptz, p_date_end timestamptz, p_comment text,
  p_meta_info text, p_user_id bigint, p_limit bigint DEFAULT NULL) RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  target bigint := specification.get_working_object(p_entity, p_entity_id, p_organization_id);
  saved  bigint;
BEGIN
  IF target IS NULL THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF p_item_id = 0 THEN
    PERFORM specification.check_lines_limit(target, p_limit, 1);
    INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okdp_id, okved_id, okei_meta,
                                     okdp_meta, okved_meta, nds, quantity, cost_vat, cost_no_vat, price_vat,
                                     price_no_vat, date_purchase_start, date_purchase_end, comment, meta_info)
         VALUES (target, p_stock_list_id, p_stock_list_label, p_okei_id, p_okdp_id::integer[], p_okved_id::integer[],
                 p_okei_meta::jsonb, p_okdp_meta::jsonb, p_okved_meta::jsonb, p_nds, p_quantity, p_cost_vat,
                 p_cost_no_vat, p_price_vat, p_price_no_vat, p_date_start, p_date_end, p_comment, p_meta_info::jsonb)
    RETURNING item_id INTO saved;
    RETURN saved;
  END IF;
  UPDATE specification.items i
     SET stock_list_id = p_stock_list_id, stock_list_label = p_stock_list_label, okei_id = p_okei_id,
         okdp_id = p_okdp_id::integer[], okved_id = p_okved_id::integer[], okei_meta = p_okei_meta::jsonb,
         okdp_meta = p_okdp_meta::jsonb, okved_meta = p_okved_meta::jsonb, nds = p_nds, quantity = p_quantity,
         cost_vat = p_cost_vat, cost_no_vat = p_cost_no_vat, price_vat = p_price_vat, price_no_vat = p_price_no_vat,
         date_purchase_start = p_date_start, date_purchase_end = p_date_end, comment = p_comment,
         meta_info = p_meta_info::jsonb
   WHERE i.item_id = p_item_id AND i.object = target AND NOT i.deleted
  RETURNING i.item_id INTO saved;
  IF saved IS NULL THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  RETURN saved;
END $$;

-- The one passing into a line: the earlier ones go, the source line (none for 0) gives the new one.
CREATE FUNCTION specification.set_source(p_source specification.items, p_object bigint, p_item_id bigint,
                                         p_quantity numeric)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM specification.distribution d WHERE d.right_id = p_item_id;
  IF p_source.item_id IS NOT NULL THEN
    INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity)
         VALUES (p_source.object, p_source.item_id, p_object, p_item_id, p_quantity);
  END IF;
END $$;

-- Saves a proposal line answering a live line of the proposal's lot, whose nomenclature and
-- classifiers it takes. Another document's line is saved without a source (source 0).
CREATE FUNCTION specification.edit_spec_item_proposal(
  p_organization_id bigint, p_user_id bigint, p_entity text, p_entity_id bigint, p_item_id bigint,
  p_source_id bigint, p_stock_list_fname text, p_quantity numeric, p_okei_id bigint, p_okei_meta text,
  p_cost_vat numeric, p_price_vat numeric, p_date_start timestamptz, p_date_end timestamptz, p_comment text,
  p_limit bigint DEFAULT NULL) RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  target bigint := specification.get_working_object(p_entity, p_entity_id, p_organization_id);
  source specification.items;
  lot    bigint;
  saved  bigint;
BEGIN
  IF target IS NULL THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF p_entity = 'proposal' THEN
    SELECT p.lot_id INTO lot FROM procedure_1.proposals p WHERE p.id = p_entity_id;
    source := specification.live_line(specification.working_object('procedure_lot', lot, p_organization_id),
                                      p_source_id);
    IF source.item_id IS NULL THEN
      RAISE EXCEPTION 'NOT_FOUND';
    END IF;
  ELSIF p_source_id <> 0 THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF p_item_id = 0 THEN
    PERFORM specification.check_lines_limit(target, p_limit, 1);
    INSERT INTO specification.items (object, stock_list_fname, quantity, okei_id, okei_meta, cost_vat, price_vat,
                                     date_purchase_start, date_purchase_end, comment)
         VALUES (target, p_stock_list_fname, p_quantity, p_okei_id, p_okei_meta::jsonb, p_cost_vat, p_price_vat,
                 p_date_start, p_date_end, p_comment)
    RETURNING item_id INTO saved;
  ELSE
    UPDATE specification.items i
       SET stock_list_fname = p_stock_list_fname, quantity = p_quantity, okei_id = p_okei_id,
           okei_meta = p_okei_meta::jsonb, cost_vat = p_cost_vat, price_vat = p_price_vat,
           date_purchase_start = p_date_start, date_purchase_end = p_date_end, comment = p_comment
     WHERE i.item_id = p_item_id AND i.object = target AND NOT i.deleted
    RETURNING i.item_id INTO saved;
    IF saved IS NULL THEN
      RAISE EXCEPTION 'NOT_FOUND';
    END IF;
  END IF;
  IF source.item_id IS NOT NULL THEN
    UPDATE specification.items i
       SET stock_list_id = source.stock_list_id, stock_list_label = source.stock_list_label,
           okdp_id = source.okdp_id, okdp_meta = source.okdp_meta, okved_id = source.okved_id,
           okved_meta = source.okved_meta
     WHERE i.item_id = saved;
  END IF;
  PERFORM specification.set_source(source, target, saved, p_quantity);
  RETURN saved;
END $$;

-- Saves a contract line, from a live line of the proposal the contract's lines came from or
-- from none (0). Prices, amounts, VAT rate and dates are not given: a new line takes them from
-- its source, a saved one keeps its own.
CREATE FUNCTION specification.edit_spec_item_contract(
  p_organization_id bigint, p_user_id bigint, p_entity text, p_entity_id bigint, p_item_id bigint,
  p_source_id bigint, p_stock_list_fname text, p_quantity numeric, p_okei_id bigint, p_okdp_id text,
  p_okved_id text, p_okei_meta text, p_okdp_meta text, p_okved_meta text, p_comment text, p_stock_list_id bigint,
  p_stock_list_label text, p_limit bigint DEFAULT NULL) RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  target  bigint := specification.get_working_object(p_entity, p_entity_id, p_organization_id);
  origin  bigint;
  source  specification.items;
  saved   bigint;
BEGIN
  IF target IS NULL THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  IF p_source_id <> 0 THEN
    SELECT d.left_object_id INTO origin FROM specification.distribution d
      JOIN specification.objects o ON o.object_id = d.left_object_id AND o.entity = 'proposal'
                                  AND o.organization_id = p_organization_id
     WHERE d.right_object_id = target LIMIT 1;
    source := specification.live_line(origin, p_source_id);
    IF source.item_id IS NULL THEN
      RAISE EXCEPTION 'NOT_FOUND';
    END IF;
  END IF;
  IF p_item_id = 0 THEN
    PERFORM specification.check_lines_limit(target, p_limit, 1);
    INSERT INTO specification.items (object, nds, cost_vat, cost_no_vat, price_vat, price_no_vat,
                                     date_purchase_start, date_purchase_end)
         VALUES (target, coalesce(source.nds, 0), coalesce(source.cost_vat, 0), coalesce(source.cost_no_vat, 0),
                 coalesce(source.price_vat, 0), coalesce(source.price_no_vat, 0),
                 coalesce(source.date_purchase_start, '0001-01-01 00:00:00+00'),
                 coalesce(source.date_purchase_end, '0001-01-01 00:00:00+00'))
    RETURNING item_id INTO saved;
  ELSE
    SELECT i.item_id INTO saved FROM specification.items i
     WHERE i.item_id = p_item_id AND i.object = target AND NOT i.deleted FOR UPDATE;
    IF saved IS NULL THEN
      RAISE EXCEPTION 'NOT_FOUND';
    END IF;
  END IF;
  UPDATE specification.items i
     SET stock_list_fname = p_stock_list_fname, quantity = p_quantity, okei_id = p_okei_id,
         okdp_id = p_okdp_id::integer[], okved_id = p_okved_id::integer[], okei_meta = p_okei_meta::jsonb,
         okdp_meta = p_okdp_meta::jsonb, okved_meta = p_okved_meta::jsonb, comment = p_comment,
         stock_list_id = p_stock_list_id, stock_list_label = p_stock_list_label
   WHERE i.item_id = saved;
  IF p_source_id <> 0 OR p_item_id = 0 THEN
    PERFORM specification.set_source(source, target, saved, p_quantity);
  END IF;
  RETURN saved;
END $$;

-- Marks a live line of the organisation deleted; it stays readable for the log.
CREATE FUNCTION specification.delete_item(p_item_id bigint, p_organization_id bigint) RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  deleted_id bigint;
BEGIN
  UPDATE specification.items i SET deleted = true
    FROM specification.objects o
   WHERE i.item_id = p_item_id AND NOT i.deleted AND o.object_id = i.object
     AND o.organization_id = p_organization_id
  RETURNING i.item_id INTO deleted_id;
  IF deleted_id IS NULL THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  RETURN deleted_id;
END $$;

-- Copies the live lines of one document into another as new lines, in line order, each with
-- its passing of the whole quantity. A source document without a working object is NOT_FOUND.
-- Answers the number of lines copied.
CREATE FUNCTION specification.copy_lines(p_from_entity text, p_from_id bigint, p_to_entity text, p_to_id bigint,
                                         p_organization_id bigint, p_limit bigint)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  source_object bigint := specification.working_object(p_from_entity, p_from_id, p_organization_id);
  target_object bigint := specification.get_working_object(p_to_entity, p_to_id, p_organization_id);
  copied        bigint;
BEGIN
  IF source_object IS NULL OR target_object IS NULL THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  PERFORM specification.check_lines_limit(target_object,
                                          p_limit,
                                          (SELECT count(*) FROM specification.items i
                                            WHERE i.object = source_object AND NOT i.deleted));
  WITH src AS (
    SELECT s.*, nextval(pg_get_serial_sequence('specification.items', 'item_id')) AS new_id
      FROM (SELECT i.* FROM specification.items i
             WHERE i.object = source_object AND NOT i.deleted ORDER BY i.item_id) s),
  lines AS (
    INSERT INTO specification.items (item_id, object, stock_list_id, stock_list_label, stock_list_fname, okei_id,
                                     okei_meta, okdp_id, okdp_meta, okved_id, okved_meta, nds, quantity, cost_vat,
                                     cost_no_vat, price_vat, price_no_vat, date_purchase_start, date_purchase_end,
                                     comment, meta_info)
    SELECT new_id, target_object, stock_list_id, stock_list_label, stock_list_fname, okei_id, okei_meta, okdp_id,
           okdp_meta, okved_id, okved_meta, nds, quantity, cost_vat, cost_no_vat, price_vat, price_no_vat,
           date_purchase_start, date_purchase_end, comment, meta_info
      FROM src ORDER BY new_id
    RETURNING 1)
  INSERT INTO specification.distribution (left_object_id, left_id, right_object_id, right_id, quantity)
  SELECT source_object, item_id, target_object, new_id, quantity FROM src ORDER BY new_id;
  GET DIAGNOSTICS copied = ROW_COUNT;
  RETURN copied;
END $$;

CREATE FUNCTION specification.gpz_item_to_lot_copy(p_gpz_item_id bigint, p_lot_id bigint, p_organization_id bigint,
                                                   p_user_id bigint, p_limit bigint DEFAULT NULL)
RETURNS bigint LANGUAGE sql AS $$
  SELECT specification.copy_lines('gpz', p_gpz_item_id, 'procedure_lot', p_lot_id, p_organization_id, p_limit);
$$;

CREATE FUNCTION specification.proposal_to_contract_copy(p_proposal_id bigint, p_contract_id bigint,
                                                        p_organization_id bigint, p_user_id bigint,
                                                        p_limit bigint DEFAULT NULL)
RETURNS bigint LANGUAGE sql AS $$
  SELECT specification.copy_lines('proposal', p_proposal_id, 'contract', p_contract_id, p_organization_id, p_limit);
$$;

CREATE FUNCTION specification.lot_to_contract_copy(p_lot_id bigint, p_contract_id bigint, p_organization_id bigint,
                                                   p_user_id bigint, p_limit bigint DEFAULT NULL)
RETURNS bigint LANGUAGE sql AS $$
  SELECT specification.copy_lines('procedure_lot', p_lot_id, 'contract', p_contract_id, p_organization_id, p_limit);
$$;
