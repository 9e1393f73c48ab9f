-- What the counts of a list searched by document number read instead of the wide task rows:
-- one narrow row per task that has a number, with the users who may view it (as in
-- task_viewers) and its last change, so that a searched page is chosen here too. A search of one or two characters finds no trigram, so the number's pieces of
-- one and two characters are indexed, prefixed with the organisation: such a count is one
-- exact index condition. Statement triggers keep the rows with the
-- tasks' numbers, matrices and organisations.
CREATE TABLE personal_tasks.task_numbers (
  task_id         bigint   NOT NULL PRIMARY KEY REFERENCES personal_tasks.tasks (id) ON DELETE CASCADE,
  organization_id bigint   NOT NULL,
  number          text     NOT NULL,
  viewers         bigint[] NOT NULL DEFAULT '{}',
  date_updated    timestamptz NOT NULL
);

-- "ORG:PIECE" for every distinct piece of one or two characters of the number.
CREATE FUNCTION personal_tasks.number_pieces(p_organization bigint, p_number text) RETURNS text[]
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT coalesce(array_agg(DISTINCT p_organization::text || ':' || substr(p_number, I.i, W.w)), '{}')
    FROM generate_series(1, 2) W(w), generate_series(1, length(p_number) - W.w + 1) I(i);
$$;

CREATE INDEX task_numbers_pieces ON personal_tasks.task_numbers
  USING gin (personal_tasks.number_pieces(organization_id, number));
CREATE INDEX task_numbers_trigrams ON personal_tasks.task_numbers USING gin (number gin_trgm_ops);
CREATE INDEX task_numbers_viewers ON personal_tasks.task_numbers USING gin (viewers);

CREATE FUNCTION personal_tasks.task_numbers_inserted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.task_numbers (task_id, organization_id, number, viewers, date_updated)
  SELECT A.id, A.organization_id, A.meta_info -> 'object_meta' ->> 'Entity_number',
         ARRAY(SELECT DISTINCT V.v FROM personal_tasks.viewers_of(A.rights) V(v) ORDER BY 1), A.date_updated
    FROM added A
   WHERE A.meta_info -> 'object_meta' ->> 'Entity_number' IS NOT NULL;
  RETURN NULL;
END
$$;

-- Only rows whose number, matrix or organisation changed are written again; a closed,
-- cancelled or reopened task only moves its time.
CREATE FUNCTION personal_tasks.task_numbers_updated() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM personal_tasks.task_numbers S
   USING before_rows O JOIN after_rows N ON N.id = O.id
   WHERE S.task_id = N.id
     AND ((N.meta_info -> 'object_meta' ->> 'Entity_number') IS DISTINCT FROM (O.meta_info -> 'object_meta' ->> 'Entity_number')
          OR N.rights IS DISTINCT FROM O.rights OR N.organization_id <> O.organization_id);
  INSERT INTO personal_tasks.task_numbers (task_id, organization_id, number, viewers, date_updated)
  SELECT N.id, N.organization_id, N.meta_info -> 'object_meta' ->> 'Entity_number',
         ARRAY(SELECT DISTINCT V.v FROM personal_tasks.viewers_of(N.rights) V(v) ORDER BY 1), N.date_updated
    FROM before_rows O JOIN after_rows N ON N.id = O.id
   WHERE N.meta_info -> 'object_meta' ->> 'Entity_number' IS NOT NULL
     AND ((N.meta_info -> 'object_meta' ->> 'Entity_number') IS DISTINCT FROM (O.meta_info -> 'object_meta' ->> 'Entity_number')
          OR N.rights IS DISTINCT FROM O.rights OR N.organization_id <> O.organization_id);
  UPDATE personal_tasks.task_numbers S SET date_updated = N.date_updated
    FROM before_rows O JOIN after_rows N ON N.id = O.id
   WHERE S.task_id = N.id AND N.date_updated IS DISTINCT FROM O.date_updated AND S.date_updated <> N.date_updated;
  RETURN NULL;
END
$$;

CREATE TRIGGER task_numbers_inserted AFTER INSERT ON personal_tasks.tasks
  REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.task_numbers_inserted();
CREATE TRIGGER task_numbers_updated AFTER UPDATE ON personal_tasks.tasks
  REFERENCING OLD TABLE AS before_rows NEW TABLE AS after_rows FOR EACH STATEMENT
  EXECUTE FUNCTION personal_tasks.task_numbers_updated();

-- How many tasks of an organisation have each piece in their number: the count of all tasks
-- found by a search of one or two characters. Rows of task_numbers are only added and removed.
-- Counters are written in piece order, so that concurrent statements do not deadlock.
CREATE TABLE personal_tasks.number_piece_counts (
  piece text   PRIMARY KEY,
  tasks bigint NOT NULL
);

CREATE FUNCTION personal_tasks.number_pieces_added() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.number_piece_counts AS C (piece, tasks)
  SELECT P.p, count(*) FROM added A, unnest(personal_tasks.number_pieces(A.organization_id, A.number)) P(p)
   GROUP BY P.p ORDER BY P.p
  ON CONFLICT (piece) DO UPDATE SET tasks = C.tasks + EXCLUDED.tasks;
  RETURN NULL;
END
$$;

CREATE FUNCTION personal_tasks.number_pieces_removed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO personal_tasks.number_piece_counts AS C (piece, tasks)
  SELECT P.p, -count(*) FROM removed R, unnest(personal_tasks.number_pieces(R.organization_id, R.number)) P(p)
   GROUP BY P.p ORDER BY P.p
  ON CONFLICT (piece) DO UPDATE SET tasks = C.tasks + EXCLUDED.tasks;
  RETURN NULL;
END
$$;

CREATE TRIGGER number_pieces_added AFTER INSERT ON personal_tasks.task_numbers
  REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.number_pieces_added();
CREATE TRIGGER number_pieces_removed AFTER DELETE ON personal_tasks.task_numbers
  REFERENCING OLD TABLE AS removed FOR EACH STATEMENT EXECUTE FUNCTION personal_tasks.number_pieces_removed();

-- A user's open tasks are read in a few milliseconds from the index; starting parallel
-- workers for them costs more than the read.
ALTER TABLE personal_tasks.open_assignments SET (parallel_workers = 0);
