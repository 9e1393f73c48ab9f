-- Line listings join a line's classifier entries once per list, same rows and columns.
--
-- A line with two or more entries went through specification.entries_text once per column
-- that shows them: three calls a line, each with an executor of its own, most of the time of
-- a listing of thousands of lines. A subquery of the line now reads the list once and gives
-- its names and codes together; a line of one entry or none is still read straight from the
-- JSON, and the subquery stops at its filter without reading anything.

CREATE OR REPLACE FUNCTION specification.listed_lines(p_object bigint)
RETURNS TABLE (id bigint, stock_list_label text, quantity numeric, okei_label text, okei_code text,
               okdp_label text, okved_label text, okdp_code text, okved_code text,
               date_purchase_start text, date_purchase_end text, comment text,
               price_vat numeric, price_no_vat numeric, cost_vat numeric, cost_no_vat numeric, nds text,
               okpd2_eis text, okved_eis text, stock_list_id bigint, okei_id bigint)
LANGUAGE sql STABLE AS $$
  SELECT i.item_id, i.stock_list_label, i.quantity::numeric, coalesce(i.okei_meta ->> 'name', ''),
         coalesce(i.okei_meta ->> 'code', ''),
         CASE WHEN p.many THEN p.names ELSE coalesce(i.okdp_meta -> 'i' -> 0 ->> 'name', '') END,
         CASE WHEN v.many THEN v.names ELSE coalesce(i.okved_meta -> 'i' -> 0 ->> 'name', '') END,
         CASE WHEN p.many THEN p.codes ELSE coalesce(i.okdp_meta -> 'i' -> 0 ->> 'code', '') END,
         CASE WHEN v.many THEN v.codes ELSE coalesce(i.okved_meta -> 'i' -> 0 ->> 'code', '') END,
         specification.date_text(i.date_purchase_start), specification.date_text(i.date_purchase_end), i.comment,
         i.price_vat::numeric, i.price_no_vat::numeric, i.cost_vat::numeric, i.cost_no_vat::numeric, i.nds::text,
         CASE WHEN p.many THEN p.codes ELSE coalesce(i.okdp_meta -> 'i' -> 0 ->> 'code', '') END,
         CASE WHEN v.many THEN v.codes ELSE coalesce(i.okved_meta -> 'i' -> 0 ->> 'code', '') END,
         i.stock_list_id, i.okei_id
    FROM specification.items i
    -- "many" is true only when the list was read: a second element makes "i" an array.
    CROSS JOIN LATERAL (
      SELECT count(*) > 0 AS many, coalesce(string_agg(e ->> 'name', ', ' ORDER BY n), '') AS names,
             coalesce(string_agg(e ->> 'code', ', ' ORDER BY n), '') AS codes
        FROM jsonb_array_elements(CASE WHEN jsonb_typeof(i.okdp_meta -> 'i') = 'array' THEN i.okdp_meta -> 'i'
                                       ELSE '[]' END) WITH ORDINALITY AS t(e, n)
       WHERE i.okdp_meta -> 'i' -> 1 IS NOT NULL) p
    CROSS JOIN LATERAL (
      SELECT count(*) > 0 AS many, coalesce(string_agg(e ->> 'name', ', ' ORDER BY n), '') AS names,
             coalesce(string_agg(e ->> 'code', ', ' ORDER BY n), '') AS codes
        FROM jsonb_array_elements(CASE WHEN jsonb_typeof(i.okved_meta -> 'i') = 'array' THEN i.okved_meta -> 'i'
                                       ELSE '[]' END) WITH ORDINALITY AS t(e, n)
       WHERE i.okved_meta -> 'i' -> 1 IS NOT NULL) v
   WHERE i.object = p_object AND NOT i.deleted;
$$;
