-- Nomenclature word search read every item of the organisation twice: once to test its name
-- and its lowered reference (lower() of each reference was most of the time), once more to pick
-- the matches and their groups out of the whole organisation. The matches now come from two
-- indexes, the reference's prefix and the name's trigrams, and the rows shown by their ids.
-- Same rows in the same order: the conditions are the old ones; the indexes only find candidates.

CREATE INDEX IF NOT EXISTS items_reference_prefix ON nomenclature.items (organization_id, lower(reference) text_pattern_ops)
  WHERE NOT is_deleted AND reference <> '';
CREATE INDEX IF NOT EXISTS items_search_name ON nomenclature.items USING gin (organization_id, search_name gin_trgm_ops)
  WHERE NOT is_deleted;

CREATE OR REPLACE FUNCTION nomenclature.search(org bigint, category integer, q text, max_matches integer DEFAULT 200)
  RETURNS TABLE (item_id bigint, label text, is_node boolean, subpath text, level integer)
  LANGUAGE plpgsql STABLE AS $$
DECLARE
  query text := lower(btrim(q));
  words text[];
  longest text;
BEGIN
  SELECT array_agg('%' || replace(replace(replace(w, '\', '\\'), '%', '\%'), '_', '\_') || '%' ORDER BY length(w) DESC)
    INTO words
    FROM regexp_split_to_table(query, '\s+') AS w WHERE w <> '';
  IF words IS NULL THEN
    RETURN;
  END IF;
  longest := words[1];
  -- Planned with the values, so that the patterns' prefix and trigrams reach the indexes.
  RETURN QUERY EXECUTE $q$
    WITH hits AS (
      SELECT i.item_id, i.parent_id FROM nomenclature.items i
       WHERE i.organization_id = $1 AND NOT i.is_deleted
         AND ((i.reference <> '' AND lower(i.reference) LIKE $2 AND starts_with(lower(i.reference), $3))
              OR (i.search_name LIKE $4 AND i.search_name LIKE ALL ($5)))
       ORDER BY i.search_name, i.item_id LIMIT greatest($6, 0)
    )
    SELECT i.item_id, i.name, i.parent_id = 0, ltree2text(i.subpath), i.level FROM nomenclature.items i
     WHERE i.item_id = ANY (ARRAY(SELECT h.item_id FROM hits h UNION SELECT h.parent_id FROM hits h))
       AND i.organization_id = $1 AND NOT i.is_deleted
     ORDER BY nomenclature.sort_key($1, i.item_id, i.parent_id, i.name) COLLATE "C", i.item_id
  $q$ USING org, replace(replace(replace(query, '\', '\\'), '%', '\%'), '_', '\_') || '%', query, longest, words,
            max_matches;
END
$$;
