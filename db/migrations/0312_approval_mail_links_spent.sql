-- The decision links of approval mails that have decided: one row per spent nonce (its
-- SHA-256), kept until the link would have expired anyway.

CREATE TABLE approval.mail_links_spent (
  nonce_digest text        PRIMARY KEY CHECK (nonce_digest ~ '^[0-9a-f]{64}$'),
  expires_at   timestamptz NOT NULL,
  spent_at     timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX mail_links_spent_expiry ON approval.mail_links_spent (expires_at);
