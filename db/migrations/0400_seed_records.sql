-- What the start-up commands made for an organisation, so that running them again changes
-- nothing: the approval task templates of "tolm seed" (one a document kind) and the demo
-- configuration of "tolm demo".
CREATE SCHEMA IF NOT EXISTS seed;

CREATE TABLE seed.approval_task_templates (
  organization_id bigint NOT NULL CHECK (organization_id > 0),
  object          text   NOT NULL CHECK (length(object) BETWEEN 1 AND 64),
  template_id     bigint NOT NULL,
  PRIMARY KEY (organization_id, object)
);

-- "started" until every part is made; a run that stopped half-way stays "started" and the
-- next run says so instead of making the parts twice.
CREATE TABLE seed.demo (
  organization_id bigint      PRIMARY KEY CHECK (organization_id > 0),
  state           text        NOT NULL CHECK (state IN ('started', 'done')),
  step            text        NOT NULL DEFAULT '',
  started_at      timestamptz NOT NULL DEFAULT now(),
  finished_at     timestamptz
);
