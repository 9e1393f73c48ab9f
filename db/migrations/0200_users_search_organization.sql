-- The user list's word search read the trigram index over every organisation's users and
-- dropped the other organisations' matches afterwards: with common words that was most of the
-- index. The organisation leads the index now, so a search reads its own organisation's users.

CREATE EXTENSION IF NOT EXISTS btree_gin;

CREATE INDEX users_search_organization ON passport.users USING gin (organization_id,
  lower(coalesce(user_firstname, '') || ' ' || coalesce(user_lastname, '') || ' ' || coalesce(user_middlename, '')
        || ' ' || coalesce(user_login, '') || ' ' || coalesce(user_email, '')) gin_trgm_ops);

DROP INDEX passport.users_search;
