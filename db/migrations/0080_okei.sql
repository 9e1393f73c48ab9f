-- Units of measure offered to forms. `tolm seed` fills the table from the compiled OKEI table:
-- unit_id is the unit's number there, category_id its group.
CREATE SCHEMA IF NOT EXISTS okei;

CREATE TABLE okei.units (
  unit_id       integer  PRIMARY KEY CHECK (unit_id > 0),
  category_id   smallint NOT NULL CHECK (category_id BETWEEN 0 AND 255),
  name          text     NOT NULL,
  code          text     NOT NULL,
  ru_name       text     NOT NULL DEFAULT '',
  eng_name      text     NOT NULL DEFAULT '',
  ru_code_name  text     NOT NULL DEFAULT '',
  eng_code_name text     NOT NULL DEFAULT '',
  nominal       integer  NOT NULL DEFAULT 1 CHECK (nominal >= 0)
);
CREATE INDEX units_choice ON okei.units (category_id, name);
