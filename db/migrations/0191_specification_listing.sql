-- Faster line listings, same rows and columns.
--
-- The classifier texts were joined by a SQL function that cannot be inlined, called four
-- times a line, each call with its own executor. A line holds one entry or none almost always:
-- those are read straight from the JSON, and only longer lists go through that function.
--
-- Inlined into the service's queries, a listing of thousands of lines was costed high enough
-- for the planner to compile it (JIT), which took longer than the listing itself. As PL/pgSQL
-- functions the listings keep their plans between calls and are costed by their row estimate.

-- The members of a line's classifier entries {"i": [...]}, joined by ", "; '' for none.
-- Plain expressions only, so that the planner inlines it. Without a second element "i" is
-- an array of one or none, or no array at all: "-> 0" then gives the one entry or NULL.
CREATE FUNCTION specification.entry_text(meta jsonb, member text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN meta -> 'i' -> 1 IS NULL THEN coalesce(meta -> 'i' -> 0 ->> member, '')
              ELSE specification.entries_text(meta, member) END;
$$;

-- A line's columns as the listings show them.
CREATE OR REPLACE FUNCTION specification.items_list(p_organization_id bigint, p_entity text, p_entity_id bigint)
RETURNS TABLE (id bigint, stock_list_label text, quantity numeric, okei_label text, okei_code text,
               okdp_label text, okved_label text, okdp_code text, okved_code text,
               date_purchase_start text, date_purchase_end text, comment text,
               price_vat numeric, price_no_vat numeric, cost_vat numeric, cost_no_vat numeric, nds text,
               okpd2_eis text, okved_eis text, stock_list_id bigint, okei_id bigint)
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN QUERY
  SELECT i.item_id, i.stock_list_label, i.quantity::numeric, coalesce(i.okei_meta ->> 'name', ''),
         coalesce(i.okei_meta ->> 'code', ''),
         specification.entry_text(i.okdp_meta, 'name'), specification.entry_text(i.okved_meta, 'name'),
         specification.entry_text(i.okdp_meta, 'code'), specification.entry_text(i.okved_meta, 'code'),
         specification.date_text(i.date_purchase_start), specification.date_text(i.date_purchase_end), i.comment,
         i.price_vat::numeric, i.price_no_vat::numeric, i.cost_vat::numeric, i.cost_no_vat::numeric, i.nds::text,
         specification.entry_text(i.okdp_meta, 'code'), specification.entry_text(i.okved_meta, 'code'),
         i.stock_list_id, i.okei_id
    FROM specification.objects o
    JOIN specification.items i ON i.object = o.object_id AND NOT i.deleted
   WHERE o.entity = p_entity AND o.entity_id = p_entity_id AND o.organization_id = p_organization_id
   ORDER BY i.item_id;
END $$;

-- A proposal's or contract's lines with the supplier's name, the first passing into each line
-- (its source line, 0 for none, and quantity) and all its sources as JSON arrays ("[]" for
-- none). Every passing into a line carries the line's document as right_object_id, so the
-- document's passings are read in one go rather than line by line.
CREATE OR REPLACE FUNCTION specification.items_list_proposal(p_organization_id bigint, p_entity text,
                                                             p_entity_id bigint)
RETURNS TABLE (id bigint, stock_list_label text, quantity numeric, okei_label text, okei_code text,
               okdp_label text, okved_label text, okdp_code text, okved_code text,
               date_purchase_start text, date_purchase_end text, comment text,
               price_vat numeric, price_no_vat numeric, cost_vat numeric, cost_no_vat numeric, nds text,
               okpd2_eis text, okved_eis text, stock_list_id bigint, okei_id bigint,
               stock_list_fname text, spec_lot_item bigint, distribution_quantity numeric,
               src_item_ids text, src_object_ids text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  target bigint := specification.working_object(p_entity, p_entity_id, p_organization_id);
BEGIN
  IF target IS NULL THEN
    RETURN;
  END IF;
  RETURN QUERY
  SELECT i.item_id, i.stock_list_label, i.quantity::numeric, coalesce(i.okei_meta ->> 'name', ''),
         coalesce(i.okei_meta ->> 'code', ''),
         specification.entry_text(i.okdp_meta, 'name'), specification.entry_text(i.okved_meta, 'name'),
         specification.entry_text(i.okdp_meta, 'code'), specification.entry_text(i.okved_meta, 'code'),
         specification.date_text(i.date_purchase_start), specification.date_text(i.date_purchase_end), i.comment,
         i.price_vat::numeric, i.price_no_vat::numeric, i.cost_vat::numeric, i.cost_no_vat::numeric, i.nds::text,
         specification.entry_text(i.okdp_meta, 'code'), specification.entry_text(i.okved_meta, 'code'),
         i.stock_list_id, i.okei_id, i.stock_list_fname, coalesce(s.first_id, 0), coalesce(s.first_quantity, 0),
         coalesce(s.items, '[]'), coalesce(s.owners, '[]')
    FROM specification.items i
    LEFT JOIN (SELECT d.right_id, (array_agg(d.left_id ORDER BY d.id))[1] AS first_id,
                      (array_agg(d.quantity ORDER BY d.id))[1]::numeric AS first_quantity,
                      json_agg(d.left_id ORDER BY d.id)::text AS items,
                      json_agg(so.entity_id ORDER BY d.id)::text AS owners
                 FROM specification.distribution d
                 LEFT JOIN specification.objects so ON so.object_id = d.left_object_id
                WHERE d.right_object_id = target
                GROUP BY d.right_id) s ON s.right_id = i.item_id
   WHERE i.object = target AND NOT i.deleted
   ORDER BY i.item_id;
END $$;
