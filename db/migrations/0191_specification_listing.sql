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

-- A document's lines with where each one's quantity went: the receiving lines, the sum passed
-- on and, per plan position, its share (NULL for a line that passed nothing on). Every passing
-- carries its source line's document as left_object_id, so the document's passings are summed
-- in one go rather than line by line.
CREATE FUNCTION specification.items_list_consolidated(p_organization_id bigint, p_entity text, p_entity_id bigint)
RETURNS TABLE (id bigint, stock_list_label text, quantity numeric, okei_label text, okei_code text,
               okdp_label text, okved_label text, okdp_code text, okved_code text,
               date_purchase_start text, date_purchase_end text, comment text,
               price_vat numeric, price_no_vat numeric, cost_vat numeric, cost_no_vat numeric, nds text,
               okpd2_eis text, okved_eis text, stock_list_id bigint, okei_id bigint,
               spec_items text, distribution_quantity numeric, foreign_extended text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  source bigint := specification.working_object(p_entity, p_entity_id, p_organization_id);
BEGIN
  IF source IS NULL THEN
    RETURN;
  END IF;
  RETURN QUERY
  SELECT t.*, coalesce(g.lines, '[]'), coalesce(g.total, 0), f.positions
    FROM specification.items_list(p_organization_id, p_entity, p_entity_id) t
    LEFT JOIN (SELECT d.left_id, json_agg(DISTINCT d.right_id)::text AS lines, sum(d.quantity)::numeric AS total
                 FROM specification.distribution d
                WHERE d.left_object_id = source
                GROUP BY d.left_id) g ON g.left_id = t.id
    LEFT JOIN (SELECT x.left_id,
                      json_agg(json_build_object('i', x.id, 'q', x.q, 'n', x.n, 'gi', x.gpz_id) ORDER BY x.id)::text
                        AS positions
                 FROM (SELECT d.left_id, p.id, p.gpz_id, sum(d.quantity) AS q,
                              coalesce(p.meta_info ->> 'gpz_number', '') || '/' ||
                                coalesce(p.meta_info ->> 'gpz_pos_number', '') AS n
                         FROM specification.distribution d
                         JOIN specification.objects o ON o.object_id = d.right_object_id AND o.entity = 'gpz'
                         JOIN gpz.gpz_items p ON p.id = o.entity_id
                        WHERE d.left_object_id = source
                        GROUP BY d.left_id, p.id, p.gpz_id, n) x
                GROUP BY x.left_id) f ON f.left_id = t.id
   ORDER BY t.id;
END $$;
