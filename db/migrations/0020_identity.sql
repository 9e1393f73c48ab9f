-- Identity and organisation structure: the subdivision tree with its types, user accounts,
-- their sign-in records, rights groups and roles, and the least of the password policy that
-- sign-in needs. Later changes add columns and functions to these tables; array columns are
-- never NULL so that readers need no special case.
CREATE SCHEMA IF NOT EXISTS subdivisions;
CREATE SCHEMA IF NOT EXISTS passport;
CREATE SCHEMA IF NOT EXISTS auth;
CREATE SCHEMA IF NOT EXISTS rights;
CREATE SCHEMA IF NOT EXISTS password;

-- Organisations have no table of their own: an organisation is the id its head subdivision
-- and every row of it carry. New ids come from here.
CREATE SEQUENCE subdivisions.organization_id_seq;

CREATE TABLE subdivisions.types (
  type_id          bigserial PRIMARY KEY,
  organization_id  bigint  NOT NULL,
  type_name        text    NOT NULL DEFAULT '',
  subdivision_type text    NOT NULL
    CHECK (subdivision_type IN ('separate_division', 'structural_subdivision', 'subsidiary_economic_society')),
  type_description text    NOT NULL DEFAULT '',
  is_head          boolean NOT NULL DEFAULT false,
  is_deleted       boolean NOT NULL DEFAULT false,
  changer_id       bigint  NOT NULL DEFAULT 0,
  updated_at       timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX types_organization ON subdivisions.types (organization_id, type_id);

CREATE TABLE subdivisions.subdivisions (
  subdivision_id             bigserial PRIMARY KEY,
  organization_id            bigint  NOT NULL,
  subdivision_type_id        bigint,  -- NULL for the head organisation
  subdivision_name           text    NOT NULL,
  subdivision_full_name      text    NOT NULL DEFAULT '',
  -- the ids from the head organisation down to the row itself: '1.4.9'
  subdivision_path           ltree   NOT NULL,
  parent_id                  bigint  NOT NULL DEFAULT 0,
  is_head                    boolean NOT NULL DEFAULT false,
  shef_id                    bigint,
  timezone_id                smallint NOT NULL DEFAULT 0,
  legal_form_id              bigint  NOT NULL DEFAULT 0,
  small_medium_businesses_id bigint  NOT NULL DEFAULT 0,
  configuration_property_id  bigint  NOT NULL DEFAULT 0,
  bridge_token               text    NOT NULL DEFAULT '',
  email                      text    NOT NULL DEFAULT '',
  is_deleted                 boolean NOT NULL DEFAULT false,
  changer_id                 bigint  NOT NULL DEFAULT 0,
  updated_at                 timestamptz NOT NULL DEFAULT now(),
  UNIQUE (organization_id, subdivision_id)
);
CREATE INDEX subdivisions_path ON subdivisions.subdivisions USING gist (subdivision_path);
CREATE UNIQUE INDEX subdivisions_one_head ON subdivisions.subdivisions (organization_id) WHERE is_head;

CREATE TABLE rights.roles (
  role_id          bigserial PRIMARY KEY,
  organization_id  bigint   NOT NULL,
  role_name        text     NOT NULL,
  role_description text     NOT NULL DEFAULT '',
  role_rights      bigint[] NOT NULL DEFAULT '{}',  -- ids of the rights catalogue
  changer_id       bigint   NOT NULL DEFAULT 0,
  updated_at       timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX roles_organization ON rights.roles (organization_id, role_id);

CREATE TABLE rights.groups (
  group_id          bigserial PRIMARY KEY,
  organization_id   bigint   NOT NULL,
  group_name        text     NOT NULL,
  group_description text     NOT NULL DEFAULT '',
  group_roles       bigint[] NOT NULL DEFAULT '{}',  -- role ids
  changer_id        bigint   NOT NULL DEFAULT 0,
  updated_at        timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX groups_organization ON rights.groups (organization_id, group_id);

CREATE TABLE passport.users (
  user_id                  bigserial PRIMARY KEY,
  organization_id          bigint   NOT NULL,
  subdivision_id           bigint   NOT NULL,
  user_login               text     NOT NULL,
  user_email               text     NOT NULL DEFAULT '',
  email_is_confirmed       boolean  NOT NULL DEFAULT false,
  user_firstname           text     NOT NULL DEFAULT '',
  user_lastname            text     NOT NULL DEFAULT '',
  user_middlename          text     NOT NULL DEFAULT '',
  user_job_title           text     NOT NULL DEFAULT '',
  user_phone               text     NOT NULL DEFAULT '',
  is_admin                 boolean  NOT NULL DEFAULT false,
  timezone_id              smallint NOT NULL DEFAULT 0 CHECK (timezone_id BETWEEN 0 AND 255),
  password_expiration_date timestamptz NOT NULL DEFAULT now() + interval '90 days',
  is_blocked               boolean  NOT NULL DEFAULT false,
  is_deleted               boolean  NOT NULL DEFAULT false,
  user_roles               bigint[] NOT NULL DEFAULT '{}',
  user_groups              bigint[] NOT NULL DEFAULT '{}',
  changer_id               bigint   NOT NULL DEFAULT 0,
  updated_at               timestamptz NOT NULL DEFAULT now(),
  FOREIGN KEY (organization_id, subdivision_id)
    REFERENCES subdivisions.subdivisions (organization_id, subdivision_id)
);
-- Logins are unique without regard to letter case; sign-in looks them up the same way.
CREATE UNIQUE INDEX users_login ON passport.users (lower(user_login));
CREATE INDEX users_subdivision ON passport.users (organization_id, subdivision_id);

-- The sign-in record of a user: the password hash (bcrypt through crypt()) and the
-- addresses the user is trusted from (none: every address).
CREATE TABLE auth.users (
  user_id       bigint PRIMARY KEY REFERENCES passport.users (user_id),
  password_hash text   NOT NULL DEFAULT '',  -- '' never matches
  ip_addresses  text[],
  changer_id    bigint NOT NULL DEFAULT 0,
  updated_at    timestamptz NOT NULL DEFAULT now()
);

-- Application keys allowed to sign users in, as hex SHA-256 digests; the keys themselves
-- are settings of the processes and never stored.
CREATE TABLE auth.app_keys (
  key_digest text PRIMARY KEY,
  created_at timestamptz NOT NULL DEFAULT now()
);

-- Failed sign-in attempts per login (lower case), whether or not the login exists, so
-- that the counter tells nobody which logins do; and the verification code last drawn.
CREATE TABLE auth.login_attempts (
  login_key         text PRIMARY KEY,
  organization_id   bigint NOT NULL DEFAULT 0,
  failed_attempts   integer NOT NULL DEFAULT 0,
  verification_code text,
  locked_until      timestamptz,
  updated_at        timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX login_attempts_updated ON auth.login_attempts (updated_at);

-- The password policy of an organisation, one row each. Only the lock-out threshold so
-- far; the policy pages add their columns.
CREATE TABLE password.policy (
  organization_id    bigint PRIMARY KEY,
  max_login_attempts smallint NOT NULL DEFAULT 5 CHECK (max_login_attempts BETWEEN 1 AND 255),
  changer_id         bigint NOT NULL DEFAULT 0,
  updated_at         timestamptz NOT NULL DEFAULT now()
);
