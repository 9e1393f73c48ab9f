-- Word search matched each row's name against every word through a correlated unnest; one
-- LIKE ALL over prepared patterns does the same test several times faster. The words' own
-- "%", "_" and "\" stay literal.

CREATE OR REPLACE FUNCTION okpd2.search(category integer, q text, max_matches integer DEFAULT 200)
  RETURNS TABLE (item_id integer, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$
  WITH words AS (
    SELECT array_agg('%' || replace(replace(replace(w, '\', '\\'), '%', '\%'), '_', '\_') || '%') AS list
      FROM regexp_split_to_table(lower(btrim(q)), '\s+') AS w WHERE w <> ''
  ), hits AS (
    SELECT i.item_id, i.subpath FROM okpd2.items i, words
     WHERE i.is_active AND words.list IS NOT NULL
       AND (starts_with(i.code, btrim(q))
            OR i.search_name LIKE ALL (words.list))
     ORDER BY i.position LIMIT greatest(max_matches, 0)
  ), ancestors AS (
    SELECT DISTINCT a::integer AS item_id FROM hits h, unnest(string_to_array(ltree2text(h.subpath), '.')) AS a
  )
  SELECT i.item_id, okpd2.label(i.code, i.name), i.is_node, ltree2text(i.subpath), i.level
    FROM okpd2.items i
   WHERE i.item_id IN (SELECT h.item_id FROM hits h) OR i.item_id IN (SELECT a.item_id FROM ancestors a)
   ORDER BY i.position
$$;

CREATE OR REPLACE FUNCTION okved2.search(category integer, q text, max_matches integer DEFAULT 200)
  RETURNS TABLE (item_id integer, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$
  WITH words AS (
    SELECT array_agg('%' || replace(replace(replace(w, '\', '\\'), '%', '\%'), '_', '\_') || '%') AS list
      FROM regexp_split_to_table(lower(btrim(q)), '\s+') AS w WHERE w <> ''
  ), hits AS (
    SELECT i.item_id, i.subpath FROM okved2.items i, words
     WHERE i.is_active AND words.list IS NOT NULL
       AND (starts_with(i.code, btrim(q))
            OR i.search_name LIKE ALL (words.list))
     ORDER BY i.position LIMIT greatest(max_matches, 0)
  ), ancestors AS (
    SELECT DISTINCT a::integer AS item_id FROM hits h, unnest(string_to_array(ltree2text(h.subpath), '.')) AS a
  )
  SELECT i.item_id, okved2.label(i.code, i.name), i.is_node, ltree2text(i.subpath), i.level
    FROM okved2.items i
   WHERE i.item_id IN (SELECT h.item_id FROM hits h) OR i.item_id IN (SELECT a.item_id FROM ancestors a)
   ORDER BY i.position
$$;

CREATE OR REPLACE FUNCTION nomenclature.search(org bigint, category integer, q text, max_matches integer DEFAULT 200)
  RETURNS TABLE (item_id bigint, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$
  WITH words AS (
    SELECT array_agg('%' || replace(replace(replace(w, '\', '\\'), '%', '\%'), '_', '\_') || '%') AS list
      FROM regexp_split_to_table(lower(btrim(q)), '\s+') AS w WHERE w <> ''
  ), hits AS (
    SELECT i.item_id, i.parent_id FROM nomenclature.items i, words
     WHERE i.organization_id = org AND NOT i.is_deleted AND words.list IS NOT NULL
       AND ((i.reference <> '' AND starts_with(lower(i.reference), lower(btrim(q))))
            OR i.search_name LIKE ALL (words.list))
     ORDER BY i.search_name, i.item_id LIMIT greatest(max_matches, 0)
  )
  SELECT i.item_id, i.name, i.parent_id = 0, ltree2text(i.subpath), i.level FROM nomenclature.items i
   WHERE i.organization_id = org AND NOT i.is_deleted
     AND (i.item_id IN (SELECT h.item_id FROM hits h) OR i.item_id IN (SELECT h.parent_id FROM hits h))
   ORDER BY nomenclature.sort_key(org, i.item_id, i.parent_id, i.name) COLLATE "C", i.item_id
$$;
