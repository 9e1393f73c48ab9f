-- The user list's word search matched lower(concat_ws(...)) of every user of the subtree, which
-- no index can serve. The same text written with "||" is immutable, so a trigram index holds it
-- and a search reads only the users whose text holds the words' trigrams.

CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE INDEX users_search ON passport.users USING gin (
  lower(coalesce(user_firstname, '') || ' ' || coalesce(user_lastname, '') || ' ' || coalesce(user_middlename, '')
        || ' ' || coalesce(user_login, '') || ' ' || coalesce(user_email, '')) gin_trgm_ops);
