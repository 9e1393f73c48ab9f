-- Listings that read a document's passings once for the whole document, same rows and columns.
--
-- The plain listing looked its sources up line by line; every passing into a line carries the
-- line's document as right_object_id, so they are now read by document in one go. Both
-- listings read the lines through a plain SQL function that the planner inlines, instead of
-- through items_list, whose rows were stored and sorted once more by the calling query.

-- A document's live lines with the columns the listings show, in no order. Plain SQL, so that
-- the planner inlines it into the listing that reads it.
CREATE FUNCTION specification.listed_lines(p_object bigint)
RETURNS TABLE (id bigint, stock_list_label text, quantity numeric, okei_label text, okei_code text,
               okdp_label text, okved_label text, okdp_code text, okved_code text,
               date_purchase_start text, date_purchase_end text, comment text,
               price_vat numeric, price_no_vat numeric, cost_vat numeric, cost_no_vat numeric, nds text,
               okpd2_eis text, okved_eis text, stock_list_id bigint, okei_id bigint)
LANGUAGE sql STABLE AS $$
  SELECT i.item_id, i.stock_list_label, i.quantity::numeric, coalesce(i.okei_meta ->> 'name', ''),
         coalesce(i.okei_meta ->> 'code', ''),
         specification.entry_text(i.okdp_meta, 'name'), specification.entry_text(i.okved_meta, 'name'),
         specification.entry_text(i.okdp_meta, 'code'), specification.entry_text(i.okved_meta, 'code'),
         specification.date_text(i.date_purchase_start), specification.date_text(i.date_purchase_end), i.comment,
         i.price_vat::numeric, i.price_no_vat::numeric, i.cost_vat::numeric, i.cost_no_vat::numeric, i.nds::text,
         specification.entry_text(i.okdp_meta, 'code'), specification.entry_text(i.okved_meta, 'code'),
         i.stock_list_id, i.okei_id
    FROM specification.items i
   WHERE i.object = p_object AND NOT i.deleted;
$$;

-- A document's lines with their sources: JSON arrays of the source lines and of their owners,
-- "[]" for none.
CREATE FUNCTION specification.items_list_sources(p_organization_id bigint, p_entity text, p_entity_id bigint)
RETURNS TABLE (id bigint, stock_list_label text, quantity numeric, okei_label text, okei_code text,
               okdp_label text, okved_label text, okdp_code text, okved_code text,
               date_purchase_start text, date_purchase_end text, comment text,
               price_vat numeric, price_no_vat numeric, cost_vat numeric, cost_no_vat numeric, nds text,
               okpd2_eis text, okved_eis text, stock_list_id bigint, okei_id bigint,
               src_item_ids text, src_object_ids text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  target bigint := specification.working_object(p_entity, p_entity_id, p_organization_id);
BEGIN
  IF target IS NULL THEN
    RETURN;
  END IF;
  RETURN QUERY
  SELECT t.*, coalesce(s.items, '[]'), coalesce(s.owners, '[]')
    FROM specification.listed_lines(target) t
    LEFT JOIN (SELECT d.right_id, json_agg(d.left_id ORDER BY d.id)::text AS items,
                      json_agg(so.entity_id ORDER BY d.id)::text AS owners
                 FROM specification.distribution d
                 LEFT JOIN specification.objects so ON so.object_id = d.left_object_id
                WHERE d.right_object_id = target
                GROUP BY d.right_id) s ON s.right_id = t.id
   ORDER BY t.id;
END $$;

-- A document's lines with where each one's quantity went: the receiving lines, the sum passed
-- on and, per plan position, its share (NULL for a line that passed nothing on).
CREATE OR REPLACE FUNCTION specification.items_list_consolidated(p_organization_id bigint, p_entity text,
                                                                 p_entity_id bigint)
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
    FROM specification.listed_lines(source) t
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
