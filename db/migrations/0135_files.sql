-- The register of stored files. Every change of a file is a new row (version) carrying the
-- changer and the changer's organisation; the newest row of a file is its current one. The
-- contents live on disk below the storage folder; a deleted file keeps them.
CREATE SCHEMA IF NOT EXISTS files;

-- A bucket names the front server that serves its files; start-up writes the address.
CREATE TABLE files.buckets (
  bucket      text PRIMARY KEY CHECK (bucket <> ''),
  server_addr text NOT NULL DEFAULT ''
);
INSERT INTO files.buckets (bucket) VALUES ('hisgqdrliab') ON CONFLICT DO NOTHING;

CREATE SEQUENCE files.file_id_seq;

CREATE TABLE files.files (
  file_id           bigint      NOT NULL CHECK (file_id > 0),
  version_id        bigint      NOT NULL CHECK (version_id > 0),
  is_current        boolean     NOT NULL DEFAULT true,
  bucket            text        NOT NULL REFERENCES files.buckets (bucket),
  object_name       text        NOT NULL CHECK (object_name <> ''),
  object_value      bigint      NOT NULL CHECK (object_value > 0),
  file_name         text        NOT NULL,
  file_meta         text        NOT NULL DEFAULT '',
  file_content_type text        NOT NULL DEFAULT '',
  file_md5_summ     text        NOT NULL DEFAULT '',
  file_size         bigint      NOT NULL DEFAULT 0 CHECK (file_size >= 0),
  file_path         text        NOT NULL CHECK (file_path LIKE '/protected/%' OR file_path LIKE '/public/%'),
  is_protected      boolean     NOT NULL DEFAULT false,
  antivirus_check   text        NOT NULL DEFAULT '',
  antivirus_message text        NOT NULL DEFAULT '',
  is_deleted        boolean     NOT NULL DEFAULT false,
  changer_id        bigint      NOT NULL CHECK (changer_id >= 0),
  organization_id   bigint      NOT NULL DEFAULT 0 CHECK (organization_id >= 0),
  created           timestamptz NOT NULL DEFAULT now(),
  changed           timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (file_id, version_id)
);
-- One current row per file; an object's live files in id order.
CREATE UNIQUE INDEX files_current ON files.files (file_id) WHERE is_current;
CREATE INDEX files_object ON files.files (object_name, object_value, file_id) WHERE is_current AND NOT is_deleted;

CREATE VIEW files.current AS
  SELECT f.file_id, f.version_id, f.bucket, b.server_addr, f.object_name, f.object_value, f.file_name, f.file_meta,
         f.file_content_type, f.file_md5_summ, f.file_size, f.file_path, f.is_protected, f.antivirus_check,
         f.antivirus_message, f.is_deleted, f.changer_id, f.organization_id, f.created, f.changed
    FROM files.files f
    JOIN files.buckets b ON b.bucket = f.bucket
   WHERE f.is_current;

-- The current rows in the shape every reader of a file decodes: one column per key of the
-- file's JSON object, so that a row, or a list of rows, is turned into JSON as it is.
CREATE VIEW files.current_json AS
  SELECT f.file_id AS i, f.object_name AS "on", f.object_value AS ov, b.server_addr AS sa, f.version_id AS v,
         f.file_name AS fn, f.file_meta AS fm, f.file_content_type AS fc, f.file_md5_summ AS m5, f.file_size AS fs,
         f.file_path AS fp, f.is_protected AS ip, f.antivirus_check AS ac, f.antivirus_message AS am,
         f.created AS t, f.changer_id AS c, f.is_deleted, f.organization_id
    FROM files.files f
    JOIN files.buckets b ON b.bucket = f.bucket
   WHERE f.is_current;

-- Registers the files (a JSON array of {"file_name", "file_meta", "file_content_type",
-- "file_md5_summ", "file_size", "file_path"}) and answers their new ids in the given order.
CREATE FUNCTION files.add_files_to_object(p_bucket text, p_object_name text, p_object_value bigint,
                                          p_protected boolean, p_files text, p_changer bigint,
                                          p_organization bigint DEFAULT 0)
RETURNS TABLE (file_id bigint)
LANGUAGE plpgsql AS $$
DECLARE
  f json;
  id bigint;
BEGIN
  IF json_typeof(p_files::json) <> 'array' THEN
    RAISE EXCEPTION 'files must be a JSON array';
  END IF;
  FOR f IN SELECT e.value FROM json_array_elements(p_files::json) WITH ORDINALITY AS e(value, n) ORDER BY e.n LOOP
    id := nextval('files.file_id_seq');
    INSERT INTO files.files (file_id, version_id, bucket, object_name, object_value, file_name, file_meta,
                             file_content_type, file_md5_summ, file_size, file_path, is_protected, changer_id,
                             organization_id)
    VALUES (id, 1, p_bucket, p_object_name, p_object_value, coalesce(f->>'file_name', ''),
            coalesce(f->>'file_meta', ''), coalesce(f->>'file_content_type', ''),
            coalesce(f->>'file_md5_summ', ''), coalesce((f->>'file_size')::bigint, 0), coalesce(f->>'file_path', ''),
            p_protected, p_changer, p_organization);
    file_id := id;
    RETURN NEXT;
  END LOOP;
END
$$;

-- One page of an object's live files in id order, with the count of all of them; the list is
-- an empty array, never NULL, for an object without files. PL/pgSQL, so that its plans are kept.
CREATE FUNCTION files.get_object_files(p_object_name text, p_object_value bigint, p_limit bigint, p_offset bigint)
RETURNS TABLE (total bigint, files json)
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN QUERY
  SELECT (SELECT count(*) FROM files.files f
           WHERE f.object_name = p_object_name AND f.object_value = p_object_value AND f.is_current
             AND NOT f.is_deleted),
         coalesce((SELECT json_agg(r ORDER BY r.i)
                     FROM (SELECT j.i, j."on", j.ov, j.sa, j.v, j.fn, j.fm, j.fc, j.m5, j.fs, j.fp, j.ip, j.ac, j.am,
                                  j.t, j.c
                             FROM files.current_json j
                            WHERE j."on" = p_object_name AND j.ov = p_object_value AND NOT j.is_deleted
                            ORDER BY j.i
                            LIMIT p_limit OFFSET p_offset) r), '[]'::json);
END
$$;

-- A live file as JSON with the organisation it belongs to; no row for a missing or deleted file.
CREATE FUNCTION files.get_file_by_id(p_file_id bigint)
RETURNS TABLE (file json, organization_id bigint)
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN QUERY
  SELECT (SELECT row_to_json(r)
            FROM (SELECT j.i, j."on", j.ov, j.sa, j.v, j.fn, j.fm, j.fc, j.m5, j.fs, j.fp, j.ip, j.ac, j.am, j.t,
                         j.c) r),
         j.organization_id
    FROM files.current_json j
   WHERE j.i = p_file_id AND NOT j.is_deleted;
END
$$;

-- Marks a live file deleted with a new version by the changer; a missing or deleted file: NOT_FOUND.
CREATE FUNCTION files.delete_file_by_id(p_file_id bigint, p_changer bigint DEFAULT 0, p_organization bigint DEFAULT 0)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  old files.files;
BEGIN
  SELECT * INTO old FROM files.files f WHERE f.file_id = p_file_id AND f.is_current AND NOT f.is_deleted FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'NOT_FOUND';
  END IF;
  UPDATE files.files f SET is_current = false WHERE f.file_id = old.file_id AND f.version_id = old.version_id;
  old.version_id := old.version_id + 1;
  old.is_current := true;
  old.is_deleted := true;
  old.changer_id := p_changer;
  old.organization_id := p_organization;
  old.changed := now();
  INSERT INTO files.files SELECT old.*;
END
$$;
