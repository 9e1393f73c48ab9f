-- The OKPD2 (products and services) and OKVED2 (kinds of activity) classifiers: positions in
-- classifier order as a tree, read by the pickers and the typed forms, replaced as a whole by
-- `tolm import-classifier`.

CREATE SCHEMA IF NOT EXISTS okpd2;

-- One classifier position. Ids stay with their codes across imports, so stored forms keep
-- pointing at the same position; a position a later import leaves out stays readable but is
-- no longer offered (is_active false).
CREATE TABLE okpd2.items (
  item_id     integer  PRIMARY KEY CHECK (item_id BETWEEN 1 AND 65535),
  code        text     NOT NULL UNIQUE,
  name        text     NOT NULL,
  parent_id   integer  NOT NULL DEFAULT 0,
  -- ancestor ids from the root "0" down to the parent: "0" for a section
  subpath     ltree    NOT NULL,
  level       integer  NOT NULL CHECK (level >= 1),
  position    integer  NOT NULL,  -- place in the classifier's order
  is_node     boolean  NOT NULL DEFAULT false,
  is_active   boolean  NOT NULL DEFAULT true,
  search_name text     NOT NULL  -- lower(name)
);
CREATE INDEX items_children ON okpd2.items (parent_id, position) WHERE is_active;
CREATE INDEX items_position ON okpd2.items (position) WHERE is_active;

CREATE FUNCTION okpd2.label(code text, name text) RETURNS text
  LANGUAGE sql IMMUTABLE AS $$ SELECT code || ' ' || name $$;

CREATE FUNCTION okpd2.get_sections()
  RETURNS TABLE (item_id integer, label text, level integer, is_node boolean)
  LANGUAGE sql STABLE AS $$
  SELECT i.item_id, okpd2.label(i.code, i.name), i.level, i.is_node FROM okpd2.items i
   WHERE i.is_active AND i.parent_id = 0 ORDER BY i.position
$$;

CREATE FUNCTION okpd2.get_items_list(root integer)
  RETURNS TABLE (item_id integer, label text, is_node boolean)
  LANGUAGE sql STABLE AS $$
  SELECT i.item_id, okpd2.label(i.code, i.name), i.is_node FROM okpd2.items i
   WHERE i.is_active AND i.parent_id = root ORDER BY i.position
$$;

-- The rows of the given positions with their ancestors, and every section, in classifier
-- order: the picker shows the whole top level with the chosen branches open.
CREATE FUNCTION okpd2.rows_with_paths(ids integer[])
  RETURNS TABLE (item_id integer, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$
  WITH wanted AS (
    SELECT i.item_id, i.subpath FROM okpd2.items i WHERE i.is_active AND i.item_id = ANY (ids)
  ), ancestors AS (
    SELECT DISTINCT a::integer AS item_id
      FROM wanted w, unnest(string_to_array(ltree2text(w.subpath), '.')) AS a
  )
  SELECT i.item_id, okpd2.label(i.code, i.name), i.is_node, ltree2text(i.subpath), i.level
    FROM okpd2.items i
   WHERE i.is_active
     AND (i.parent_id = 0 OR i.item_id IN (SELECT w.item_id FROM wanted w)
          OR i.item_id IN (SELECT a.item_id FROM ancestors a))
   ORDER BY i.position
$$;

CREATE FUNCTION okpd2.get_selected(ids integer[])
  RETURNS TABLE (item_id integer, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$ SELECT * FROM okpd2.rows_with_paths(ids) $$;

-- Matches are positions whose code starts with the query or whose name holds every word of
-- it, in any letter case; the query's characters are read literally. At most max_matches
-- matches (the first in classifier order), with their ancestors. The category is not used.
CREATE FUNCTION okpd2.search(category integer, q text, max_matches integer DEFAULT 200)
  RETURNS TABLE (item_id integer, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$
  WITH words AS (
    SELECT array_agg(w) AS list FROM regexp_split_to_table(lower(btrim(q)), '\s+') AS w WHERE w <> ''
  ), hits AS (
    SELECT i.item_id, i.subpath FROM okpd2.items i, words
     WHERE i.is_active AND words.list IS NOT NULL
       AND (starts_with(i.code, btrim(q))
            OR NOT EXISTS (SELECT 1 FROM unnest(words.list) AS w WHERE strpos(i.search_name, w) = 0))
     ORDER BY i.position LIMIT greatest(max_matches, 0)
  ), ancestors AS (
    SELECT DISTINCT a::integer AS item_id FROM hits h, unnest(string_to_array(ltree2text(h.subpath), '.')) AS a
  )
  SELECT i.item_id, okpd2.label(i.code, i.name), i.is_node, ltree2text(i.subpath), i.level
    FROM okpd2.items i
   WHERE i.item_id IN (SELECT h.item_id FROM hits h) OR i.item_id IN (SELECT a.item_id FROM ancestors a)
   ORDER BY i.position
$$;

-- Any known positions, offered or not: stored forms keep showing what they chose.
CREATE FUNCTION okpd2.get_items_by_ids(ids integer[])
  RETURNS TABLE (item_id integer, code text, name text)
  LANGUAGE sql STABLE AS $$
  SELECT i.item_id, i.code, i.name FROM okpd2.items i WHERE i.item_id = ANY (ids) ORDER BY i.position
$$;

-- Replaces the offered classifier with the given positions, in classifier order; parents[i]
-- is the 1-based place of position i's parent in the lists, 0 for a section. Known codes keep
-- their ids, new ones take the next free ids, codes left out stop being offered. A new id past
-- 65535 refuses the whole import.
CREATE FUNCTION okpd2.import(codes text[], names text[], parents integer[]) RETURNS integer
  LANGUAGE plpgsql AS $$
DECLARE
  n integer := coalesce(array_length(codes, 1), 0);
  ids integer[] := '{}';
  paths ltree[] := '{}';
  levels integer[] := '{}';
  next_id bigint;
  id integer;
  p integer;
BEGIN
  IF coalesce(array_length(names, 1), 0) <> n OR coalesce(array_length(parents, 1), 0) <> n THEN
    RAISE EXCEPTION 'import lists differ in length';
  END IF;
  LOCK TABLE okpd2.items IN EXCLUSIVE MODE;
  SELECT coalesce(max(i.item_id), 0) + 1 INTO next_id FROM okpd2.items i;
  UPDATE okpd2.items SET is_active = false, is_node = false;
  FOR k IN 1 .. n LOOP
    SELECT i.item_id INTO id FROM okpd2.items i WHERE i.code = codes[k];
    IF NOT FOUND THEN
      IF next_id > 65535 THEN
        RAISE EXCEPTION 'the classifier has no free id for %', codes[k];
      END IF;
      id := next_id;
      next_id := next_id + 1;
    END IF;
    p := parents[k];
    IF p < 0 OR p >= k THEN
      RAISE EXCEPTION 'position % names a parent that does not come before it', codes[k];
    END IF;
    ids[k] := id;
    IF p = 0 THEN
      paths[k] := '0'::ltree;
      levels[k] := 1;
    ELSE
      paths[k] := paths[p] || ids[p]::text;
      levels[k] := levels[p] + 1;
    END IF;
    INSERT INTO okpd2.items AS i (item_id, code, name, parent_id, subpath, level, position, is_active, search_name)
    VALUES (id, codes[k], names[k], CASE WHEN p = 0 THEN 0 ELSE ids[p] END, paths[k], levels[k], k, true,
            lower(names[k]))
    ON CONFLICT (item_id) DO UPDATE
      SET name = EXCLUDED.name, parent_id = EXCLUDED.parent_id, subpath = EXCLUDED.subpath,
          level = EXCLUDED.level, position = EXCLUDED.position, is_active = true,
          search_name = EXCLUDED.search_name;
  END LOOP;
  UPDATE okpd2.items i SET is_node = true
   WHERE i.is_active AND EXISTS (SELECT 1 FROM okpd2.items c WHERE c.is_active AND c.parent_id = i.item_id);
  RETURN n;
END
$$;

CREATE SCHEMA IF NOT EXISTS okved2;

-- One classifier position. Ids stay with their codes across imports, so stored forms keep
-- pointing at the same position; a position a later import leaves out stays readable but is
-- no longer offered (is_active false).
CREATE TABLE okved2.items (
  item_id     integer  PRIMARY KEY CHECK (item_id BETWEEN 1 AND 65535),
  code        text     NOT NULL UNIQUE,
  name        text     NOT NULL,
  parent_id   integer  NOT NULL DEFAULT 0,
  -- ancestor ids from the root "0" down to the parent: "0" for a section
  subpath     ltree    NOT NULL,
  level       integer  NOT NULL CHECK (level >= 1),
  position    integer  NOT NULL,  -- place in the classifier's order
  is_node     boolean  NOT NULL DEFAULT false,
  is_active   boolean  NOT NULL DEFAULT true,
  search_name text     NOT NULL  -- lower(name)
);
CREATE INDEX items_children ON okved2.items (parent_id, position) WHERE is_active;
CREATE INDEX items_position ON okved2.items (position) WHERE is_active;

CREATE FUNCTION okved2.label(code text, name text) RETURNS text
  LANGUAGE sql IMMUTABLE AS $$ SELECT code || ' ' || name $$;

CREATE FUNCTION okved2.get_sections()
  RETURNS TABLE (item_id integer, label text, level integer, is_node boolean)
  LANGUAGE sql STABLE AS $$
  SELECT i.item_id, okved2.label(i.code, i.name), i.level, i.is_node FROM okved2.items i
   WHERE i.is_active AND i.parent_id = 0 ORDER BY i.position
$$;

CREATE FUNCTION okved2.get_items_list(root integer)
  RETURNS TABLE (item_id integer, label text, is_node boolean)
  LANGUAGE sql STABLE AS $$
  SELECT i.item_id, okved2.label(i.code, i.name), i.is_node FROM okved2.items i
   WHERE i.is_active AND i.parent_id = root ORDER BY i.position
$$;

-- The rows of the given positions with their ancestors, and every section, in classifier
-- order: the picker shows the whole top level with the chosen branches open.
CREATE FUNCTION okved2.rows_with_paths(ids integer[])
  RETURNS TABLE (item_id integer, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$
  WITH wanted AS (
    SELECT i.item_id, i.subpath FROM okved2.items i WHERE i.is_active AND i.item_id = ANY (ids)
  ), ancestors AS (
    SELECT DISTINCT a::integer AS item_id
      FROM wanted w, unnest(string_to_array(ltree2text(w.subpath), '.')) AS a
  )
  SELECT i.item_id, okved2.label(i.code, i.name), i.is_node, ltree2text(i.subpath), i.level
    FROM okved2.items i
   WHERE i.is_active
     AND (i.parent_id = 0 OR i.item_id IN (SELECT w.item_id FROM wanted w)
          OR i.item_id IN (SELECT a.item_id FROM ancestors a))
   ORDER BY i.position
$$;

CREATE FUNCTION okved2.get_selected(ids integer[])
  RETURNS TABLE (item_id integer, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$ SELECT * FROM okved2.rows_with_paths(ids) $$;

-- Matches are positions whose code starts with the query or whose name holds every word of
-- it, in any letter case; the query's characters are read literally. At most max_matches
-- matches (the first in classifier order), with their ancestors. The category is not used.
CREATE FUNCTION okved2.search(category integer, q text, max_matches integer DEFAULT 200)
  RETURNS TABLE (item_id integer, label text, is_node boolean, subpath text, level integer)
  LANGUAGE sql STABLE AS $$
  WITH words AS (
    SELECT array_agg(w) AS list FROM regexp_split_to_table(lower(btrim(q)), '\s+') AS w WHERE w <> ''
  ), hits AS (
    SELECT i.item_id, i.subpath FROM okved2.items i, words
     WHERE i.is_active AND words.list IS NOT NULL
       AND (starts_with(i.code, btrim(q))
            OR NOT EXISTS (SELECT 1 FROM unnest(words.list) AS w WHERE strpos(i.search_name, w) = 0))
     ORDER BY i.position LIMIT greatest(max_matches, 0)
  ), ancestors AS (
    SELECT DISTINCT a::integer AS item_id FROM hits h, unnest(string_to_array(ltree2text(h.subpath), '.')) AS a
  )
  SELECT i.item_id, okved2.label(i.code, i.name), i.is_node, ltree2text(i.subpath), i.level
    FROM okved2.items i
   WHERE i.item_id IN (SELECT h.item_id FROM hits h) OR i.item_id IN (SELECT a.item_id FROM ancestors a)
   ORDER BY i.position
$$;

-- Any known positions, offered or not: stored forms keep showing what they chose.
CREATE FUNCTION okved2.get_items_by_ids(ids integer[])
  RETURNS TABLE (item_id integer, code text, name text)
  LANGUAGE sql STABLE AS $$
  SELECT i.item_id, i.code, i.name FROM okved2.items i WHERE i.item_id = ANY (ids) ORDER BY i.position
$$;

-- Replaces the offered classifier with the given positions, in classifier order; parents[i]
-- is the 1-based place of position i's parent in the lists, 0 for a section. Known codes keep
-- their ids, new ones take the next free ids, codes left out stop being offered. A new id past
-- 65535 refuses the whole import.
CREATE FUNCTION okved2.import(codes text[], names text[], parents integer[]) RETURNS integer
  LANGUAGE plpgsql AS $$
DECLARE
  n integer := coalesce(array_length(codes, 1), 0);
  ids integer[] := '{}';
  paths ltree[] := '{}';
  levels integer[] := '{}';
  next_id bigint;
  id integer;
  p integer;
BEGIN
  IF coalesce(array_length(names, 1), 0) <> n OR coalesce(array_length(parents, 1), 0) <> n THEN
    RAISE EXCEPTION 'import lists differ in length';
  END IF;
  LOCK TABLE okved2.items IN EXCLUSIVE MODE;
  SELECT coalesce(max(i.item_id), 0) + 1 INTO next_id FROM okved2.items i;
  UPDATE okved2.items SET is_active = false, is_node = false;
  FOR k IN 1 .. n LOOP
    SELECT i.item_id INTO id FROM okved2.items i WHERE i.code = codes[k];
    IF NOT FOUND THEN
      IF next_id > 65535 THEN
        RAISE EXCEPTION 'the classifier has no free id for %', codes[k];
      END IF;
      id := next_id;
      next_id := next_id + 1;
    END IF;
    p := parents[k];
    IF p < 0 OR p >= k THEN
      RAISE EXCEPTION 'position % names a parent that does not come before it', codes[k];
    END IF;
    ids[k] := id;
    IF p = 0 THEN
      paths[k] := '0'::ltree;
      levels[k] := 1;
    ELSE
      paths[k] := paths[p] || ids[p]::text;
      levels[k] := levels[p] + 1;
    END IF;
    INSERT INTO okved2.items AS i (item_id, code, name, parent_id, subpath, level, position, is_active, search_name)
    VALUES (id, codes[k], names[k], CASE WHEN p = 0 THEN 0 ELSE ids[p] END, paths[k], levels[k], k, true,
            lower(names[k]))
    ON CONFLICT (item_id) DO UPDATE
      SET name = EXCLUDED.name, parent_id = EXCLUDED.parent_id, subpath = EXCLUDED.subpath,
          level = EXCLUDED.level, position = EXCLUDED.position, is_active = true,
          search_name = EXCLUDED.search_name;
  END LOOP;
  UPDATE okved2.items i SET is_node = true
   WHERE i.is_active AND EXISTS (SELECT 1 FROM okved2.items c WHERE c.is_active AND c.parent_id = i.item_id);
  RETURN n;
END
$$;
