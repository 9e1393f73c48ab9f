-- A library text filter asks whether one member's text holds the typed text anywhere, letter
-- case ignored. Every row's members were read for it: a million rows took seconds. Each row
-- now keeps, in a GIN index over an expression, a key for every three characters of every
-- member's text as that filter reads it (the "v" as JSON text without quotes, in lower case),
-- tagged with the member's name. A text held by a member has all its own keys there, so the
-- keys of the typed text find the candidates and the filter's own condition decides. Keys are
-- hashes: a collision adds candidates, never loses one.

-- Each member's text is made once (OFFSET 0 keeps it from being inlined into every key).
CREATE FUNCTION registry.form_grams(f jsonb) RETURNS int[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT coalesce(array_agg(hashtext(e.key || '=' || substr(x.t, i, 3))), '{}')
    FROM jsonb_each(CASE WHEN jsonb_typeof(f) = 'object' THEN f END) e
    CROSS JOIN LATERAL (SELECT lower(replace((e.value -> 'v')::text, '"', '')) AS t OFFSET 0) x
    CROSS JOIN LATERAL generate_series(1, char_length(x.t) - 2) i
$$;

-- The keys of a typed text for the member p_name, made as form_grams makes them; none for a
-- text under three characters.
CREATE FUNCTION registry.text_grams(p_name text, p_text text) RETURNS int[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT coalesce(array_agg(hashtext(p_name || '=' || substr(lower(p_text), i, 3))), '{}')
    FROM generate_series(1, char_length(lower(p_text)) - 2) i
$$;

CREATE INDEX registry_form_grams ON gpz.registry USING gin (registry.form_grams(form_data));
CREATE INDEX registry_form_grams ON procedure_1.registry USING gin (registry.form_grams(form_data));
CREATE INDEX registry_form_grams ON contracts.registry USING gin (registry.form_grams(form_data));
CREATE INDEX registry_form_grams ON demand.registry USING gin (registry.form_grams(form_data));
