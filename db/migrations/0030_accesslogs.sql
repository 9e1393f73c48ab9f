-- The access log: one row per page a signed-in user opened, read back per user and period,
-- a page at a time and newest first.
CREATE SCHEMA IF NOT EXISTS accesslogs;

CREATE TABLE accesslogs.logs (
  log_id          bigserial   PRIMARY KEY,
  organization_id bigint      NOT NULL CHECK (organization_id > 0),
  user_id         bigint      NOT NULL CHECK (user_id > 0),
  user_ip         text        NOT NULL DEFAULT '',
  user_agent      text        NOT NULL DEFAULT '',
  url             text        NOT NULL DEFAULT '',
  created         timestamptz NOT NULL
);
CREATE INDEX logs_user_created ON accesslogs.logs (organization_id, user_id, created DESC, log_id DESC);

CREATE FUNCTION accesslogs.add(organization_id bigint, user_id bigint, user_ip text, user_agent text, url text,
                               created timestamptz)
RETURNS void
LANGUAGE sql AS $$
  INSERT INTO accesslogs.logs (organization_id, user_id, user_ip, user_agent, url, created)
  VALUES ($1, $2, coalesce($3, ''), coalesce($4, ''), coalesce($5, ''), $6)
$$;

-- The period runs from the start of p_from's moment to the end of p_to's day: the activity
-- page passes calendar days (midnight UTC), and the day it names as "to" belongs to the period.
CREATE FUNCTION accesslogs.user_logs(p_organization_id bigint, p_user_id bigint, p_from timestamptz,
                                     p_to timestamptz, p_limit bigint, p_offset bigint)
RETURNS TABLE (total bigint, logs json)
LANGUAGE sql STABLE AS $$
  WITH period AS (
    SELECT L.*
      FROM accesslogs.logs L
     WHERE L.organization_id = p_organization_id
       AND L.user_id = p_user_id
       AND L.created >= p_from
       AND L.created < p_to + interval '1 day'
  ), page AS (
    SELECT P.*
      FROM period P
     ORDER BY P.created DESC, P.log_id DESC
     LIMIT greatest(p_limit, 0) OFFSET greatest(p_offset, 0)
  )
  SELECT (SELECT count(*) FROM period),
         coalesce((SELECT json_agg(json_build_object(
                            'i', G.log_id, 'o', G.organization_id, 'u', G.user_id, 'p', G.user_ip,
                            'a', G.user_agent, 'r', G.url,
                            'd', to_char(G.created, 'DD.MM.YYYY HH24:MI:SS'))
                          ORDER BY G.created DESC, G.log_id DESC)
                     FROM page G), '[]'::json)
$$;
